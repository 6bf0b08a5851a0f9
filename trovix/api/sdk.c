/*
 * Library start-up and shut-down, the command thread "ncm cmd" and the media
 * thread "stream".
 *
 * Waits for replies are measured on the caller's own monotonic clock, so a
 * busy command thread can't stretch them. A command whose caller gave up is
 * taken out of the queue and never run.
 */
#include "sdk.h"

#include "gl_wnd.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define CMD_IDLE_MS 5
#define REPLY_PURGE_MS 30000u
#define CACHE_BUCKETS 4000u
#define CONN_BUCKETS 10000u
#define REPLY_BUCKETS 4096u

/* The running context. sdk_start publishes it only after the scripts have initialised, and
   sdk_stop clears it. Readers use atomic acquire loads, so they see a fully built context. */
static sdk_ctx *volatile g_ctx;
/* Serialises sdk_start and sdk_stop, so a start can't see a half-stopped context and two starts
   can't both succeed. */
static pthread_mutex_t g_start_lock = PTHREAD_MUTEX_INITIALIZER;

/* Guards the users count of every context and the clearing of g_ctx. An export either gets its
   hold before the stop clears the pointer or gets null after it. */
static pthread_mutex_t g_use_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_use_cond = PTHREAD_COND_INITIALIZER;

/* Gives the context without a hold. A caller that keeps using it across a stop can see it freed;
   sdk_acquire prevents that. */
sdk_ctx *sdk_current(void) { return __atomic_load_n(&g_ctx, __ATOMIC_ACQUIRE); }

/* Reads the pointer and bumps users under the same lock that sdk_stop takes to clear g_ctx. Once
   this returns non-null, the context stays until the matching sdk_release. */
sdk_ctx *sdk_acquire(void)
{
    sdk_ctx *ctx;
    pthread_mutex_lock(&g_use_lock);
    ctx = g_ctx;
    if (ctx)
        ctx->users++;
    pthread_mutex_unlock(&g_use_lock);
    return ctx;
}

/* Null is accepted, so a caller can release whatever sdk_acquire gave it. The broadcast at zero
   wakes sdk_stop, which waits for users to reach 0 before freeing. */
void sdk_release(sdk_ctx *ctx)
{
    if (!ctx)
        return;
    pthread_mutex_lock(&g_use_lock);
    if (--ctx->users == 0)
        pthread_cond_broadcast(&g_use_cond);
    pthread_mutex_unlock(&g_use_lock);
}

static int stopping(sdk_ctx *ctx) { return __atomic_load_n(&ctx->stopping, __ATOMIC_ACQUIRE); }

uint32_t sdk_cmd_tick(sdk_ctx *ctx) { return __atomic_load_n(&ctx->cmd_tick, __ATOMIC_ACQUIRE); }

/* Hands out the current value and advances it under counter_lock. Starting from 1000 as sdk_start
   sets it, values stay in 1000..0x7FFEFFFF. At 0x7FFEFFFF it returns that value, and since value +
   1 reaches 0x7FFF0000, the next value is 1000 again, so the counter never overflows int32. */
int32_t sdk_next_counter(sdk_ctx *ctx, int32_t *counter)
{
    int32_t value;
    pf_mutex_lock(&ctx->counter_lock);
    value = *counter;
    *counter = value + 1 >= 0x7FFF0000 ? 1000 : value + 1;
    pf_mutex_unlock(&ctx->counter_lock);
    return value;
}

/* ---- commands and replies ---- */
static void cmd_free(ncm_cmd *cmd)
{
    if (!cmd)
        return;
    qv_buf_free(cmd->text);
    free(cmd);
}

/* Takes void * because it is given map values directly. */
static void reply_free(void *p)
{
    ncm_reply *r = (ncm_reply *)p;
    qv_buf_free(r->text);
    free(r);
}

/* Given to ncm_set_notify for the command side. The flag keeps a wake that arrives while the
   thread is busy: its idle step sees cmd_wake set and skips the wait. */
static void wake_cmd(void *user)
{
    sdk_ctx *ctx = (sdk_ctx *)user;
    pf_mutex_lock(&ctx->cmd_lock);
    ctx->cmd_wake = 1;
    pf_cond_broadcast(&ctx->cmd_cond);
    pf_mutex_unlock(&ctx->cmd_lock);
}

/* Does the same for the stream thread, through stream_wake and stream_cond. */
static void wake_stream(void *user)
{
    sdk_ctx *ctx = (sdk_ctx *)user;
    pf_mutex_lock(&ctx->stream_lock);
    ctx->stream_wake = 1;
    pf_cond_broadcast(&ctx->stream_cond);
    pf_mutex_unlock(&ctx->stream_lock);
}

/* Builds a command, queues it and wakes the command thread. With waited set, the command gets a
   deadline TROVIX_REPLY_TIMEOUT_MS ahead on the monotonic clock, after which run_command skips it
   (logouts excepted); without it, deadline_ms stays 0. Returns null on any allocation failure,
   with nothing queued. Once queued, the command is freed by the command thread or by sdk_wait. */
