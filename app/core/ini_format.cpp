// Qt's INI format, as QSettings::IniFormat of Qt 5 reads and writes it, so
// that a file this program writes reads the same through QSettings (an older
// version of the program) and the other way round:
// - sections in brackets; [General] holds the keys without a group, and a
//   group named "General" is written [%General] (Qt writes any case of it so,
//   which reads back as "General": the case is kept here);
// - keys escaped with %XX and %UXXXX, "/" written as "\";
// - values with C escapes (\n, \x4e2d, \0), quoted when they hold ; , = or
//   start or end with a blank; a list is written as its items between
//   commas; bytes outside ASCII are escaped, and an unescaped byte reads as
//   Latin-1 (UTF-8 after a byte order mark);
// - typed values: @ByteArray(...), @String(...), @Rect(x y w h), @Size(w h),
//   @Point(x y), @Invalid(), @DateTime(...) and @Variant(...) (a QVariant
//   through QDataStream), and "@@" for a text that starts with "@".
#include "ini_file.h"

#include <QDataStream>
#include <QDateTime>
#include <QIODevice>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QTextCodec>

#include <algorithm>
#include <new>

void IniEntries::set(const QString &key, const QVariant &value)
{
    // order_ gains a key only when values_ lacks it, so both hold the same keys and each key sits
    // in order_ once; setting a key again changes its value but keeps its place.
    if (!values_.contains(key))
        order_.append(key);
    values_.insert(key, value);
}

void IniEntries::remove(const QString &key)
{
    // QHash::remove returns how many entries it took out, so order_ is searched only for a key
    // that was there; since order_ holds each key once, removeOne clears it.
    if (values_.remove(key))
        order_.removeOne(key);
}

void IniEntries::removeGroup(const QString &group)
{
    const QString prefix = group + QLatin1Char('/');
    // Walks a copy of order_ because remove() edits order_ as it goes. The slash in the prefix
    // keeps group "draw" from taking "drawing/x", and leaves a key named just "draw".
    for (const QString &key : QStringList(order_))
        if (key.startsWith(prefix))
            remove(key);
}

QStringList IniEntries::childKeys(const QString &group) const
{
    const QString prefix = group + QLatin1Char('/');
    QStringList keys;
    // Only keys with no further "/" after the prefix count: for group "calibrate",
    // "calibrate/size" gives "size" while "calibrate/1/name" gives nothing.
    for (const QString &key : order_)
        if (key.startsWith(prefix) && key.indexOf(QLatin1Char('/'), prefix.size()) < 0)
            keys << key.mid(prefix.size());
    return keys;
}

QStringList IniEntries::childGroups() const
{
    QStringList groups;
    // Each first part is listed once, in the order of its first key; keys without a "/" add
    // nothing, and "calibrate/1/name" adds "calibrate".
    for (const QString &key : order_) {
        const int slash = key.indexOf(QLatin1Char('/'));
        if (slash >= 0 && !groups.contains(key.left(slash)))
            groups << key.left(slash);
    }
    return groups;
}

