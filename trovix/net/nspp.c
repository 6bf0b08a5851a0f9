/*
 * Private framed protocol: 12-byte little-endian header, then a JSON text,
 * a media payload (32-byte media_head + picture) or nothing (heartbeat).
 *
 * Three drivers share this code: NSPP (device sessions), NSPP/UPGRADE
 * (firmware upload, whole frames only, raw media bodies) and NSPP_HTTP (one
 * HTTP request and response, then the framing).
 *
 * Everything read from the peer is bounded before use: lengths against the
 * frame, media payloads against their head and MEDIA_MAX_PAYLOAD, texts
 * against NSPP_TEXT_MAX. A violation ends the connection with its event code.
 */
#include "qv_net.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

/* Reads and writes NSPP frames over one socket per connection: on_readable drives a parser that
   collects a 12-byte head, then a text or media body, and posts finished texts and media objects
   to the manager. The send operations queue whole frames, and on_writable drains them one frame at
   a time, text before media. Each connection's nspp_state is shared by the socket thread and the
   senders; its queues, counters and in-flight frames are guarded by its lock, while the read-side
   fields are used without it by the readable handler. Frame classes let a text or media body span
   several frames: classes 2 and 3 continue a body, and classes 0 and 3 complete one. The HTTP
   variant sends one raw request and parses one response before switching to framed reading. */
enum { PH_HEAD = 0, PH_MEDIA = 1, PH_TEXT = 2 };

/* Holds the whole HTTP response header and body with 4 bytes always kept free, so header plus body
   can be at most 65532 bytes. */
#define HTTP_BUF_SIZE 65536u
/* Bytes taken per readable event, so one busy peer can't starve the others. */
#define READ_BUDGET (4u * 1024u * 1024u)

/* A text frame whose writing is to be reported: its number among the
 * frames of the text queue (from 1), and its token. */
typedef struct nspp_report {
    /* Compared with texts_written: the report is due once that many text-queue frames have been
       written whole. Heartbeats count too, since they travel on the text queue. */
    uint64_t frame;
    uint32_t token;
} nspp_report;

typedef struct nspp_state {
    qv_ncm *m;
    qv_socket_x *sock;
    uint32_t id;
    uint32_t proto;     /* protocol posted with every record */
    /* Set for NSPP/UPGRADE: only class 0 heads are accepted, media bodies are kept raw, and sent
       frames carry NP_SUB_UPGRADE. */
    int upgrade;
    int http;
    /* Tick of the last heartbeat queued, or of creation; tick_heartbeat measures its interval from
       here. */
    uint32_t last_heartbeat;

    /* PH_HEAD while head bytes are collected; PH_TEXT or PH_MEDIA while a body's bytes are still
       owed. */
    int phase;
    uint8_t head[NSPP_HEAD_SIZE];
    /* Head bytes collected so far; reset to 0 whenever a body or heartbeat ends. */
    uint32_t head_fill;
    nspp_head_info cur;

    /* Text being assembled across frames; NULL when none is open, which start_body uses to check
       that continuations match. */
    qv_buf *text;
    /* Bytes of the current frame's body still to read. */
    uint32_t text_left;
    qv_buf *media;
    uint32_t media_left;
    /* Until media_total is set, media_step limits reads so the 32-byte media head is checked
       before anything more is buffered. */
    uint32_t media_total; /* 32 + payload length once the head is in, else 0 */

    /* At most one of tx_text and tx_media is set, so frames never interleave on the wire. */
    qv_buf *tx_text;
    qv_list text_q;
    uint64_t texts_queued;  /* frames ever put on text_q */
    uint64_t texts_written; /* of those, written whole */
    qv_list reports;        /* nspp_report, in frame order */
    qv_buf *tx_media;
    qv_list media_q;
    pf_mutex lock;

    /* NSPP_HTTP only */
    int http_phase;
    /* Response bytes; freed once every byte after the response has been handed to the framed
       reader, after which read_some reads the socket. */
    uint8_t *hbuf;
    uint32_t hfill;
    /* Bytes of hbuf already used: first the response itself, then framed bytes handed out by
       read_some. */
    uint32_t hcons;
    int request_sent;
} nspp_state;

/* Writes class 0 and version 1 into the top byte of the first word, so every frame built here is a
   whole frame; length is cut to 24 bits and kind to 4 bits, so callers bound them first, as
   queue_frame does. */