ncm_cmd *sdk_submit(sdk_ctx *ctx, int type, int32_t seq, int32_t id, const char *text, int waited)
{
    ncm_cmd *cmd = (ncm_cmd *)calloc(1, sizeof *cmd);
    if (!cmd)
        return NULL;
    cmd->type = type;
    cmd->seq = seq;
    cmd->id = id;
    cmd->deadline_ms = waited ? pf_clock_ms() + TROVIX_REPLY_TIMEOUT_MS : 0;
    if (text) {
        size_t len = strlen(text);
        /* Lengths above 0x7FFFFFF0 are refused so that len + 1 fits the uint32_t the buffer takes.
           The copy includes the terminating NUL while end counts only the text bytes; for example,
           "abc" gives a 4-byte copy with end 3. */
        if (len > 0x7FFFFFF0u || !(cmd->text = qv_buf_new((uint32_t)len + 1))) {
            free(cmd);
            return NULL;
        }
        memcpy(cmd->text->data, text, len + 1);
        cmd->text->end = (uint32_t)len;
    }
    pf_mutex_lock(&ctx->cmd_lock);
    /* When the push fails, the command is freed here, so the caller never holds a command that
       isn't queued. */
    if (!qv_list_push(&ctx->cmds, cmd)) {
        pf_mutex_unlock(&ctx->cmd_lock);
        cmd_free(cmd);
        return NULL;
    }
    ctx->cmd_wake = 1;
    pf_cond_broadcast(&ctx->cmd_cond);
    pf_mutex_unlock(&ctx->cmd_lock);
    return cmd;
}

/* A caller waiting for its reply; it lives on the caller's stack while it
 * is in reply_waiters. */
typedef struct reply_waiter {
    /* The poster broadcasts this condition with reply_lock held, and the waiter waits on it with
       the same lock. */
    pf_cond wake;
    ncm_reply *reply; /* set, and the waiter taken out of the map, by the poster */
} reply_waiter;

/* The map key is the two ints side by side, handed to the maps as eight bytes. */
static void reply_key(int32_t key[2], int32_t seq, int32_t id)
{
    key[0] = seq;
    key[1] = id;
}

/* Stamps the reply with the command-thread tick and the monotonic time and copies the text. Then,
   under reply_lock, it hands the reply to a caller already waiting or keeps it in replies for a
   later sdk_wait. If the text buffer can't be allocated, the reply still goes out without text. If
   the reply itself can't be allocated, nothing is posted. */
void sdk_post_reply(sdk_ctx *ctx, int32_t seq, int32_t id, int code, const char *text, size_t len)
{
    int32_t key[2];
    qv_hmap_entry *e;
    ncm_reply *r = (ncm_reply *)calloc(1, sizeof *r);
    if (!r)
        return;
    r->tick = sdk_cmd_tick(ctx);
    r->made_ms = pf_clock_ms();
    r->seq = seq;
    r->id = id;
    r->code = code;
    /* An empty text (len 0) leaves r->text null, so the caller gets no text rather than an empty
       string. */
    if (text && len) {
        r->text = qv_buf_new((uint32_t)len + 1);
        if (r->text) {
            memcpy(r->text->data, text, len);
            r->text->data[len] = 0;
            r->text->end = (uint32_t)len;
        }
    }
    reply_key(key, seq, id);
    pf_mutex_lock(&ctx->reply_lock);
    e = qv_hmap_find(ctx->reply_waiters, key, sizeof key);
    /* The waiter is removed here, before the broadcast, so its own clean-up after waking finds
       nothing left to remove. */
    if (e) {
        reply_waiter *w = (reply_waiter *)e->value;
        qv_hmap_remove(ctx->reply_waiters, e);
        w->reply = r;
        pf_cond_broadcast(&w->wake);
    } else if (qv_hmap_insert(ctx->replies, key, sizeof key, r) != 0) {
        /* A reply of that command is kept already: the first one counts. */
        reply_free(r);
    }
    pf_mutex_unlock(&ctx->reply_lock);
}

/* Frees the buffer record but not its data. The caller then owns the data as a NUL-terminated
   string, since both sdk_submit and sdk_post_reply store a NUL after the text. */
static char *take_text(qv_buf *text)
{
    char *out;
    if (!text)
        return NULL;
    /* The reply text is handed out as the bytes themselves. */
    out = (char *)text->data;
    free(text);
    return out;
}

/* Returns the reply's code when a reply arrives before the deadline, whether it was already kept
   in replies or comes while this caller sleeps. Otherwise it withdraws the command if it is still
   queued. It then returns TROVIX_TIMEOUT after a real wait, or TROVIX_FAILED when the library is
   stopping, the waiter couldn't be registered, or its condition couldn't be made. */
int sdk_wait(sdk_ctx *ctx, int32_t seq, int32_t id, char **text, int *was_queued)
{
    /* The deadline is taken before any lock, so time spent waiting for reply_lock counts against
       it. */
    uint64_t deadline = pf_clock_ms() + TROVIX_REPLY_TIMEOUT_MS;
    int32_t key[2];
    int waited = 0;
    ncm_reply *r = NULL;
    reply_waiter w;
    qv_list_node *n;
    qv_hmap_entry *e;
    if (was_queued)
        *was_queued = 0;
    reply_key(key, seq, id);
    pf_mutex_lock(&ctx->reply_lock);
    /* A reply that came before the caller started waiting is taken from replies and ends the call
       at once. */
    if ((e = qv_hmap_find(ctx->replies, key, sizeof key)) != NULL) {
        r = (ncm_reply *)e->value;
        qv_hmap_remove(ctx->replies, e);
    } else if (pf_cond_init(&w.wake) == 0) {
        w.reply = NULL;
        /* Refused only when another caller waits for the same reply. */
        if (qv_hmap_insert(ctx->reply_waiters, key, sizeof key, &w) == 0) {
            waited = 1;
            /* Each pass rechecks the reply, the deadline and the stop flag, so spurious wake-ups
               and sdk_stop's broadcast are both handled. For example, with the deadline at 5000
               and a wake at 4200, the next wait lasts at most 800 ms. */
            for (;;) {
                uint64_t now = pf_clock_ms();
                if (w.reply || now >= deadline || stopping(ctx))
                    break;
                pf_cond_wait_ms(&w.wake, &ctx->reply_lock, (uint32_t)(deadline - now));
            }
            r = w.reply;
            /* The waiter lives on this stack frame, so it must leave reply_waiters before the
               function returns. When a reply came, the poster has already removed it. The e->value
               check leaves in place an entry another caller may have inserted for the same key
               since then. */
            if (!r && (e = qv_hmap_find(ctx->reply_waiters, key, sizeof key)) != NULL && e->value == &w)
                qv_hmap_remove(ctx->reply_waiters, e);
        }
        /* reply_lock is still held here, so no poster can be signalling the condition while it is
           destroyed. */
        pf_cond_destroy(&w.wake);
    }
    pf_mutex_unlock(&ctx->reply_lock);
    if (r) {
        int code = r->code;
        if (text)
            *text = take_text(r->text);
        else
            qv_buf_free(r->text);
        free(r);
        return code;
    }
    if (text)
        *text = NULL;
    /* A command still queued is withdrawn, so it never runs late. */
    pf_mutex_lock(&ctx->cmd_lock);
    /* The queue is searched by (seq, id), and only the first match is removed. A command the
       command thread has already popped is not found; it meets its own deadline in run_command
       instead. */
    for (n = ctx->cmds.head; n; n = n->next) {
        ncm_cmd *cmd = (ncm_cmd *)n->value;
        if (cmd->seq == seq && cmd->id == id) {
            qv_list_unlink(&ctx->cmds, n);
            cmd_free(cmd);
            if (was_queued)
                *was_queued = 1;
            break;
        }
    }
    pf_mutex_unlock(&ctx->cmd_lock);
    return !waited || stopping(ctx) ? TROVIX_FAILED : TROVIX_TIMEOUT;
}

