/*
 * Turns dotenv text into bindings and puts them into the process environment. load_dotenv decodes
 * the file and hands the text to parse, where a Reader moves one cursor through it statement by
 * statement; resolve then expands the references, and the results that the environment lacks are
 * set. Inside Reader a ParseFailure means that the statement is malformed, and parse answers it by
 * skipping to the end of the line where the cursor stands. Expansion is finished before the first
 * variable is set, so what is set here never feeds back into it.
 */
#include "core/utils/dotenv.h"

#include "core/utils/logging.h"
#include "pytext/text.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace velarion::dotenv {

namespace {

bool is_newline(QChar c) {
    return c == u'\n' || c == u'\r';
}
bool is_space(QChar c) {
    return pytext::is_space(c.unicode());
}
bool is_blank(QChar c) {
    return is_space(c) && !is_newline(c);
} // whitespace that stays on the line

// Thrown by Reader and caught in parse, so callers of parse only see the line number.
struct ParseFailure {};

class Reader {
public:
    explicit Reader(const QString& text) : s_(text) {}

    bool at_end() const { return pos_ >= s_.size(); }
    QChar peek() const { return at_end() ? QChar() : s_[pos_]; }
    int line() const { return line_; }

    // Moves the cursor by at most `n`, stopping at the end of the text, and keeps line_ in step.
    // CR LF counts once, at its LF; a CR alone counts as a line of its own.
    void advance(qsizetype n) {
        for (qsizetype i = 0; i < n && pos_ < s_.size(); ++i, ++pos_) {
            if (s_[pos_] == u'\n' || (s_[pos_] == u'\r' && (pos_ + 1 >= s_.size() || s_[pos_ + 1] != u'\n')))
                ++line_;
        }
    }

    // Length of the run of characters from the cursor that satisfy `pred`.
    template <typename Pred> qsizetype run(Pred pred, qsizetype from = 0) const {
        // The first `from` characters are passed over untested and left out of the result, so
        // callers add them back when they advance.
        qsizetype n = from;
        while (pos_ + n < s_.size() && pred(s_[pos_ + n]))
            ++n;
        return n - from;
    }

    void skip_blanks() { advance(run(is_blank)); }

    // "export" and at least one blank; otherwise nothing is consumed.
    void skip_export() {
        // The blank is required so that a key such as "exporter" is not cut: there the run after
        // the word is 0 and the cursor stays.
        static const QString word = QStringLiteral("export");
        if (!QStringView(s_).mid(pos_).startsWith(word))
            return;
        const qsizetype blanks = run(is_blank, word.size());
        if (blanks > 0)
            advance(word.size() + blanks);
    }

    // Returns no key when a comment starts here, which lets parse finish the line without a
    // binding. An empty or unclosed quoted key fails, and so does a line that starts with "=".
    std::optional<QString> key() {
        const QChar c = peek();
        if (c == u'#')
            return std::nullopt;
        if (c == u'\'') {
            const qsizetype close = s_.indexOf(u'\'', pos_ + 1);
            if (close < 0 || close == pos_ + 1)
                throw ParseFailure{};
            QString k = s_.mid(pos_ + 1, close - pos_ - 1);
            advance(close + 1 - pos_);
            return k;
        }
        const qsizetype n = run([](QChar ch) { return ch != u'=' && ch != u'#' && !is_space(ch); });
        if (n == 0)
            throw ParseFailure{};
        QString k = s_.mid(pos_, n);
        advance(n);
        return k;
    }

    // A quoted value: the content runs to the first quote that is not escaped by a backslash, or, when
    // every later quote is escaped, to the last of them.
    QString quoted(QChar quote) {
        // The search does not stop at line ends, which is how a value spans lines. In "a\"b" the
        // second quote is remembered but passed over because of its backslash, and the third one
        // closes. In "C:\dir\" the only later quote follows a backslash, so it is still taken as
        // the end and the content is C:\dir\. Escapes stay undecoded here.
        qsizetype close = -1;
        for (qsizetype i = pos_ + 1; i < s_.size(); ++i) {
            if (s_[i] != quote)
                continue;
            close = i;
            if (i == pos_ + 1 || s_[i - 1] != u'\\')
                break;
        }
        if (close < 0)
            throw ParseFailure{};
        QString content = s_.mid(pos_ + 1, close - pos_ - 1);
        advance(close + 1 - pos_);
        return content;
    }