void nspp_head_build(uint8_t out[NSPP_HEAD_SIZE], uint32_t kind, uint32_t length, uint32_t sub)
{
    qv_wr32(out, NSPP_MAGIC | 1u << 24);
    qv_wr32(out + 4, (length & 0xFFFFFFu) | (kind & 0xFu) << 24);
    qv_wr32(out + 8, (sub & 0xFFFFu) << 16);
}

/* Fills out before checking, so the fields are set even on rejection. A wrong magic, a version
   other than 1, a class above max_class, a kind other than text, media or heartbeat, an empty text
   or media body, or a heartbeat with a body all give NCM_EV_BAD_FRAME. */
int nspp_head_parse(const uint8_t in[NSPP_HEAD_SIZE], uint32_t max_class, nspp_head_info *out)
{
    uint32_t w0 = qv_rd32(in);
    uint32_t w1 = qv_rd32(in + 4);
    out->klass = w0 >> 28;
    out->kind = (w1 >> 24) & 0xFu;
    out->length = w1 & 0xFFFFFFu;
    out->sub = qv_rd32(in + 8) >> 16;
    if ((w0 & 0xFFFFFFu) != NSPP_MAGIC || ((w0 >> 24) & 0xFu) != 1u || out->klass > max_class)
        return NCM_EV_BAD_FRAME;
    if (out->kind == NSPP_KIND_MEDIA || out->kind == NSPP_KIND_TEXT)
        return out->length ? 0 : NCM_EV_BAD_FRAME;
    if (out->kind == NSPP_KIND_HEARTBEAT)
        return out->length == 0 ? 0 : NCM_EV_BAD_FRAME;
    return NCM_EV_BAD_FRAME;
}

/* Returns the first step above cur: 0 gives 4096, 4096 gives 16384, 5000 gives 16384. From 2097152
   upwards it returns 0, which text_step reports as too large. */
uint32_t nspp_text_next_size(uint32_t cur)
{
    static const uint32_t steps[] = { 4096, 16384, 65536, 131072, 262144, 524288, 1048576, 1572864, 2097152 };
    size_t i;
    for (i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        if (steps[i] > cur)
            return steps[i];
    }
    return 0;
}

/* A socket already failed, here or by the manager, is left alone and nothing is posted, so a
   connection gets at most one end event from this code. */
static void fail(nspp_state *st, int code)
{
    if (qv_sock_state(st->sock) != 0)
        return;
    qv_sock_fail(st->sock, code);
    ncm_post_event(st->m, st->proto, st->id, code);
}

/* ---- create / free ---- */
static nspp_state *state_new(qv_ncm *m, uint32_t id, qv_socket_x *s, uint32_t proto)
{
    /* calloc leaves phase at PH_HEAD, every count at 0 and every buffer NULL, which is the state
       for reading the first frame. */
    nspp_state *st = (nspp_state *)calloc(1, sizeof *st);
    if (!st)
        return NULL;
    st->m = m;
    st->sock = s;
    st->id = id;
    st->proto = proto;
    st->last_heartbeat = pf_tick_ms();
    /* A request is a frame of a few hundred bytes; held by Nagle's algorithm
     * while the one before it is unanswered, it would wait for the device's
     * delayed acknowledgement (40 ms) before it leaves. */
    qv_sock_no_delay(s);
    qv_list_init(&st->text_q);
    qv_list_init(&st->media_q);
    qv_list_init(&st->reports);
    pf_mutex_init(&st->lock);
    return st;
}

static void *create_nspp(qv_ncm *m, uint32_t id, qv_socket_x *s) { return state_new(m, id, s, NP_NSPP); }

static void *create_upgrade(qv_ncm *m, uint32_t id, qv_socket_x *s)
{
    nspp_state *st = state_new(m, id, s, NP_NSPP_UPGRADE_KEY);
    if (st)
        st->upgrade = 1;
    return st;
}

static void *create_http(qv_ncm *m, uint32_t id, qv_socket_x *s)
{
    nspp_state *st = state_new(m, id, s, NP_NSPP_HTTP);
    if (!st)
        return NULL;
    st->http = 1;
    /* Allocated at creation; read_some takes the framed bytes from it once the response is in. */
    st->hbuf = (uint8_t *)malloc(HTTP_BUF_SIZE);
    if (!st->hbuf) {
        /* The lists are still empty, so only the lock needs undoing. */
        pf_mutex_destroy(&st->lock);
        free(st);
        return NULL;
    }
    return st;
}