/* ---- command thread ---- */
static int cmd_callback(int type)
{
    /* Maps a command type to the slot of the script callback that serves it. An unknown type gives
       -1, and run_command then posts a failure reply. */
    switch (type) {
    case CMD_LOGIN: return CB_LOGIN;
    case CMD_REQUEST: return CB_REQUEST;
    case CMD_LOGOUT: return CB_LOGOUT;
    case CMD_DISCOVER_OPEN: return CB_DISCOVER_OPEN;
    case CMD_DISCOVER_CLOSE: return CB_DISCOVER_CLOSE;
    case CMD_DISCOVER_RUN: return CB_DISCOVER_RUN;
    case CMD_DISCOVER_GET_DEVS: return CB_DISCOVER_GET_DEVS;
    case CMD_DISCOVER_REQUEST: return CB_DISCOVER_REQUEST;
    default: return -1;
    }
}

/* Runs one command on the command thread by calling its script callback with the sequence number
   first. The command counts as accepted only when the callback returns the integer 0. Any other
   result, a call error, or a missing callback posts TROVIX_FAILED at once, so the waiter doesn't
   sit out its time-out. */
static void run_command(sdk_ctx *ctx, ncm_cmd *cmd)
{
    sdk_host *host = ctx->host;
    lua_State *L = host->env->L;
    int cb = cmd_callback(cmd->type);
    int ref = cb >= 0 ? host->refs[cb] : 0;
    int nargs = 1, ok = 0;
    const char *text = cmd->text ? (const char *)cmd->text->data : "";
    uint64_t now = pf_clock_ms();

    /* A command run after its deadline is skipped without posting a reply, since sdk_wait has
       already returned for it. */
    if (cmd->deadline_ms && now > cmd->deadline_ms) {
        if (cmd->type != CMD_LOGOUT)
            return; /* its caller has given up */
        cmd->deadline_ms = 0; /* a logout still ends its login, for nobody */
    }
    if (ref) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
        lua_pushinteger(L, cmd->seq);
        switch (cmd->type) {
        /* Login, request and logout also learn how long their caller still
         * waits (ms; nil when nobody waits), so the scripts know when an
         * answer can no longer reach it. */
        case CMD_LOGIN:
        case CMD_REQUEST:
            lua_pushinteger(L, cmd->id);
            lua_pushlstring(L, text, qv_buf_size(cmd->text));
            /* nargs counts the remaining-time argument pushed below. Here seq, id, text and time
               make 4; for logout, seq, id and time make 3. */
            nargs = 4;
            break;
        case CMD_LOGOUT:
            lua_pushinteger(L, cmd->id);
            nargs = 3;
            break;
        case CMD_DISCOVER_OPEN:
        case CMD_DISCOVER_RUN:
        case CMD_DISCOVER_REQUEST:
            lua_pushlstring(L, text, qv_buf_size(cmd->text));
            nargs = 2;
            break;
        default:
            break;
        }
        /* Example: a request whose deadline is 12000 and which runs at 11800 gets 200. A command
           submitted without waiting, or an expired logout, gets nil. */
        if (cmd->type == CMD_LOGIN || cmd->type == CMD_REQUEST || cmd->type == CMD_LOGOUT) {
            if (cmd->deadline_ms)
                lua_pushinteger(L, (lua_Integer)(cmd->deadline_ms - now));
            else
                lua_pushnil(L);
        }
        /* Only a result that converts to an integer equal to 0 counts. Nil, a table or a
           non-integral number leave ok at 0. */
        if (clua_pcall(L, nargs, 1) == LUA_OK) {
            int isnum = 0;
            lua_Integer r = lua_tointegerx(L, -1, &isnum);
            ok = isnum && r == 0;
            lua_pop(L, 1);
        }
    }
    if (!ok)
        sdk_post_reply(ctx, cmd->seq, cmd->id, TROVIX_FAILED, NULL, 0);
}

/* Removes the connection from the command thread's own table before asking ncm to close it. Later
   records for that id are then treated as coming from an unknown connection. */