    // Takes the rest of the line but leaves the line break for end_of_line. The flag carries what
    // the cursor no longer shows: after "KEY= #x" the value is empty, while "KEY=#x" gives "#x".
    QString unquoted(bool preceded_by_blank) {
        const qsizetype n = run([](QChar ch) { return !is_newline(ch); });
        QString part = s_.mid(pos_, n);
        advance(n);
        if (preceded_by_blank && part.startsWith(u'#'))
            return {};
        // An inline comment starts at a '#' after whitespace; the whitespace goes with it.
        for (qsizetype i = 1; i < part.size(); ++i) {
            if (part[i] == u'#' && is_space(part[i - 1])) {
                // For "a  # note" the "#" is at 3, start moves back from 2 to 1, and "a" remains.
                qsizetype start = i - 1;
                while (start > 0 && is_space(part[start - 1]))
                    --start;
                part.truncate(start);
                break;
            }
        }
        return pytext::rstrip(part);
    }

    void skip_comment() {
        // Consumes nothing unless a "#" follows the blanks. With "  # hi", blanks is 2, the run
        // from there is 4, and the cursor moves 6.
        const qsizetype blanks = run(is_blank);
        if (pos_ + blanks < s_.size() && s_[pos_ + blanks] == u'#')
            advance(blanks + run([](QChar ch) { return !is_newline(ch); }, blanks));
    }

    // Anything but blanks before the line break makes the whole statement fail, as in KEY="a" b.
    void end_of_line() {
        skip_blanks();
        if (at_end())
            return;
        if (s_[pos_] == u'\r' && pos_ + 1 < s_.size() && s_[pos_ + 1] == u'\n')
            advance(2);
        else if (is_newline(s_[pos_]))
            advance(1);
        else
            throw ParseFailure{};
    }

    // Of a CR LF only the CR is taken here; the LF falls to the next skip_whitespace, which also
    // counts the line.
    void skip_rest_of_line() {
        advance(run([](QChar ch) { return !is_newline(ch); }));
        if (!at_end())
            advance(1);
    }

    void skip_whitespace() { advance(run(is_space)); }

private:
    // Held by reference, so the text must outlive the Reader; parse keeps it in a local for that.
    const QString& s_;
    qsizetype pos_ = 0;
    int line_ = 1;
};

// One pass from left to right, so an escaped backslash followed by "n" gives a backslash and an
// "n", not a line feed. A backslash before a character outside `escapable`, or at the very end, is
// kept as it is.
QString decode_escapes(const QString& s, QStringView escapable) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (s[i] == u'\\' && i + 1 < s.size() && escapable.contains(s[i + 1])) {
            const QChar c = s[++i];
            switch (c.unicode()) {
            case 'a':
                out += QChar(0x07);
                break;
            case 'b':
                out += QChar(0x08);
                break;
            case 'f':
                out += QChar(0x0c);
                break;
            case 'n':
                out += u'\n';
                break;
            case 'r':
                out += u'\r';
                break;
            case 't':
                out += u'\t';
                break;
            case 'v':
                out += QChar(0x0b);
                break;
            default:
                out += c;
                break;
            }
        } else {
            out += s[i];
        }
    }
    return out;
}

// "KEY=" gives an empty text, not a missing value; the missing value is kept for a key without "="
// and is decided in parse.
std::optional<QString> value(Reader& r, bool preceded_by_blank) {
    const QChar c = r.peek();
    if (c == u'\'')
        return decode_escapes(r.quoted(c), u"\\'");
    if (c == u'"')
        return decode_escapes(r.quoted(c), u"\\'\"abfnrtv");
    if (r.at_end() || is_newline(c))
        return QString();
    return r.unquoted(preceded_by_blank);
}

// ${NAME} or ${NAME:-default} at `at`; returns the end of the reference or -1 when there is none.
qsizetype reference_at(const QString& v, qsizetype at, QString* name, std::optional<QString>* fallback) {
    // In "x${HOST:-db}y" with `at` 1, the scan stops at the ":" at 7, the name is "HOST", the
    // default runs from 9 to the "}" at 11, and 12 is returned. The default ends at the first "}",
    // so references do not nest. A ":" without "-" after it is no reference.
    if (!QStringView(v).mid(at).startsWith(u"${"))
        return -1;
    qsizetype i = at + 2;
    while (i < v.size() && v[i] != u'}' && v[i] != u':')
        ++i;
    if (i >= v.size())
        return -1;
    *name = v.mid(at + 2, i - at - 2);
    if (v[i] == u'}') {
        fallback->reset();
        return i + 1;
    }
    if (i + 1 >= v.size() || v[i + 1] != u'-')
        return -1;
    const qsizetype close = v.indexOf(u'}', i + 2);
    if (close < 0)
        return -1;
    *fallback = v.mid(i + 2, close - i - 2);
    return close + 1;
}

} // namespace