static void buf_free_value(void *p) { qv_buf_free((qv_buf *)p); }

static void state_free(void *p)
{
    nspp_state *st = (nspp_state *)p;
    if (!st)
        return;
    /* Frees in-flight and queued frames, partial bodies and pending reports; a token still waiting
       here is never posted. */
    qv_buf_free(st->text);
    qv_buf_free(st->media);
    qv_buf_free(st->tx_text);
    qv_buf_free(st->tx_media);
    qv_list_clear(&st->text_q, buf_free_value);
    qv_list_clear(&st->media_q, buf_free_value);
    qv_list_clear(&st->reports, free);
    free(st->hbuf);
    pf_mutex_destroy(&st->lock);
    free(st);
}

/* ---- sending ---- */
/* Queues one frame; a token (text queue only) has its writing reported. */
static int queue_frame(nspp_state *st, qv_list *q, uint32_t kind, const uint8_t *body, uint32_t len, uint32_t sub,
                       uint32_t token)
{
    qv_buf *frame;
    nspp_report *report = NULL;
    qv_list_node *node;
    /* The head's length field has 24 bits; tokens are tracked only on the text queue, whose frames
       are numbered. */
    if (len > 0xFFFFFFu || (token && q != &st->text_q))
        return -1;
    if (token && !(report = (nspp_report *)malloc(sizeof *report)))
        return -1;
    frame = qv_buf_new(NSPP_HEAD_SIZE + len);
    if (!frame) {
        free(report);
        return -1;
    }
    nspp_head_build(frame->data, kind, len, sub);
    if (len)
        memcpy(frame->data + NSPP_HEAD_SIZE, body, len);
    frame->end = NSPP_HEAD_SIZE + len;
    pf_mutex_lock(&st->lock);
    /* Frame and report go in together or not at all: if the report can't be pushed, the frame is
       unlinked so frame numbers stay in step with texts_queued. */
    if (!(node = qv_list_push(q, frame)) || (report && !qv_list_push(&st->reports, report))) {
        if (node)
            qv_list_unlink(q, node);
        pf_mutex_unlock(&st->lock);
        qv_buf_free(frame);
        free(report);
        return -1;
    }
    /* Every text-queue frame, heartbeats included, takes the next number. Example: after 4 frames,
       a tokened text becomes frame 5 and its report is posted when texts_written reaches 5. */
    if (q == &st->text_q) {
        st->texts_queued++;
        if (report) {
            report->frame = st->texts_queued;
            report->token = token;
        }
    }
    /* Marks output pending so on_writable runs; on_writable clears it once both queues are empty. */
    qv_sock_set_pending(st->sock, 1);
    pf_mutex_unlock(&st->lock);
    return 0;
}

static int send_text_framed(void *p, qv_buf *text, uint32_t token)
{
    nspp_state *st = (nspp_state *)p;
    uint32_t len = qv_buf_size(text);
    /* An empty text can't be framed: nspp_head_parse rejects a zero-length text body. */
    if (len == 0)
        return -1;
    if (queue_frame(st, &st->text_q, NSPP_KIND_TEXT, text->data + text->start, len, st->upgrade ? NP_SUB_UPGRADE : 0,
                    token) != 0)
        return -1;
    /* The bytes were copied, so the text is freed only once queued; on -1 the caller still owns
       it. */
    qv_buf_free(text);
    return 0;
}

static int send_text_http(void *p, qv_buf *text, uint32_t token)
{
    nspp_state *st = (nspp_state *)p;
    qv_buf *copy;
    uint32_t len = qv_buf_size(text);
    if (token)
        return -1; /* later texts are dropped unsent: none could be reported */
    if (st->request_sent) {
        /* Only the opening request goes out; the framing carries the rest. */
        qv_buf_free(text);
        return 0;
    }
    if (len == 0)
        return -1;
    /* The request goes out raw, with no NSPP head. */
    copy = qv_buf_new(len);
    if (!copy)
        return -1;
    memcpy(copy->data, text->data + text->start, len);
    copy->end = len;
    pf_mutex_lock(&st->lock);
    if (!qv_list_push(&st->text_q, copy)) {
        pf_mutex_unlock(&st->lock);
        qv_buf_free(copy);
        return -1;
    }
    /* Counted like a text-queue frame so texts_queued and texts_written stay in step. */
    st->request_sent = 1;
    st->texts_queued++;
    qv_sock_set_pending(st->sock, 1);
    pf_mutex_unlock(&st->lock);
    qv_buf_free(text);
    return 0;
}