void sdk_command_connection_close(sdk_ctx *ctx, uint32_t id)
{
    qv_hmap_entry *e = qv_hmap_find(ctx->conns, &id, sizeof id);
    if (e)
        qv_hmap_remove(ctx->conns, e);
    ncm_close(ctx->ncm_a, id);
}

/* Tells the scripts that a connection ends, with the code that ended it. Without a registered
   callback, nothing is called. */
static void notify_disconnect(sdk_ctx *ctx, uint32_t id, int code)
{
    sdk_host *host = ctx->host;
    lua_State *L = host->env->L;
    if (host->refs[CB_DISCONNECT]) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, host->refs[CB_DISCONNECT]);
        lua_pushinteger(L, id);
        lua_pushinteger(L, code);
        if (clua_pcall(L, 2, 0) != LUA_OK)
            return;
    }
}

/* Notifies first, so the conns entry still exists while the callback runs; then it forgets and
   closes the connection. */
static void drop_connection(sdk_ctx *ctx, uint32_t id, int code)
{
    notify_disconnect(ctx, id, code);
    sdk_command_connection_close(ctx, id);
}

/* Handles one record from ncm on the command thread. CONNECT registers a new id with its protocol,
   TEXT hands data to the receive callback, and WRITTEN reports a write token for a known id. A
   repeated CONNECT, text for an unknown id, and any other code drop the connection with code 1.
   The record's buffer is freed on every path. */
static void run_connection_record(sdk_ctx *ctx, ncm_text *t)
{
    sdk_host *host = ctx->host;
    lua_State *L = host->env->L;
    qv_hmap_entry *e = qv_hmap_find(ctx->conns, &t->id, sizeof t->id);

    if (t->code == NCM_EV_WRITTEN) {
        if (e && host->refs[CB_WRITTEN]) {
            lua_rawgeti(L, LUA_REGISTRYINDEX, host->refs[CB_WRITTEN]);
            lua_pushinteger(L, t->id);
            lua_pushinteger(L, t->token);
            clua_pcall(L, 2, 0);
        }
    } else if (t->code == NCM_EV_CONNECT) {
        if (!e)
            qv_hmap_insert(ctx->conns, &t->id, sizeof t->id, (void *)(uintptr_t)t->protocol);
        else
            drop_connection(ctx, t->id, 1);
    } else if (t->code == NCM_EV_TEXT) {
        /* An unknown id here means text came before CONNECT or after a close, so the connection is
           dropped. An empty text for a known id is ignored. */
        if (!e) {
            drop_connection(ctx, t->id, 1);
        } else if (qv_buf_size(t->text) > 0) {
            int rc = -1;
            if (host->refs[CB_RECV]) {
                lua_rawgeti(L, LUA_REGISTRYINDEX, host->refs[CB_RECV]);
                lua_pushinteger(L, t->id);
                lua_pushinteger(L, t->protocol);
                lua_pushlstring(L, (const char *)t->text->data + t->text->start, qv_buf_size(t->text));
                lua_pushinteger(L, (lua_Integer)t->read_no);
                if (clua_pcall(L, 4, 1) == LUA_OK) {
                    int isnum = 0;
                    lua_Integer r = lua_tointegerx(L, -1, &isnum);
                    /* A receive callback returning 0 keeps the connection. Any other integer drops
                       it with that number as the code; a call error, a non-integer result or no
                       callback drops it with -1. */
                    rc = isnum ? (int)r : -1;
                    lua_pop(L, 1);
                }
            }
            if (rc != 0)
                drop_connection(ctx, t->id, rc);
        }
    } else {
        drop_connection(ctx, t->id, 1);
    }
    qv_buf_free(t->text);
}

/* Unclaimed replies are kept in the order they were made: the walk ends at
 * the first one still young. */
static void purge_replies(sdk_ctx *ctx)
{
    /* Removes unclaimed replies at least REPLY_PURGE_MS old, such as replies that came after their
       caller had timed out. */
    uint64_t now;
    qv_hmap_entry *e;
    pf_mutex_lock(&ctx->reply_lock);
    now = pf_clock_ms(); /* after every reply already in the map was made */
    /* Example: a reply made at 1000, with now at 31000, is 30000 old and is purged; one made at
       1001 stops the walk. The value is freed before its entry is removed, while e is still valid. */
    while ((e = ctx->replies->head) != NULL && now - ((ncm_reply *)e->value)->made_ms >= REPLY_PURGE_MS) {
        reply_free(e->value);
        qv_hmap_remove(ctx->replies, e);
    }
    pf_mutex_unlock(&ctx->reply_lock);
}

/* Set under cmd_lock with a broadcast because sdk_start waits on cmd_cond for start_state to leave
   0. */
static void set_start_state(sdk_ctx *ctx, int state)
{
    pf_mutex_lock(&ctx->cmd_lock);
    ctx->start_state = state;
    pf_cond_broadcast(&ctx->cmd_cond);
    pf_mutex_unlock(&ctx->cmd_lock);
}

/* The command thread owns the Lua state. It runs the setup and init scripts and reports the
   outcome through start_state. It then loops, taking at most one command and one connection record
   per pass, so neither source starves the other. Only a pass that finds neither runs script
   timers, publishes cmd_tick and purges old replies, then sleeps up to CMD_IDLE_MS unless woken.
   On leaving, it runs the quit script and closes every connection ncm lists. */