namespace {

bool isBlank(char c)
{
    // Line ends count as blanks, so skipping blanks at a line's start also skips empty lines.
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool endsRun(char c)
{
    // The bytes readLine has to act on; every other byte is passed over by its inner loop.
    return c == '\n' || c == '\r' || c == '"' || c == ';' || c == '=' || c == '\\';
}

// The next logical line from `pos`: blank lines and comment lines skipped, a
// backslash before a line end continuing it, a line end inside quotes
// belonging to it. False at the end of the text.
bool readLine(const QByteArray &data, int &pos, int &lineStart, int &lineLength, int &equalsPos)
{
    const int size = data.size();
    bool inQuotes = false;
    equalsPos = -1;
    lineStart = pos;
    while (lineStart < size && isBlank(data.at(lineStart)))
        ++lineStart;
    int i = lineStart;
    while (i < size) {
        char ch = data.at(i);
        // Reaching the end of the text inside a run ends the line with pos at the end, so the next
        // call returns false.
        while (!endsRun(ch)) {
            if (++i == size)
                goto done;
            ch = data.at(i);
        }
        ++i;
        if (ch == '=') {
            // Only the first "=" outside quotes splits key from value: "a=b=c" gives key "a" and
            // value "b=c".
            if (!inQuotes && equalsPos == -1)
                equalsPos = i - 1;
        } else if (ch == '\n' || ch == '\r') {
            // A line end right at the line's start is moved past. Elsewhere, outside quotes, it
            // ends the line and i backs up so the next call skips that line end as a blank; inside
            // quotes it belongs to the value.
            if (i == lineStart + 1) {
                ++lineStart;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        } else if (ch == '\\') {
            // The byte after a backslash is taken as it is, so an escaped quote, ";" or "="
            // neither toggles quotes nor ends or splits the line; a CRLF or LFCR pair after it is
            // taken whole, joining the next physical line to this one.
            if (i < size) {
                const char next = data.at(i++);
                if (i < size) {
                    const char after = data.at(i);
                    if ((next == '\n' && after == '\r') || (next == '\r' && after == '\n'))
                        ++i;
                }
            }
        } else if (ch == '"') {
            inQuotes = !inQuotes;
        } else {  // ';'
            // A ";" first on a line makes the rest of it a comment, skipped with the blanks after
            // it. Elsewhere, outside quotes, the line ends before the ";", and the next call sees
            // that ";" first and skips the rest: "a=1;x" gives just "a=1".
            if (i == lineStart + 1) {
                while (i < size && (ch = data.at(i)) != '\n' && ch != '\r')
                    ++i;
                while (i < size && isBlank(data.at(i)))
                    ++i;
                lineStart = i;
            } else if (!inQuotes) {
                --i;
                goto done;
            }
        }
    }
done:
    pos = i;
    lineLength = i - lineStart;
    // An empty result, when only blanks and comments were left, reports the end of the text.
    return lineLength > 0;
}

int hexValue(char c)
{
    // Callers use this for octal digits too, rejecting the values 8 and above.
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

QString unescapedKey(const QByteArray &data, int from, int to)
{
    QString key;
    int i = from;
    while (i < to) {
        const auto ch = static_cast<uchar>(data.at(i));
        if (ch == '\\') {
            // A backslash in a key stands for the group separator "/".
            key += QLatin1Char('/');
            ++i;
            continue;
        }
        // A "%" that is the last byte is kept as written; bytes that are no escape are taken as
        // Latin-1.
        if (ch != '%' || i == to - 1) {
            key += QLatin1Char(char(ch));
            ++i;
            continue;
        }
        int digits = 2;
        int first = i + 1;
        // "%U" takes four hex digits, a plain "%" two: "%20" gives a space.
        if (data.at(i + 1) == 'U') {
            ++first;
            digits = 4;
        }
        // The digits must lie inside the key; "%U12" at its end fails this, so the "%" is kept as
        // text and scanning resumes at "U", which then reads as plain letters.
        bool ok = first + digits <= to;
        uint code = 0;
        for (int d = 0; ok && d < digits; ++d) {
            const int value = hexValue(data.at(first + d));
            ok = value >= 0;
            code = code * 16 + uint(value);
        }
        if (!ok) {
            key += QLatin1Char('%');
            ++i;
            continue;
        }
        key += QChar(ushort(code));
        i = first + digits;
    }
    return key;
}

void escapedKey(const QString &key, QByteArray &out)
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < key.size(); ++i) {
        const ushort ch = key.at(i).unicode();
        // The separator anywhere else becomes a backslash, which unescapedKey turns back into "/".
        if (ch == '/' && i == key.size() - 1) {
            out += "%2F";  // "\" right before "=" would hide it
        } else if (ch == '/') {
            out += '\\';
        } else if ((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_'
                   || ch == '-' || ch == '.') {
            // Only ASCII letters, digits, "_", "-" and "." go out unchanged; everything else is
            // escaped, so a written key never holds "=", ";", "[" or a blank.
            out += char(ch);
        } else if (ch <= 0xFF) {
            // Characters up to 0xFF take two uppercase hex digits, wider ones "%U" and four, the
            // forms unescapedKey reads back.
            out += '%';
            out += digits[ch / 16];
            out += digits[ch % 16];
        } else {
            out += "%U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += digits[(ch >> shift) & 0xF];
        }
    }
}

void chopTrailingBlanks(QString &text, int limit)
{
    int n = text.size() - 1;
    // Removes spaces and tabs from the end but never at an index below `limit`: "ab  " with limit
    // 0 becomes "ab", with limit 3 it becomes "ab ".
    while (n >= limit && (text.at(n) == QLatin1Char(' ') || text.at(n) == QLatin1Char('\t')))
        text.truncate(n--);
}

// A value from `from` to `to`: one text, or a list when it holds a comma
// outside quotes (true).
bool unescapedValue(const QByteArray &data, int from, int to, QTextCodec *codec, QString &text, QStringList &list)
{
    static const char escapes[][2] = {{'a', '\a'}, {'b', '\b'}, {'f', '\f'}, {'n', '\n'},  {'r', '\r'}, {'t', '\t'},
                                      {'v', '\v'}, {'"', '"'},  {'?', '?'},  {'\'', '\''}, {'\\', '\\'}};
    bool isList = false;
    bool inQuotes = false;
    bool quoted = false;
    int i = from;
    uint escaped = 0;
    int chopLimit = 0;
    // SkipBlanks drops blanks before an item, Normal copies text and handles escapes, quotes and
    // commas, Hex and Octal gather the digits of a numeric escape.
    enum { SkipBlanks, Normal, Hex, Octal } state = SkipBlanks;
    for (;;) {
        switch (state) {
        case SkipBlanks:
            while (i < to && (data.at(i) == ' ' || data.at(i) == '\t'))
                ++i;
            state = Normal;
            break;
        case Normal: {
            // Blanks added before this index, by an escape or an earlier quoted part, are out of
            // reach of the trailing-blank chop; each return to Normal moves this limit.
            chopLimit = text.size();
            bool next = false;
            while (i < to && !next) {
                const char ch = data.at(i);
                if (ch == '\\') {
                    ++i;
                    if (i >= to)
                        goto done;
                    const char code = data.at(i++);
                    bool known = false;
                    for (const auto &escape : escapes) {
                        if (code == escape[0]) {
                            text += QLatin1Char(escape[1]);
                            known = true;
                            break;
                        }
                    }
                    if (known) {
                        // Leaving the loop with next set re-enters Normal, which puts chopLimit
                        // after this character, so an escaped blank at the end ("\t") survives the
                        // chop.
                        next = true;  // Normal again, from here
                        break;
                    }
                    // "\x" with no hex digit after it is dropped like an unknown escape.
                    if (code == 'x') {
                        escaped = 0;
                        if (i >= to)
                            goto done;
                        if (hexValue(data.at(i)) >= 0) {
                            state = Hex;
                            next = true;
                            break;
                        }
                    } else if (code >= '0' && code <= '7') {
                        escaped = uint(code - '0');
                        state = Octal;
                        next = true;
                        break;
                    } else if (code == '\n' || code == '\r') {
                        if (i < to) {
                            const char after = data.at(i);
                            if ((after == '\n' || after == '\r') && after != code)
                                ++i;
                        }
                    }
                    // any other escaped character is dropped
                    chopLimit = text.size();
                } else if (ch == '"') {
                    ++i;
                    // Any quote marks the current item as quoted, so its trailing blanks are kept;
                    // a closing quote goes to SkipBlanks, which drops blanks between it and what
                    // follows.
                    quoted = true;
                    inQuotes = !inQuotes;
                    if (!inQuotes) {
                        state = SkipBlanks;
                        next = true;
                    }
                } else if (ch == ',' && !inQuotes) {
                    // A comma outside quotes ends an item and makes the value a list: "a , b"
                    // gives "a" and "b", the blank before the comma chopped and the one after it
                    // skipped.
                    if (!quoted)
                        chopTrailingBlanks(text, chopLimit);
                    if (!isList) {
                        isList = true;
                        list.clear();
                    }
                    list.append(text);
                    text.clear();
                    quoted = false;
                    ++i;
                    state = SkipBlanks;
                    next = true;
                } else {
                    // A plain run stops only at a backslash, quote or comma; it is decoded with
                    // the codec (UTF-8 after a byte order mark), else as Latin-1, one character
                    // per byte.
                    int j = i + 1;
                    while (j < to && data.at(j) != '\\' && data.at(j) != '"' && data.at(j) != ',')
                        ++j;
                    if (codec)
                        text += codec->toUnicode(data.constData() + i, j - i);
                    else
                        text += QString::fromLatin1(data.constData() + i, j - i);
                    i = j;
                }
            }
            if (next)
                break;
            if (!quoted)
                chopTrailingBlanks(text, chopLimit);
            goto done;
        }
        case Hex:
        case Octal: {
            const int base = state == Hex ? 16 : 8;
            // Digits are taken while they fit the base, with no limit on their count: "\101" gives
            // 65, the letter "A". The sum is kept as one 16-bit unit.
            while (i < to) {
                const int digit = hexValue(data.at(i));
                if (digit < 0 || digit >= base)
                    break;
                escaped = escaped * uint(base) + uint(digit);
                ++i;
            }
            text += QChar(ushort(escaped));
            if (i >= to)
                goto done;
            state = Normal;
            break;
        }
        }
    }
done:
    // The text after the last comma is the list's last item, even when empty: "a," gives "a" and
    // "".
    if (isList)
        list.append(text);
    return isList;
}

QStringList splitArguments(const QString &text, int open)
{
    // `open` is the index of "("; the part between it and the final ")" is split at single spaces:
    // "@Size(3 4)" has "(" at 5 and gives "3" and "4".
    return text.mid(open + 1, text.size() - open - 2).split(QLatin1Char(' '));
}

QVariant textToVariant(const QString &text)
{
    if (text.startsWith(QLatin1Char('@'))) {
        if (text.endsWith(QLatin1Char(')'))) {
            if (text.startsWith(QLatin1String("@ByteArray("))) {
                // 11 and 12 are the lengths of "@ByteArray(" without and with the closing ")";
                // each character becomes one Latin-1 byte.
                return QVariant(text.mid(11, text.size() - 12).toLatin1());
            } else if (text.startsWith(QLatin1String("@String("))) {
                return QVariant(text.mid(8, text.size() - 9));
            } else if (text.startsWith(QLatin1String("@Variant(")) || text.startsWith(QLatin1String("@DateTime("))) {
                const bool dateTime = text.at(1) == QLatin1Char('D');
                // Everything after the prefix, closing ")" included, goes to the stream, which
                // reads one QVariant. The stream versions match those variantToText writes with.
                QByteArray bytes = text.mid(dateTime ? 10 : 9).toLatin1();
                QDataStream stream(&bytes, QIODevice::ReadOnly);
                stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
                QVariant result;
                // A damaged list can claim billions of elements, which Qt
                // makes room for before it reads one.
                try {
                    stream >> result;
                } catch (const std::bad_alloc &) {
                    return QVariant();
                }
                return result;
            } else if (text.startsWith(QLatin1String("@Rect("))) {
                const QStringList numbers = splitArguments(text, 5);
                // A wrong count of numbers gives no rectangle: the text falls through and stays a
                // plain string, as does any other unknown "@" form. toInt reads a non-number as 0.
                if (numbers.size() == 4)
                    return QVariant(QRect(numbers[0].toInt(), numbers[1].toInt(), numbers[2].toInt(),
                                          numbers[3].toInt()));
            } else if (text.startsWith(QLatin1String("@Size("))) {
                const QStringList numbers = splitArguments(text, 5);
                if (numbers.size() == 2)
                    return QVariant(QSize(numbers[0].toInt(), numbers[1].toInt()));
            } else if (text.startsWith(QLatin1String("@Point("))) {
                const QStringList numbers = splitArguments(text, 6);
                if (numbers.size() == 2)
                    return QVariant(QPoint(numbers[0].toInt(), numbers[1].toInt()));
            } else if (text == QLatin1String("@Invalid()")) {
                return QVariant();
            }
        }
        if (text.startsWith(QLatin1String("@@")))
            return QVariant(text.mid(1));
    }
    return QVariant(text);
}

QVariant listToVariant(const QStringList &list)
{
    QStringList texts = list;
    for (QString &text : texts) {
        if (!text.startsWith(QLatin1Char('@')))
            continue;
        if (text.size() >= 2 && text.at(1) == QLatin1Char('@')) {
            text.remove(0, 1);
            continue;
        }
        // One typed item turns the whole list into a QVariantList, each item read by textToVariant
        // from the unchanged list, so "@@" items are unescaped there too: "@Size(1 2), a" gives a
        // QSize and "a".
        QVariantList values;
        for (const QString &item : list)
            values << textToVariant(item);
        return values;
    }
    return texts;
}

QString variantToText(const QVariant &value)
{
    switch (value.userType()) {
    case QMetaType::UnknownType:
        return QStringLiteral("@Invalid()");
    case QMetaType::QByteArray:
        {
        const QByteArray bytes = value.toByteArray();
        return QLatin1String("@ByteArray(") + QLatin1String(bytes.constData(), bytes.size()) + QLatin1Char(')');
    }
    case QMetaType::QString:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Bool:
    case QMetaType::Double: {
        QString text = value.toString();
        // Text holding a NUL takes the @String form; a leading "@" is doubled so textToVariant
        // won't read it as a type. Numbers and booleans go as their text and read back as strings.
        if (text.contains(QChar::Null))
            return QLatin1String("@String(") + text + QLatin1Char(')');
        if (text.startsWith(QLatin1Char('@')))
            text.prepend(QLatin1Char('@'));
        return text;
    }
    case QMetaType::QRect: {
        const QRect rect = value.toRect();
        return QString::asprintf("@Rect(%d %d %d %d)", rect.x(), rect.y(), rect.width(), rect.height());
    }
    case QMetaType::QSize: {
        const QSize size = value.toSize();
        return QString::asprintf("@Size(%d %d)", size.width(), size.height());
    }
    case QMetaType::QPoint: {
        const QPoint point = value.toPoint();
        return QString::asprintf("@Point(%d %d)", point.x(), point.y());
    }
    default: {
        // Any other type goes through QDataStream, QDateTime with the Qt 5.6 format and the rest
        // with Qt 4.0, as textToVariant reads them; each stream byte becomes one Latin-1
        // character, which escapedText escapes unless it is printable ASCII.
        const bool dateTime = value.userType() == QMetaType::QDateTime;
        QByteArray bytes;
        {
            QDataStream stream(&bytes, QIODevice::WriteOnly);
            stream.setVersion(dateTime ? QDataStream::Qt_5_6 : QDataStream::Qt_4_0);
            stream << value;
        }
        return QLatin1String(dateTime ? "@DateTime(" : "@Variant(") + QLatin1String(bytes.constData(), bytes.size())
               + QLatin1Char(')');
    }
    }
}

void escapedText(const QString &text, QByteArray &out)
{
    const int start = out.size();
    bool needsQuotes = false;
    bool escapeNextIfDigit = false;
    for (const QChar c : text) {
        const ushort ch = c.unicode();
        // These make the whole text quoted: unquoted, a "," would split it into a list and a ";"
        // would end its line.
        if (ch == ';' || ch == ',' || ch == '=')
            needsQuotes = true;
        // A digit right after \x.. or \0 would read as part of that escape.
        if (escapeNextIfDigit && hexValue(char(ch < 0x80 ? ch : 0)) >= 0) {
            // The escape stays in force for later digits too: after "\0", "12" goes out as
            // "\x31\x32". Letters a to f count as digits; non-ASCII characters never do.
            out += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfDigit = false;
        switch (ch) {
        case '\0':
            out += "\\0";
            escapeNextIfDigit = true;
            break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        case '"':
        case '\\':
            out += '\\';
            out += char(ch);
            break;
        default:
            if (ch <= 0x1F || ch >= 0x7F) {
                // Control characters and everything from 0x7F up go out as "\x" with lowercase hex
                // and no padding, which is why a digit after them must be escaped too.
                out += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfDigit = true;
            } else {
                out += char(ch);
            }
        }
    }
    // The check looks at the written bytes, so only a real space at either end calls for quotes; a
    // tab is already "\t". The quotes enclose this text alone, not what `out` held before.
    if (needsQuotes || (start < out.size() && (out.at(start) == ' ' || out.at(out.size() - 1) == ' '))) {
        out.insert(start, '"');
        out += '"';
    }
}

void escapedValue(const QVariant &value, QByteArray &out)
{
    // A one-item QVariantList takes the variantToText path: written as a plain item it would read
    // back as a single value, since only a comma makes a list.
    if (value.userType() == QMetaType::QStringList
        || (value.userType() == QMetaType::QVariantList && value.toList().size() != 1)) {
        const QVariantList items = value.toList();
        if (items.isEmpty()) {
            // QVariant().toStringList() is the empty list.
            out += "@Invalid()";
            return;
        }
        for (int i = 0; i < items.size(); ++i) {
            // Items are joined with ", ", whose blank the reader skips; each item is escaped and
            // quoted on its own, so a comma inside one stays in it.
            if (i != 0)
                out += ", ";
            escapedText(variantToText(items.at(i)), out);
        }
        return;
    }
    escapedText(variantToText(value), out);
}

} // namespace

bool parseIni(const QByteArray &text, IniEntries *entries)
{
    int pos = 0;
    QTextCodec *codec = nullptr;
    // A UTF-8 byte order mark makes unescaped bytes read as UTF-8 and is itself skipped; without
    // one, codec stays null and bytes read as Latin-1.
    if (text.startsWith("\xef\xbb\xbf")) {
        codec = QTextCodec::codecForName("UTF-8");
        pos = 3;
    }
    bool ok = true;
    QString section;  // "group/", or empty for [General]
    int lineStart = 0;
    int lineLength = 0;
    int equalsPos = -1;
    while (readLine(text, pos, lineStart, lineLength, equalsPos)) {
        const char first = text.at(lineStart);
        if (first == '[') {
            const int close = text.indexOf(']', lineStart);
            QByteArray name;
            // A "[" line with no "]" before its end is a format error; the rest of the line is
            // then taken as the name.
            if (close == -1 || close >= lineStart + lineLength) {
                ok = false;
                name = text.mid(lineStart + 1, lineLength - 1);
            } else {
                name = text.mid(lineStart + 1, close - lineStart - 1);
            }
            name = name.trimmed();
            // Any case of "general" selects the keys without a group; "%general" in any case is a
            // group of that name with its case kept, "[%GENERAL]" giving "GENERAL/". Text after
            // "]" is ignored.
            if (qstricmp(name.constData(), "general") == 0) {
                section.clear();
            } else {
                if (qstricmp(name.constData(), "%general") == 0)
                    section = QString::fromLatin1(name.constData() + 1);
                else
                    section = unescapedKey(name, 0, name.size());
                section += QLatin1Char('/');
            }
            continue;
        }
        // A line without "=" adds nothing; unless it starts with ";" it makes the result false,
        // while reading goes on.
        if (equalsPos == -1) {
            if (first != ';')
                ok = false;
            continue;
        }
        int keyEnd = equalsPos;
        // Blanks before "=" are not part of the key; readLine already skipped those at the line's
        // start.
        while (keyEnd > lineStart && (text.at(keyEnd - 1) == ' ' || text.at(keyEnd - 1) == '\t'))
            --keyEnd;
        const QString key = section + unescapedKey(text, lineStart, keyEnd);
        QString value;
        QStringList list;
        // A repeated key keeps its first place and its last value: "a=1" then "a=2" leaves "a" as
        // "2" where it first stood.
        if (unescapedValue(text, equalsPos + 1, lineStart + lineLength, codec, value, list))
            entries->set(key, listToVariant(list));
        else
            entries->set(key, textToVariant(value));
    }
    return ok;
}

QByteArray formatIni(const IniEntries &entries)
{
    // Sections in the order their first keys have, keys in theirs.
    QStringList sections;
    QHash<QString, QStringList> keysOf;
    // Sections go by the text before the first "/" only: "calibrate/1/name" belongs to section
    // "calibrate".
    for (const QString &key : entries.keys()) {
        const int slash = key.indexOf(QLatin1Char('/'));
        const QString section = slash < 0 ? QString() : key.left(slash);
        if (!keysOf.contains(section))
            sections << section;
        keysOf[section] << key;
    }
    QByteArray out;
    for (const QString &section : sections) {
        // A blank line separates sections; none comes before the first.
        if (!out.isEmpty())
            out += '\n';
        QByteArray name;
        escapedKey(section, name);
        // The keys without a group get "[General]" wherever their first key puts that section in
        // the order.
        if (name.isEmpty())
            out += "[General]\n";
        else if (qstricmp(name.constData(), "general") == 0)
            out += "[%" + name + "]\n";  // a group of that name, not the keys without one
        else
            out += '[' + name + "]\n";
        for (const QString &key : keysOf.value(section)) {
            // Keys are written relative to their section, so "calibrate/1/name" goes out as
            // "1\name" under [calibrate].
            escapedKey(section.isEmpty() ? key : key.mid(section.size() + 1), out);
            out += '=';
            // escapedValue escapes every line end, so each entry stays on its one line.
            escapedValue(entries.value(key), out);
            out += '\n';
        }
    }
    return out;
}