/* Shared media blocks of NSPP sessions have no producer in this library; the
 * operation refuses them rather than guess their layout. */
static int send_md_refuse(void *p, qv_list *blocks) { return -1; }

static int send_md_upgrade(void *p, qv_list *blocks)
{
    nspp_state *st = (nspp_state *)p;
    const qv_tag_set *t = qv_tags();
    int rc = 0;
    /* Every block is taken off the list and released, even after a failure; rc -1 only says at
       least one block was not queued. */
    while (blocks && blocks->head) {
        qv_obj *obj = (qv_obj *)qv_list_pop(blocks);
        /* Only buffer objects with a payload are accepted; each is copied into its own media
           frame. */
        if (obj && obj->type == t->buf && obj->payload) {
            qv_buf *b = qv_obj_buf(obj);
            if (queue_frame(st, &st->media_q, NSPP_KIND_MEDIA, b->data + b->start, qv_buf_size(b), NP_SUB_UPGRADE, 0) != 0)
                rc = -1;
        } else {
            rc = -1;
        }
        qv_obj_release(obj);
    }
    return rc;
}

static int on_writable(qv_ncm *m, ncm_conn *c, uint32_t id, qv_socket_x *s, uint32_t now)
{
    nspp_state *st = (nspp_state *)c->state;
    int total = 0, first = 1, failed = 0;
    qv_list written;
    qv_list_init(&written);
    pf_mutex_lock(&st->lock);
    for (;;) {
        qv_buf *cur;
        long n;
        /* A new frame is taken only when none is in flight, text first; media waits for an empty
           text queue and is not started on a failed socket. */
        if (!st->tx_text && !st->tx_media) {
            st->tx_text = (qv_buf *)qv_list_pop(&st->text_q);
            if (!st->tx_text && qv_sock_state(s) == 0)
                st->tx_media = (qv_buf *)qv_list_pop(&st->media_q);
            if (!st->tx_text && !st->tx_media) {
                qv_sock_set_pending(s, 0);
                break;
            }
        }
        cur = st->tx_text ? st->tx_text : st->tx_media;
        /* start advances by what was written, so a partial write resumes where it stopped. */
        n = s->ops->send(s, cur->data + cur->start, cur->end - cur->start);
        /* -2 means the socket takes no more now; the frame stays in flight and pending stays set. */
        if (n == -2)
            break;
        /* A close or failure is reported only when it met the first write of this call; after
           earlier progress the loop just stops. */
        if (n <= 0) {
            if (first)
                failed = n == 0 ? NCM_EV_PEER_CLOSED : NCM_EV_IO_FAILED;
            break;
        }
        first = 0;
        total += (int)n;
        cur->start += (uint32_t)n;
        if (cur->start == cur->end) {
            if (cur == st->tx_text) {
                st->tx_text = NULL;
                st->texts_written++;
                /* Reports are in frame order, so each whose frame is now written whole is moved
                   out and posted after the unlock; if the local push fails the report is freed and
                   its token never posted. */
                while (st->reports.head && ((nspp_report *)st->reports.head->value)->frame <= st->texts_written) {
                    nspp_report *report = (nspp_report *)qv_list_pop(&st->reports);
                    if (!qv_list_push(&written, report))
                        free(report);
                }
            } else {
                st->tx_media = NULL;
            }
            qv_buf_free(cur);
        }
    }
    pf_mutex_unlock(&st->lock);
    /* Posted without the state lock (the queue lock comes before it), and
     * before an end that a later write met. */
    while (written.head) {
        nspp_report *report = (nspp_report *)qv_list_pop(&written);
        ncm_post_written(m, st->proto, st->id, report->token);
        free(report);
    }
    if (failed)
        fail(st, failed);
    return total;
}

static void tick_heartbeat(void *p, uint32_t now)
{
    nspp_state *st = (nspp_state *)p;
    if (pf_tick_diff(now, st->last_heartbeat) < NSPP_HEARTBEAT_MS)
        return;
    st->last_heartbeat = now;
    /* Heartbeats ride the text queue with no body; last_heartbeat is already advanced, so a failed
       queue waits for the next interval. */
    queue_frame(st, &st->text_q, NSPP_KIND_HEARTBEAT, NULL, 0, st->upgrade ? NP_SUB_UPGRADE : 0, 0);
}