static void cmd_thread(void *data, volatile int *run)
{
    sdk_ctx *ctx = (sdk_ctx *)data;
    clua_env *env = ctx->host->env;
    uint32_t now = pf_tick_ms();
    int first = 1, rc = -1, result = 0;
    qv_hmap_entry *e;
    uint32_t *ids = NULL, n, i;

    env->now = env->last_gc = now;
    __atomic_store_n(&ctx->cmd_tick, now, __ATOMIC_RELEASE);
    /* init runs only after setup succeeded. The start counts as good only when both calls return 0
       and report a result of 0. */
    if (clua_env_call(env, env->ref_setup, "", &result) == 0) {
        env->now = pf_tick_ms();
        rc = clua_env_call(env, env->ref_init, "", &result);
    }
    set_start_state(ctx, rc == 0 && result == 0 ? 1 : -1);
    if (rc != 0 || result != 0)
        return; /* trovix_init reports the failure and stops everything */

    while (qv_running(run)) {
        ncm_cmd *cmd;
        ncm_text t;
        int did = 0;
        pf_mutex_lock(&ctx->cmd_lock);
        cmd = (ncm_cmd *)qv_list_pop(&ctx->cmds);
        pf_mutex_unlock(&ctx->cmd_lock);
        if (cmd) {
            /* env->now is refreshed before each script call, so it holds the time of this call
               rather than of the last idle pass. */
            env->now = pf_tick_ms();
            run_command(ctx, cmd);
            cmd_free(cmd);
            did = 1;
        }
        if (ncm_take_text(ctx->ncm_a, &t) == 0) {
            env->now = pf_tick_ms();
            run_connection_record(ctx, &t);
            did = 1;
        }
        if (did)
            continue;
        now = pf_tick_ms();
        clua_env_timer_tick(env, now, first);
        __atomic_store_n(&ctx->cmd_tick, now, __ATOMIC_RELEASE);
        if (!first)
            purge_replies(ctx);
        first = 0;
        pf_mutex_lock(&ctx->cmd_lock);
        /* The wait is skipped when a wake already came or commands are queued. The run flag is
           checked under cmd_lock, which stop_thread takes to broadcast, so a stop can't slip in
           between the check and the wait. */
        if (!ctx->cmd_wake && !ctx->cmds.head && qv_running(run))
            pf_cond_wait_ms(&ctx->cmd_cond, &ctx->cmd_lock, CMD_IDLE_MS);
        ctx->cmd_wake = 0;
        pf_mutex_unlock(&ctx->cmd_lock);
    }

    env->now = pf_tick_ms();
    clua_env_call(env, env->ref_quit, NULL, &result);
    /* ids is allocated by ncm_connection_ids and freed below; n is its count. */
    n = ncm_connection_ids(ctx->ncm_a, &ids);
    for (i = 0; i < n; i++)
        ncm_close(ctx->ncm_a, ids[i]);
    free(ids);
    /* conns is emptied without notifying the scripts, since their quit has already run. */
    while ((e = ctx->conns->head) != NULL)
        qv_hmap_remove(ctx->conns, e);
}

/* ---- stream thread ---- */
#define CACHE_REPORT_MS 10000u

/* Subtracts the entry's cost and drops the cache's reference on the record before the entry leaves
   the map. e must not be used afterwards. */
void sdk_cache_remove(sdk_ctx *ctx, qv_hmap_entry *e)
{
    sdk_cache_entry *ce = (sdk_cache_entry *)e->value;
    ctx->cache_bytes -= ce->cost;
    qv_md_unref(ce->md);
    free(ce);
    qv_hmap_remove(ctx->cache, e);
}

/* Drops the entries stored longest ago until one of cost bytes fits; the
 * cache lock is held. */
static void cache_make_room(sdk_ctx *ctx, uint64_t cost)
{
    /* Example: with 256 entries stored, storing one more drops the head, since count has reached
       SDK_CACHE_MAX_ENTRIES. With 63 MiB stored and a cost of 2 MiB, heads are dropped until at
       most 62 MiB remain. With an empty cache, the loop ends even if the cost alone exceeds
       SDK_CACHE_MAX_BYTES. */
    uint32_t dropped = 0, now;
    while (ctx->cache->head &&
           (ctx->cache->count >= SDK_CACHE_MAX_ENTRIES || ctx->cache_bytes + cost > SDK_CACHE_MAX_BYTES)) {
        sdk_cache_remove(ctx, ctx->cache->head);
        dropped++;
    }
    if (!dropped)
        return;
    /* Drops are counted and logged at most once per CACHE_REPORT_MS. Drops inside that window are
       added to the next line's count. */
    ctx->cache_unreported += dropped;
    now = pf_tick_ms();
    if (ctx->cache_reported && pf_tick_diff(now, ctx->cache_reported_at) < CACHE_REPORT_MS)
        return;
    fprintf(stderr, "trovix: media cache beyond %u records or %u bytes: %llu oldest dropped\n", SDK_CACHE_MAX_ENTRIES,
            SDK_CACHE_MAX_BYTES, (unsigned long long)ctx->cache_unreported);
    fflush(stderr);
    ctx->cache_unreported = 0;
    ctx->cache_reported_at = now;
    ctx->cache_reported = 1;
}

/* Keeps md as the latest record for its connection, key pair and stream, keyed by text such as
   "7_1_2_0". The cache takes its own reference only when the insert succeeds, so the stream
   thread's release of the media object stays balanced either way. */