QList<Binding> parse(const QString& input, QList<int>* bad_lines) {
    // A leading byte-order mark is dropped so that it cannot become part of the first key.
    const QString text = input.startsWith(QChar(0xfeff)) ? input.mid(1) : input;
    Reader r(text);
    QList<Binding> bindings;
    while (!r.at_end()) {
        r.skip_whitespace();
        if (r.at_end())
            break;
        // Taken before the statement is read, so a failure after a value of several lines is
        // reported at the line where the statement began.
        const int line = r.line();
        try {
            r.skip_export();
            const std::optional<QString> key = r.key();
            r.skip_blanks();
            std::optional<QString> v;
            if (r.peek() == u'=') {
                r.advance(1);
                const bool blank = is_blank(r.peek());
                r.skip_blanks();
                v = value(r, blank);
            }
            r.skip_comment();
            r.end_of_line();
            // Appending comes last: a statement that fails at its end leaves no binding.
            if (key)
                bindings.append({*key, v});
        } catch (const ParseFailure&) {
            r.skip_rest_of_line();
            if (bad_lines)
                bad_lines->append(line);
        }
    }
    return bindings;
}

QList<Binding> resolve(const QList<Binding>& bindings, const Lookup& outer) {
    QList<Binding> resolved;
    // Maps a key to its index in `resolved`, which holds one entry per key.
    QHash<QString, qsizetype> position;
    for (const Binding& b : bindings) {
        std::optional<QString> result;
        if (b.value) {
            const QString& v = *b.value;
            QString out;
            for (qsizetype i = 0; i < v.size();) {
                QString name;
                std::optional<QString> fallback;
                // Where no reference starts, just the one character is copied, so a lone "$" stays
                // in the value. Inserted text is not scanned again, because i moves on in the
                // source value.
                const qsizetype end = v[i] == u'$' ? reference_at(v, i, &name, &fallback) : -1;
                if (end < 0) {
                    out += v[i++];
                    continue;
                }
                // With A=1 followed by A=${A}2, and A unknown to `outer`, the second value becomes
                // "12", since the old entry is replaced only after expansion. An earlier key
                // without a value gives the empty text here, even if the reference has a default.
                if (std::optional<QString> from_env = outer(name))
                    out += *from_env;
                else if (auto it = position.find(name); it != position.end())
                    out += resolved[*it].value.value_or(QString());
                else
                    out += fallback.value_or(QString());
                i = end;
            }
            result = out;
        }
        if (auto it = position.find(b.key); it != position.end()) {
            resolved[*it].value = result; // a repeated key keeps its first place and takes the last value
        } else {
            position.insert(b.key, resolved.size());
            resolved.append({b.key, result});
        }
    }
    return resolved;
}

std::optional<QString> process_env(const QString& name) {
    const QByteArray key = name.toLocal8Bit();
    // A variable that is set but empty counts as set, so a reference to it does not fall back to
    // its default.
    if (!qEnvironmentVariableIsSet(key.constData()))
        return std::nullopt;
    return qEnvironmentVariable(key.constData());
}

bool load_dotenv(const QString& path) {
    logging::Logger& log = logging::get_logger(QStringLiteral("velarion.dotenv"));
    if (!QFileInfo(path).isFile())
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        log.warning(QStringLiteral("Impossibile leggere %1: %2").arg(path, file.errorString()));
        return false;
    }
    // Without state between calls, a sequence cut off at the end of the file is an error instead
    // of being held for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The conversion to QString is what runs the decoder; hasError() means something only after
    // it.
    const QString text = decoder.decode(file.readAll());
    if (decoder.hasError()) {
        log.warning(QStringLiteral("%1 non è un testo UTF-8: ignorato").arg(path));
        return false;
    }
    QList<int> bad_lines;
    const QList<Binding> bindings = resolve(parse(text, &bad_lines), process_env);
    for (int line : bad_lines)
        log.warning(QStringLiteral("Istruzione non interpretabile alla riga %1 di %2").arg(line).arg(path));
    for (const Binding& b : bindings) {
        if (!b.value)
            continue;
        const QByteArray key = b.key.toLocal8Bit();
        if (!qEnvironmentVariableIsSet(key.constData()))
            qputenv(key.constData(), b.value->toUtf8());
    }
    // True even if every variable was already set and nothing changed.
    return !bindings.isEmpty();
}

} // namespace velarion::dotenv