static void tick_none(void *p, uint32_t now) {}

/* ---- reading ---- */

/* Reads from what the HTTP buffer still holds, then from the socket.
 * Returns bytes, 0 peer closed, -1 failure, -2 nothing more for now. */
static long read_some(nspp_state *st, void *dst, uint32_t len, int *first)
{
    long n;
    /* After the HTTP response, bytes already read past it belong to the framing and are served
       first; hbuf is freed when they run out. */
    if (st->hbuf && st->http_phase == 1 && st->hcons < st->hfill) {
        uint32_t avail = st->hfill - st->hcons;
        if (avail > len)
            avail = len;
        memcpy(dst, st->hbuf + st->hcons, avail);
        st->hcons += avail;
        if (st->hcons == st->hfill) {
            free(st->hbuf);
            st->hbuf = NULL;
        }
        return (long)avail;
    }
    n = st->sock->ops->recv(st->sock, dst, len);
    if (n == -2)
        return -2;
    /* A close or failure ends the connection only when it met the first read of this readable
       event. */
    if (n <= 0) {
        if (*first)
            fail(st, n == 0 ? NCM_EV_PEER_CLOSED : NCM_EV_IO_FAILED);
        return n == 0 ? 0 : -1;
    }
    *first = 0;
    return n;
}

static int start_body(nspp_state *st)
{
    nspp_head_info *h = &st->cur;
    /* Classes 2 and 3 continue a body begun by an earlier frame; classes 0 and 1 begin one. */
    int continuation = h->klass == 2 || h->klass == 3;
    /* A heartbeat has no body: the reader goes straight back to collecting a head. */
    if (h->kind == NSPP_KIND_HEARTBEAT) {
        st->head_fill = 0;
        return 0;
    }
    if (h->kind == NSPP_KIND_TEXT) {
        uint32_t have = st->text ? st->text->end : 0;
        /* A continuation with no text open, or a beginning while one is open, is a bad frame. */
        if (continuation != (st->text != NULL))
            return NCM_EV_BAD_FRAME;
        /* Checks the text as it will be after this frame, in 64 bits so the sum can't wrap. */
        if ((uint64_t)have + h->length > NSPP_TEXT_MAX)
            return NCM_EV_TOO_LARGE;
        st->text_left = h->length;
        st->phase = PH_TEXT;
        return 0;
    }
    /* media */
    if (st->upgrade) {
        if (h->length > NSPP_UPGRADE_MEDIA_MAX)
            return NCM_EV_TOO_LARGE;
        /* The buffer gets 16 bytes beyond the body, so media_step always has room while bytes are
           owed. */
        st->media = qv_buf_new(h->length + 16);
        if (!st->media)
            return NCM_EV_TOO_LARGE;
        st->media_left = h->length;
        st->phase = PH_MEDIA;
        return 0;
    }
    if (continuation != (st->media != NULL))
        return NCM_EV_BAD_FRAME;
    if (!continuation) {
        /* A first part must hold the whole media head. */
        if (h->length < MEDIA_HEAD_SIZE)
            return NCM_EV_BAD_FRAME;
        /* The real size is known only once the media head is read; media_head_ready grows the
           buffer then. */
        st->media = qv_buf_new(4096);
        if (!st->media)
            return NCM_EV_TOO_LARGE;
        st->media_total = 0;
    } else if (st->media_total && (uint64_t)st->media->end + h->length > st->media_total) {
        return NCM_EV_BAD_FRAME;
    }
    st->media_left = h->length;
    st->phase = PH_MEDIA;
    return 0;
}