static void cache_store(sdk_ctx *ctx, uint32_t conn_id, qv_buf_md *md)
{
    char key[65];
    qv_hmap_entry *e;
    sdk_cache_entry *ce;
    int len = snprintf(key, sizeof key, "%d_%d_%d_%d", (int)conn_id, md->head.key1, md->head.key2, md->stream);
    /* A key longer than 64 characters is not stored. */
    if (len < 0 || len >= (int)sizeof key)
        return;
    ce = (sdk_cache_entry *)malloc(sizeof *ce);
    if (!ce)
        return;
    ce->md = md;
    ce->conn_id = (int32_t)conn_id;
    /* The cost counts the buffer's capacity, not its used size, plus the fixed per-entry cost. */
    ce->cost = SDK_CACHE_ENTRY_COST + md->buf.cap;
    pf_mutex_lock(&ctx->cache_lock);
    /* A login that has logged out keeps nothing here, whatever was still
     * on its way. */
    if (ncm_media_muted(ctx->ncm_a, conn_id)) {
        pf_mutex_unlock(&ctx->cache_lock);
        free(ce);
        return;
    }
    /* A key stored again counts as stored now. */
    if ((e = qv_hmap_find(ctx->cache, key, (uint32_t)len)) != NULL)
        sdk_cache_remove(ctx, e);
    /* Room is made after the old entry of the same key is gone, so a replaced record doesn't push
       out another one. */
    cache_make_room(ctx, ce->cost);
    if (qv_hmap_insert(ctx->cache, key, (uint32_t)len, ce) != 0) {
        free(ce);
    } else {
        qv_md_ref(md);
        ctx->cache_bytes += ce->cost;
    }
    pf_mutex_unlock(&ctx->cache_lock);
}

/* Mutes first, then sweeps under cache_lock. cache_store checks the mute under the same lock, so a
   record stored before the sweep is removed by it and one arriving after is refused. next is read
   before removal because the entry is freed. */
void sdk_forget_login(sdk_ctx *ctx, int32_t id)
{
    qv_hmap_entry *e;
    ncm_mute_media(ctx->ncm_a, (uint32_t)id);
    pf_mutex_lock(&ctx->cache_lock);
    for (e = ctx->cache->head; e;) {
        qv_hmap_entry *next = e->next;
        if (((sdk_cache_entry *)e->value)->conn_id == id)
            sdk_cache_remove(ctx, e);
        e = next;
    }
    pf_mutex_unlock(&ctx->cache_lock);
}

/* Both values are read under one lock, so they describe the same moment. */
void sdk_cache_usage(sdk_ctx *ctx, uint32_t *entries, uint64_t *bytes)
{
    pf_mutex_lock(&ctx->cache_lock);
    *entries = ctx->cache->count;
    *bytes = ctx->cache_bytes;
    pf_mutex_unlock(&ctx->cache_lock);
}

/* Runs on the stream thread, the only running thread that walks or changes listeners. A listener
   matches by hash and key. Adding an existing key or removing a missing one answers 1; otherwise
   the answer is 0. done is set under stream_lock with a broadcast, so a requester waiting on
   stream_cond sees result and done together. */
static void handle_request(sdk_ctx *ctx, listener_request *req)
{
    qv_list_node *n;
    int result = 1;
    for (n = ctx->listeners.head; n; n = n->next) {
        md_listener *l = (md_listener *)n->value;
        if (l->hash == req->l.hash && strcmp(l->key, req->l.key) == 0)
            break;
    }
    if (req->op == 0 && !n) {
        md_listener *l = (md_listener *)malloc(sizeof *l);
        if (l) {
            *l = req->l;
            if (qv_list_push(&ctx->listeners, l))
                result = 0;
            else
                free(l);
        }
    } else if (req->op == 1 && n) {
        free(n->value);
        qv_list_unlink(&ctx->listeners, n);
        result = 0;
    }
    pf_mutex_lock(&ctx->stream_lock);
    req->result = result;
    req->done = 1;
    pf_cond_broadcast(&ctx->stream_cond);
    pf_mutex_unlock(&ctx->stream_lock);
}

/* The stream thread serves listener requests and media from ncm in turns, one of each per pass.
   Every buf_md record goes to each listener in list order, on this thread, before some media types
   are cached. When idle, it sleeps up to 5 ms unless stream_wake is set or a request is pending.
   On leaving, unserved requests are answered 1 and marked done. */
static void stream_thread(void *data, volatile int *run)
{
    sdk_ctx *ctx = (sdk_ctx *)data;
    const qv_tag_set *tags = qv_tags();
    while (qv_running(run)) {
        listener_request *req;
        ncm_media m;
        int did = 0;
        pf_mutex_lock(&ctx->stream_lock);
        req = (listener_request *)qv_list_pop(&ctx->requests);
        pf_mutex_unlock(&ctx->stream_lock);
        if (req) {
            handle_request(ctx, req);
            did = 1;
        }
        if (ncm_take_media(ctx->ncm_a, &m) == 0) {
            /* Objects of other types are released without delivery. */
            if (m.obj && m.obj->type == tags->buf_md) {
                qv_buf_md *md = (qv_buf_md *)m.obj->payload;
                qv_list_node *n;
                uint8_t type = md->head.media_type;
                for (n = ctx->listeners.head; n; n = n->next) {
                    md_listener *l = (md_listener *)n->value;
                    l->callback(l->user, (int)m.protocol, (int)m.id, md->head.key1, md->head.key2, md->stream, md);
                }
                /* Only these media types are cached. The cache takes its own reference, and the
                   one from ncm is released just below. */
                if (type == 5 || (type >= 65 && type <= 94))
                    cache_store(ctx, m.id, md);
            }
            qv_obj_release(m.obj);
            did = 1;
        }
        if (did)
            continue;
        /* As in the command thread, the run flag is checked under the lock that stop_thread
           broadcasts with. */
        pf_mutex_lock(&ctx->stream_lock);
        if (!ctx->stream_wake && !ctx->requests.head && qv_running(run))
            pf_cond_wait_ms(&ctx->stream_cond, &ctx->stream_lock, 5);
        ctx->stream_wake = 0;
        pf_mutex_unlock(&ctx->stream_lock);
    }
    /* Requests nobody will serve now are answered 1. */
    pf_mutex_lock(&ctx->stream_lock);
    while (ctx->requests.head) {
        listener_request *req = (listener_request *)qv_list_pop(&ctx->requests);
        req->result = 1;
        req->done = 1;
    }
    pf_cond_broadcast(&ctx->stream_cond);
    pf_mutex_unlock(&ctx->stream_lock);
}