static int text_step(nspp_state *st, int *first, int *total)
{
    qv_buf *t;
    long n;
    if (!st->text) {
        st->text = qv_buf_new(0);
        if (!st->text)
            return NCM_EV_TOO_LARGE;
    }
    t = st->text;
    /* Grows until the buffer holds the text so far, the rest of this frame and 4 more bytes, so
       the closing NUL fits. Example: cap 4096, end 0 and 5000 owed gives 5004 >= 4096, so cap
       becomes 16384. */
    while ((uint64_t)t->end + st->text_left + 4 >= t->cap) {
        uint32_t next = nspp_text_next_size(t->cap);
        uint8_t *data;
        if (!next)
            return NCM_EV_TOO_LARGE;
        data = (uint8_t *)realloc(t->data, next);
        if (!data)
            return NCM_EV_TOO_LARGE;
        t->data = data;
        t->cap = next;
    }
    /* Reads at most what this frame still owes, so the next head is never taken as text. */
    n = read_some(st, t->data + t->end, st->text_left, first);
    /* 0, -1 and -2 all end the loop; an end was already posted if the read was the first. */
    if (n <= 0)
        return -1;
    *total += (int)n;
    t->end += (uint32_t)n;
    st->text_left -= (uint32_t)n;
    if (st->text_left)
        return 0;
    /* Only classes 0 and 3 finish a text; after class 1 or 2 it stays in st->text for the next
       frame. */
    if (st->cur.klass == 0 || st->cur.klass == 3) {
        int rc;
        /* The growth loop left cap above end by more than 4, so the NUL lands inside the buffer. */
        t->data[t->end] = 0;
        st->text = NULL;
        /* A waiting text counts its allocation against its connection's
         * bound: trimmed, a short one no longer holds 4 KiB, and a burst of
         * a thousand small texts stays far inside the bound. */
        if (t->cap > t->end + 1) {
            uint8_t *fit = (uint8_t *)realloc(t->data, t->end + 1);
            if (fit) {
                t->data = fit;
                t->cap = t->end + 1;
            }
        }
        /* A refused text is freed; a plain drop keeps the connection, while NCM_EV_TOO_LARGE, the
           flood verdict, is returned so on_readable ends it. */
        if ((rc = ncm_post_text(st->m, st->proto, st->id, t)) != 0) {
            qv_buf_free(t);
            if (rc == NCM_EV_TOO_LARGE)
                return rc;
        }
    }
    st->phase = PH_HEAD;
    st->head_fill = 0;
    return 0;
}

/* Called once the first 32 bytes of a media body are in: sizes the buffer
 * from the media head and checks the frame against it. */
static int media_head_ready(nspp_state *st)
{
    qv_buf *b = st->media;
    /* The payload length is the 32-bit word at offset 4 of the media head. */
    uint32_t payload = qv_rd32(b->data + 4);
    uint32_t cap;
    if (payload > MEDIA_MAX_PAYLOAD)
        return NCM_EV_TOO_LARGE;
    st->media_total = MEDIA_HEAD_SIZE + payload;
    /* A whole frame is exactly its head and payload; a first part may not
     * run past them. */
    if ((st->cur.klass == 0 && (uint64_t)b->end + st->media_left != st->media_total) ||
        (uint64_t)b->end + st->media_left > st->media_total)
        return NCM_EV_BAD_FRAME;
    /* Rounds the total down to a multiple of 4 and adds 4, always leaving at least one spare byte:
       1000 gives 1004, 1003 gives 1004. */
    cap = (st->media_total & ~3u) + 4;
    /* The buffer only grows; the first 4096 bytes already suffice for totals below 4092. */
    if (b->cap < cap) {
        uint8_t *data = (uint8_t *)realloc(b->data, cap);
        if (!data)
            return NCM_EV_TOO_LARGE;
        b->data = data;
        b->cap = cap;
    }
    return 0;
}

static int media_step(nspp_state *st, int *first, int *total)
{
    qv_buf *b = st->media;
    uint32_t want = st->media_left;
    long n;

    /* Before the media head is known, reads stop at its 32nd byte. Example: 20 bytes in and 500
       owed gives want 12. */
    if (!st->upgrade && !st->media_total && want > MEDIA_HEAD_SIZE - b->end)
        want = MEDIA_HEAD_SIZE - b->end;
    /* Never reads past the buffer; bytes owed with no room left means the frame can't be right. */
    if (want > b->cap - b->end)
        want = b->cap - b->end;
    if (want == 0)
        return NCM_EV_BAD_FRAME;
    n = read_some(st, b->data + b->end, want, first);
    if (n <= 0)
        return -1;
    *total += (int)n;
    b->end += (uint32_t)n;
    st->media_left -= (uint32_t)n;
    /* Runs once: on success media_head_ready sets media_total, which turns this test off. */
    if (!st->upgrade && !st->media_total && b->end >= MEDIA_HEAD_SIZE) {
        int rc = media_head_ready(st);
        if (rc)
            return rc;
    }
    if (st->media_left)
        return 0;
    st->phase = PH_HEAD;
    st->head_fill = 0;
    /* Upgrade bodies are posted as plain buffer objects from their first byte; if no object can be
       made the body is dropped but the connection goes on. */
    if (st->upgrade) {
        qv_obj *obj = qv_obj_buf_new(b);
        st->media = NULL;
        if (!obj) {
            qv_buf_free(b);
            return 0;
        }
        b->start = 0;
        if (ncm_post_media(st->m, st->proto, st->id, obj) != 0)
            qv_obj_release(obj);
        return 0;
    }
    /* Non-upgrade media complete on class 0 or 3 and must then fill exactly head plus payload; a
       last part ending short is a bad frame. */
    if (st->cur.klass == 0 || st->cur.klass == 3) {
        qv_obj *obj;
        if (b->end != st->media_total)
            return NCM_EV_BAD_FRAME;
        st->media = NULL;
        st->media_total = 0;
        obj = qv_md_obj_new(b);
        if (!obj) {
            qv_buf_free(b);
            return 0;
        }
        /* A post the manager refuses, such as for a muted connection, releases the object here. */
        if (ncm_post_media(st->m, st->proto, st->id, obj) != 0)
            qv_obj_release(obj);
    }
    return 0;
}

static int head_step(nspp_state *st, int *first, int *total)
{
    long n = read_some(st, st->head + st->head_fill, NSPP_HEAD_SIZE - st->head_fill, first);
    if (n <= 0)
        return -1;
    *total += (int)n;
    st->head_fill += (uint32_t)n;
    if (st->head_fill < NSPP_HEAD_SIZE)
        return 0;
    {
        /* Upgrade connections accept only class 0, whole frames; the others accept classes 0 to 3. */
        int rc = nspp_head_parse(st->head, st->upgrade ? 0 : 3, &st->cur);
        if (rc)
            return rc;
    }
    return start_body(st);
}

static int is_blank(uint8_t c) { return c == ' ' || c == '\t'; }

/* Scans a response header for Content-Length, case-insensitively, with the colon straight after
   the name. Returns 0 with *out 0 when there is none, NCM_EV_BAD_FRAME for an empty or non-digit
   value or two differing values, and NCM_EV_TOO_LARGE above max. */
int nspp_http_content_length(const uint8_t *header, uint32_t len, uint32_t max, uint32_t *out)
{
    static const char name[] = "content-length";
    const uint32_t name_len = sizeof name - 1;
    const uint8_t *line = header, *end = header + len;
    int found = 0;
    *out = 0;
    /* The status line first; then one field per line, "name: value". */
    while (line < end) {
        const uint8_t *eol = (const uint8_t *)memchr(line, '\n', (size_t)(end - line));
        const uint8_t *v, *v_end, *d;
        char digits[24];
        long value;
        if (!eol)
            eol = end;
        /* Skips the status line; the length test keeps line[name_len] inside this line. */
        if (line != header && (uint32_t)(eol - line) > name_len && line[name_len] == ':' &&
            strncasecmp((const char *)line, name, name_len) == 0) {
            v = line + name_len + 1;
            /* The value runs to the line end without its CR, then blanks are trimmed on both
               sides. */
            v_end = eol > v && eol[-1] == '\r' ? eol - 1 : eol;
            while (v < v_end && is_blank(*v))
                v++;
            while (v_end > v && is_blank(v_end[-1]))
                v_end--;
            /* Digits only: strtol alone would also take a sign or a 0x. */
            if (v == v_end)
                return NCM_EV_BAD_FRAME;
            for (d = v; d < v_end; d++) {
                if (*d < '0' || *d > '9')
                    return NCM_EV_BAD_FRAME;
            }
            /* A value of 24 digits or more is refused before copying, since digits[] holds 23
               digits and the NUL. */
            if ((size_t)(v_end - v) >= sizeof digits)
                return NCM_EV_TOO_LARGE;
            memcpy(digits, v, (size_t)(v_end - v));
            digits[v_end - v] = 0;
            errno = 0;
            value = strtol(digits, NULL, 10);
            if (errno == ERANGE || value > (long)max)
                return NCM_EV_TOO_LARGE;
            /* Two lengths that disagree leave the body's end unknown. */
            if (found && (uint32_t)value != *out)
                return NCM_EV_BAD_FRAME;
            found = 1;
            *out = (uint32_t)value;
        }
        line = eol + 1;
    }
    return 0;
}