/* ---- start and stop ---- */
static void host_close(sdk_host *host)
{
    /* Callback references are released while the Lua state still exists, and only then is the
       state closed. A host without an env still has its wrapper and record freed. */
    int i;
    if (!host)
        return;
    if (host->env) {
        for (i = 0; i < CB_COUNT; i++) {
            if (host->refs[i])
                luaL_unref(host->env->L, LUA_REGISTRYINDEX, host->refs[i]);
        }
        clua_env_close(host->env);
    }
    qv_ncm_x_unwrap(host->upgrade);
    free(host);
}

/* Clears the run flag, then broadcasts under the thread's own lock so a thread about to wait
   either sees the flag or gets the wake, and then calls qv_thread_stop. A null thread, as after a
   failed start, is skipped. */
static void stop_thread(qv_thread **t, pf_mutex *lock, pf_cond *cond)
{
    if (!*t)
        return;
    __atomic_store_n((*t)->run, 0, __ATOMIC_RELEASE);
    pf_mutex_lock(lock);
    pf_cond_broadcast(cond);
    pf_mutex_unlock(lock);
    qv_thread_stop(*t);
    *t = NULL;
}

/* Frees whatever start-up made; threads must be stopped. */
static void ctx_free(sdk_ctx *ctx)
{
    /* The ncm objects are freed before the skdr each was created on. */
    qv_hmap_entry *e;
    sdk_decoders_free(ctx);
    host_close(ctx->host);
    pf_mutex_lock(&ctx->cmd_lock);
    /* Commands still queued are freed without a reply. */
    while (ctx->cmds.head)
        cmd_free((ncm_cmd *)qv_list_pop(&ctx->cmds));
    pf_mutex_unlock(&ctx->cmd_lock);
    if (ctx->replies) {
        while ((e = ctx->replies->head) != NULL) {
            reply_free(e->value);
            qv_hmap_remove(ctx->replies, e);
        }
        qv_hmap_free(ctx->replies);
    }
    qv_hmap_free(ctx->reply_waiters);
    qv_list_clear(&ctx->listeners, free);
    qv_list_clear(&ctx->requests, NULL);
    if (ctx->cache) {
        while ((e = ctx->cache->head) != NULL)
            sdk_cache_remove(ctx, e);
        qv_hmap_free(ctx->cache);
    }
    qv_hmap_free(ctx->conns);
    ncm_free(ctx->ncm_b);
    skdr_free(ctx->skdr_b);
    ncm_free(ctx->ncm_a);
    skdr_free(ctx->skdr_a);
    pf_mutex_destroy(&ctx->cache_lock);
    pf_mutex_destroy(&ctx->stream_lock);
    pf_mutex_destroy(&ctx->cmd_lock);
    pf_mutex_destroy(&ctx->reply_lock);
    pf_mutex_destroy(&ctx->counter_lock);
    pf_mutex_destroy(&ctx->dec_lock);
    pf_cond_destroy(&ctx->stream_cond);
    pf_cond_destroy(&ctx->cmd_cond);
    free(ctx);
}

/* Lets the closes queued by the command thread reach their sockets. */
static void flush_closes(sdk_ctx *ctx)
{
    /* Waits at most 500 ms for ncm_a's queued output. Then, when skdr_a runs, it kicks its tickers
       and waits at most 2 s more for pending closes, polling every 2 ms. */
    uint64_t until = pf_clock_ms() + 500;
    while (ncm_output_pending(ctx->ncm_a) && pf_clock_ms() < until)
        pf_sleep_ms(2);
    if (!skdr_running(ctx->skdr_a))
        return;
    skdr_kick_tickers(ctx->skdr_a);
    until = pf_clock_ms() + 2000;
    while ((ncm_pending_closes(ctx->ncm_a) || skdr_pending_closes(ctx->skdr_a)) && pf_clock_ms() < until)
        pf_sleep_ms(2);
}

static void stop_all(sdk_ctx *ctx)
{
    /* The command thread stops first because leaving its loop closes every connection. Those
       closes get their flush before the stream thread and both skdr are stopped. */
    stop_thread(&ctx->cmd_thread, &ctx->cmd_lock, &ctx->cmd_cond);
    flush_closes(ctx);
    stop_thread(&ctx->stream_thread, &ctx->stream_lock, &ctx->stream_cond);
    skdr_stop(ctx->skdr_b);
    skdr_stop(ctx->skdr_a);
}

/* Builds the context, loads the scripts, starts both skdr, the stream thread and the command
   thread, and waits for the scripts' init to report; only then is the context published. Fails at
   once when a context is already running. Every failure frees what was made and leaves g_ctx null. */