/* HTTP phase of NSPP_HTTP: collect the response header and its body. */
static int http_step(nspp_state *st, int *first, int *total)
{
    long n;
    const uint8_t *end;
    uint32_t room = HTTP_BUF_SIZE - st->hfill - 4;
    /* Keeps 4 bytes of hbuf free; a buffer that fills before the header ends gives
       NCM_EV_TOO_LARGE. */
    if (st->hfill + 4 >= HTTP_BUF_SIZE)
        return NCM_EV_TOO_LARGE;
    n = st->sock->ops->recv(st->sock, st->hbuf + st->hfill, room);
    /* Would-block becomes -1, which just ends this readable event. */
    if (n == -2)
        return -1;
    if (n <= 0) {
        if (*first)
            fail(st, n == 0 ? NCM_EV_PEER_CLOSED : NCM_EV_IO_FAILED);
        return -1;
    }
    *first = 0;
    *total += (int)n;
    st->hfill += (uint32_t)n;
    end = qv_memfind(st->hbuf, st->hfill, "\r\n\r\n", 4);
    if (!end)
        return st->hfill + 4 >= HTTP_BUF_SIZE ? NCM_EV_TOO_LARGE : 0;
    {
        uint32_t header_len = (uint32_t)(end - st->hbuf) + 4;
        uint32_t content = 0;
        qv_buf *text;
        /* The body may use what the buffer has left after the header and the 4 spare bytes, so
           header and body always fit together. */
        int rc = nspp_http_content_length(st->hbuf, header_len, HTTP_BUF_SIZE - 4 - header_len, &content);
        if (rc)
            return rc;
        /* Waits until the whole body is in. */
        if (st->hfill < header_len + content)
            return 0;
        text = qv_buf_new(header_len + content + 1);
        if (!text)
            return NCM_EV_TOO_LARGE;
        memcpy(text->data, st->hbuf, header_len + content);
        text->end = header_len + content;
        text->data[text->end] = 0;
        /* Header and body go up together as one NUL-terminated text. */
        if (ncm_post_text(st->m, st->proto, st->id, text) != 0)
            qv_buf_free(text);
        /* Whatever follows the body is framed data already read; read_some serves it before
           touching the socket. */
        st->hcons = header_len + content;
        st->http_phase = 1;
        if (st->hcons == st->hfill) {
            free(st->hbuf);
            st->hbuf = NULL;
        }
    }
    return 0;
}

static int on_readable(qv_ncm *m, ncm_conn *c, uint32_t id, qv_socket_x *s, uint32_t now)
{
    nspp_state *st = (nspp_state *)c->state;
    int total = 0, first = 1;
    /* Stops on a failed socket or after READ_BUDGET bytes; the rest waits for the next readable
       event. */
    while (qv_sock_state(s) == 0 && (uint32_t)total < READ_BUDGET) {
        int rc;
        if (st->http && st->http_phase == 0)
            rc = http_step(st, &first, &total);
        else if (st->phase == PH_HEAD)
            rc = head_step(st, &first, &total);
        else if (st->phase == PH_TEXT)
            rc = text_step(st, &first, &total);
        else
            rc = media_step(st, &first, &total);
        /* Negative: nothing more to read now, or an end already posted. */
        if (rc < 0)
            break;
        /* A positive rc is the event code of the fault; fail marks the socket and posts it once. */
        if (rc > 0) {
            fail(st, rc);
            break;
        }
    }
    return total;
}

/* NSPP refuses media sends, NSPP/UPGRADE queues them as media frames, and NSPP_HTTP has its own
   text sender and sends no heartbeats. */
static const np_driver g_nspp = {
    create_nspp, state_free, send_text_framed, send_md_refuse, on_readable, on_writable, tick_heartbeat
};
static const np_driver g_upgrade = {
    create_upgrade, state_free, send_text_framed, send_md_upgrade, on_readable, on_writable, tick_heartbeat
};
static const np_driver g_http = {
    create_http, state_free, send_text_http, send_md_refuse, on_readable, on_writable, tick_none
};

const np_driver *nspp_driver(void) { return &g_nspp; }
const np_driver *nspp_upgrade_driver(void) { return &g_upgrade; }
const np_driver *nspp_http_driver(void) { return &g_http; }