int sdk_start(clua_lookup_fn lookup)
{
    sdk_ctx *ctx;
    sdk_host *host;
    int state;

    pthread_mutex_lock(&g_start_lock);
    if (sdk_current()) {
        pthread_mutex_unlock(&g_start_lock);
        return TROVIX_FAILED;
    }
    /* Once per process (again after a failure): can video windows be shown? */
    gl_wnd_probe();
    ctx = (sdk_ctx *)calloc(1, sizeof *ctx);
    if (!ctx) {
        pthread_mutex_unlock(&g_start_lock);
        return TROVIX_FAILED;
    }
    pf_mutex_init(&ctx->cache_lock);
    pf_mutex_init(&ctx->stream_lock);
    pf_mutex_init(&ctx->cmd_lock);
    pf_mutex_init(&ctx->reply_lock);
    pf_mutex_init(&ctx->counter_lock);
    pf_mutex_init(&ctx->dec_lock);
    pf_cond_init(&ctx->stream_cond);
    pf_cond_init(&ctx->cmd_cond);
    qv_list_init(&ctx->listeners);
    qv_list_init(&ctx->requests);
    qv_list_init(&ctx->cmds);
    qv_list_init(&ctx->decoders);
    /* Both counters start at 1000, the value sdk_next_counter wraps back to. */
    ctx->seq_counter = 1000;
    ctx->id_counter = 1000;

    ctx->skdr_a = skdr_create();
    ctx->skdr_b = skdr_create();
    ctx->ncm_a = ctx->skdr_a ? ncm_create(ctx->skdr_a) : NULL;
    ctx->ncm_b = ctx->skdr_b ? ncm_create(ctx->skdr_b) : NULL;
    ctx->cache = qv_hmap_create(CACHE_BUCKETS);
    ctx->conns = qv_hmap_create(CONN_BUCKETS);
    ctx->replies = qv_hmap_create(REPLY_BUCKETS);
    ctx->reply_waiters = qv_hmap_create(REPLY_BUCKETS);
    host = ctx->host = (sdk_host *)calloc(1, sizeof *host);
    /* One check covers every allocation above; fail frees what was made. */
    if (!ctx->ncm_a || !ctx->ncm_b || !ctx->cache || !ctx->conns || !ctx->replies || !ctx->reply_waiters || !host)
        goto fail;
    /* ncm_a is given wake_cmd and wake_stream, with ctx as their argument. */
    ncm_set_notify(ctx->ncm_a, wake_cmd, wake_stream, ctx);
    host->ctx = ctx;
    host->upgrade = qv_ncm_x_wrap("qv_ncm_upgrade", ctx->ncm_b);
    host->env = clua_env_create(lookup, host);
    if (!host->upgrade || !host->env)
        goto fail;
    clua_env_add_registrar(host->env, sdk_register_ncm);
    clua_env_add_registrar(host->env, sdk_register_net);
    if (clua_env_setup(host->env) != 0 || clua_env_load(host->env, "sdk.loader") != 0)
        goto fail;

    /* From here on threads may run, so failures go through stop_all before freeing. */
    if (skdr_start(ctx->skdr_a) != 0 || skdr_start(ctx->skdr_b) != 0)
        goto fail_threads;
    ctx->stream_thread = qv_thread_start(stream_thread, ctx, &ctx->stream_run, "stream");
    if (!ctx->stream_thread)
        goto fail_threads;
    /* cmd_tick holds a real value before the command thread starts, for any reply stamped before
       the thread's first store. */
    ctx->cmd_tick = pf_tick_ms();
    ctx->cmd_thread = qv_thread_start(cmd_thread, ctx, &ctx->cmd_run, "ncm cmd");
    if (!ctx->cmd_thread)
        goto fail_threads;
    pf_mutex_lock(&ctx->cmd_lock);
    /* The wait polls every 50 ms and ends only when the command thread sets start_state to 1 or
       -1. */
    while (ctx->start_state == 0)
        pf_cond_wait_ms(&ctx->cmd_cond, &ctx->cmd_lock, 50);
    state = ctx->start_state;
    pf_mutex_unlock(&ctx->cmd_lock);
    if (state != 1)
        goto fail_threads;
    /* Published with a release store only after init succeeded, so sdk_current never returns a
       context whose scripts failed. */
    __atomic_store_n(&g_ctx, ctx, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_start_lock);
    return TROVIX_OK;

fail_threads:
    /* The scripts may have started their own threads (discovery); their
     * quit runs when the command thread leaves its loop or, failing that,
     * when the state is closed. */
    stop_all(ctx);
fail:
    ctx_free(ctx);
    pthread_mutex_unlock(&g_start_lock);
    return TROVIX_FAILED;
}

/* Unpublishes the context and marks it stopping under g_use_lock. It then wakes every caller
   waiting for a reply and the stream thread, and waits until no export holds the context. Only
   then does it stop the threads and free the context. Returns 0 whether or not the library was
   running. */
int sdk_stop(void)
{
    sdk_ctx *ctx;
    qv_hmap_entry *e;
    pthread_mutex_lock(&g_start_lock);
    ctx = sdk_current();
    if (!ctx) {
        pthread_mutex_unlock(&g_start_lock);
        return 0;
    }
    pthread_mutex_lock(&g_use_lock);
    __atomic_store_n(&g_ctx, NULL, __ATOMIC_RELEASE);
    __atomic_store_n(&ctx->stopping, 1, __ATOMIC_RELEASE);
    pthread_mutex_unlock(&g_use_lock);
    /* Callers still waiting give up now (code 1); the threads keep running
     * until they have left, since a listener request may be in hand. */
    pf_mutex_lock(&ctx->reply_lock);
    /* Each waiter rechecks stopping after this wake and removes its own entry from the map. */
    for (e = ctx->reply_waiters->head; e; e = e->next)
        pf_cond_broadcast(&((reply_waiter *)e->value)->wake);
    pf_mutex_unlock(&ctx->reply_lock);
    pf_mutex_lock(&ctx->stream_lock);
    pf_cond_broadcast(&ctx->stream_cond);
    pf_mutex_unlock(&ctx->stream_lock);
    pthread_mutex_lock(&g_use_lock);
    /* sdk_release broadcasts when the last holder leaves; holders in sdk_wait leave soon after the
       broadcasts above. */
    while (ctx->users > 0)
        pthread_cond_wait(&g_use_cond, &g_use_lock);
    pthread_mutex_unlock(&g_use_lock);
    stop_all(ctx);
    ctx_free(ctx);
    pthread_mutex_unlock(&g_start_lock);
    return 0;
}
