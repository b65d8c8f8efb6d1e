/*
 * Turns Python regular expressions into PCRE2 ones and runs them through QRegularExpression with
 * Python's results in mind. Pattern::compile first rewrites the source with translate, then tries
 * it as one expression. Only if that fails, and the caller needs no more than match(), is a long
 * top-level alternation cut into chunks that are compiled separately. match() therefore tries
 * every part, while search() and finditer() read just the first. Errors in the pattern surface as
 * PatternError during compile, not while matching.
 */
#include "pyregex.h"

#include <QRegularExpressionMatch>

namespace nlp::pyre {

namespace {

// str.isspace() as class members, so that \s and \S mean what they mean in Python.
const QLatin1String kSpaceMembers("\\t\\n\\x0b\\x0c\\r\\x1c-\\x1f\\x20\\x85\\xa0\\x{1680}\\x{2000}-\\x{200a}"
                                  "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}");

// Patterns longer than this are split into several expressions when only match() is needed; PCRE2's
// compiled-pattern limit (64 KiB with the usual link size) is otherwise reached by long word lists.
constexpr qsizetype kChunkSource = 96 * 1024;

// The position counts in the Python pattern, unlike the offset reported by compiled, which counts
// in the translated text with its "(*LF)" prefix.
[[noreturn]] void fail(const QString& what, qsizetype pos) {
    throw PatternError(QStringLiteral("%1 at position %2").arg(what).arg(pos).toStdString());
}

// Returns -1 for anything but an ASCII hex digit, which hex_escape turns into an error.
int hex_value(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads `n` hex digits after position `i` (the escape letter) and appends "\x{…}".
void hex_escape(const QString& p, qsizetype& i, int n, QString& out) {
    // The last digit sits at i + n, so that index must still be inside the pattern.
    if (i + n >= p.size())
        fail(QStringLiteral("incomplete escape \\%1").arg(p[i]), i);
    char32_t cp = 0;
    for (int k = 1; k <= n; ++k) {
        const int v = hex_value(p[i + k]);
        if (v < 0)
            fail(QStringLiteral("incomplete escape \\%1").arg(p[i]), i);
        cp = cp * 16 + char32_t(v);
    }
    // Eight digits can exceed the last Unicode code point, 10FFFF, while four or two cannot.
    if (cp > 0x10FFFF)
        fail(QStringLiteral("bad escape \\%1").arg(p[i]), i);
    static const char16_t digits[] = u"0123456789abcdef";
    // Exactly enough for the longest case: three characters of opening, eight digits and the
    // closing brace.
    char16_t buf[12];
    int len = 0;
    buf[len++] = u'\\';
    buf[len++] = u'x';
    buf[len++] = u'{';
    for (int shift = (n - 1) * 4; shift >= 0; shift -= 4)
        buf[len++] = digits[(cp >> shift) & 0xF];
    buf[len++] = u'}';
    out.append(reinterpret_cast<const QChar*>(buf), len);
    // Leaves i on the last digit; the caller's loop then steps past it.
    i += n;
}

// Includes '-', so that a run such as "i-s" is scanned as one piece.
bool is_flag_letter(QChar c) {
    return c == u'a' || c == u'i' || c == u'L' || c == u'm' || c == u's' || c == u'u' || c == u'x' ||
           c == u'-';
}

// With this option \w, \d and \b go by Unicode properties, as they do for Python's str patterns.
// The result may be invalid; callers check.
QRegularExpression make_regex(const QString& pcre) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    QRegularExpression re(pcre, options);
    return re;
}

// Splits `pcre` (after its leading option settings) at top-level '|'.
bool split_alternation(const QString& pcre, QString& head, QStringList& alternatives) {
    // Works on translated text. For "(*LF)(?i)a|b(c|d)" the head is "(*LF)(?i)" and the
    // alternatives are "a" and "b(c|d)": the inner '|' is at depth 1 and does not split.
    qsizetype i = 0;
    // Leading "(*LF)" and "(?flags)" groups apply to every alternative.
    while (i < pcre.size()) {
        if (pcre.mid(i, 5) == QLatin1String("(*LF)")) {
            i += 5;
            continue;
        }
        if (pcre.mid(i, 2) == QLatin1String("(?")) {
            qsizetype j = i + 2;
            while (j < pcre.size() && is_flag_letter(pcre[j]))
                ++j;
            // Only a flag group closed at once by ')' belongs to the head; "(?i:" opens a group
            // that covers just its own contents.
            if (j > i + 2 && j < pcre.size() && pcre[j] == u')') {
                i = j + 1;
                continue;
            }
        }
        break;
    }
    head = pcre.left(i);
    int depth = 0;
    bool in_class = false;
    qsizetype start = i;
    for (; i < pcre.size(); ++i) {
        const QChar c = pcre[i];
        if (c == u'\\') {
            // Skips the escaped character, so \|, \( and \[ count as literals.
            ++i;
            continue;
        }
        if (in_class) {
            if (c == u']')
                in_class = false;
            continue;
        }
        if (c == u'[') {
            in_class = true;
            // A ']' right after '[' or '[^' is a member and does not close the class, so it is
            // stepped over here.
            if (i + 1 < pcre.size() && pcre[i + 1] == u'^')
                ++i;
            if (i + 1 < pcre.size() && pcre[i + 1] == u']')
                ++i;
        } else if (c == u'(') {
            ++depth;
        } else if (c == u')') {
            --depth;
        } else if (c == u'|' && depth == 0) {
            alternatives.append(pcre.mid(start, i - start));
            start = i + 1;
        }
    }
    alternatives.append(pcre.mid(start));
    // False when brackets do not balance or there is nothing to split, even though the output
    // arguments have been filled by then.
    return depth == 0 && !in_class && alternatives.size() > 1;
}

QRegularExpression compiled(const QString& pcre) {
    QRegularExpression re = make_regex(pcre);
    if (!re.isValid())
        throw PatternError(QStringLiteral("cannot compile the pattern: %1 at offset %2")
                               .arg(re.errorString())
                               .arg(re.patternErrorOffset())
                               .toStdString());
    // Does the compiling work now, at load, instead of on the first matches.
    re.optimize();
    return re;
}

// Compiles the alternatives as one expression, or in halves when that is still too large.
void compile_chunk(const QString& head, const QStringList& alternatives,
                   std::vector<QRegularExpression>& out) {
    // Every chunk gets the head again, because its newline setting and flags would otherwise hold
    // for the first chunk only.
    QRegularExpression re = make_regex(head + alternatives.join(QLatin1Char('|')));
    if (re.isValid()) {
        re.optimize();
        out.push_back(std::move(re));
        return;
    }
    // Ends the recursion: a single alternative cannot be halved, so its failure is a real error.
    if (alternatives.size() == 1) {
        out.push_back(compiled(head + alternatives.front())); // throws with PCRE2's message
        return;
    }
    // The halves are appended in order, so parts keep the sequence of the alternatives.
    const qsizetype half = alternatives.size() / 2;
    compile_chunk(head, alternatives.mid(0, half), out);
    compile_chunk(head, alternatives.mid(half), out);
}

} // namespace

QString translate(const QString& p) {
    QString out;
    out.reserve(p.size() + 16);
    // Makes '.', '^' and '$' treat only \n as a line end, as Python does. PCRE2 accepts this
    // setting only at the very start of a pattern.
    out += QLatin1String("(*LF)");
    bool in_class = false;
    qsizetype class_start = -1; // index in `p` just after the '[' (and '^')
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar c = p[i];
        if (c == u'\\') {
            if (i + 1 >= p.size())
                fail(QStringLiteral("bad escape (end of pattern)"), i);
            ++i;
            const QChar e = p[i];
            switch (e.unicode()) {
            case u'u':
                hex_escape(p, i, 4, out);
                break;
            case u'U':
                hex_escape(p, i, 8, out);
                break;
            case u'x':
                hex_escape(p, i, 2, out);
                break;
            case u'N':
                fail(QStringLiteral("named character escapes are not supported"), i);
            case u'Z':
                // Python's \Z matches only at the very end, which is \z in PCRE2; PCRE2's own \Z
                // would also match before a final newline.
                out += in_class ? QStringLiteral("Z") : QStringLiteral("\\z");
                break;
            case u's':
                // Inside a class the members are added to those already there; outside, they need
                // brackets of their own.
                if (in_class)
                    out += kSpaceMembers;
                else
                    out += QLatin1Char('[') + kSpaceMembers + QLatin1Char(']');
                break;
            case u'S':
                if (in_class)
                    out += QLatin1String("\\S");
                else
                    out += QLatin1String("[^") + kSpaceMembers + QLatin1Char(']');
                break;
            default:
                out += QLatin1Char('\\');
                out += e;
                break;
            }
            continue;
        }
        if (in_class) {
            // The index test keeps the first ']' of "[]a]" as a member; the second one closes the
            // class.
            if (c == u']' && i != class_start) {
                in_class = false;
                out += c;
            } else if (c == u'[') {
                // Escaped because PCRE2 would read "[:alpha:]" inside a class as a POSIX class,
                // where Python sees plain characters.
                out += QLatin1String("\\[");
            } else {
                out += c;
            }
            continue;
        }
        if (c == u'[') {
            in_class = true;
            out += c;
            if (i + 1 < p.size() && p[i + 1] == u'^') {
                out += u'^';
                ++i;
            }
            class_start = i + 1; // a ']' here is a literal member
            continue;
        }
        if (c == u'(' && i + 1 < p.size() && p[i + 1] == u'?') {
            // Inline flags: PCRE2 has no u (Unicode is always on here), L or a.
            qsizetype j = i + 2;
            QString kept;
            while (j < p.size() && is_flag_letter(p[j])) {
                if (p[j] != u'u' && p[j] != u'L' && p[j] != u'a')
                    kept += p[j];
                ++j;
            }
            // Anything else after "(?", such as "(?:" or a lookahead, falls through and is copied
            // unchanged.
            if (j > i + 2 && j < p.size() && (p[j] == u')' || p[j] == u':')) {
                if (p[j] == u')') {
                    // A group whose flags were all dropped disappears: "(?u)" yields nothing,
                    // while "(?iu)" becomes "(?i)".
                    if (!kept.isEmpty() && kept != QLatin1String("-"))
                        out += QLatin1String("(?") + kept + QLatin1Char(')');
                } else {
                    // Here the group must stay even without flags, since its ')' is still to come:
                    // "(?u:" becomes "(?:".
                    out += QLatin1String("(?") + (kept == QLatin1String("-") ? QString() : kept) +
                           QLatin1Char(':');
                }
                i = j;
                continue;
            }
            out += c;
            continue;
        }
        if (c == u'{' && i + 1 < p.size() && p[i + 1] == u',') {
            // "{,n}" and "{,}" are quantifiers in Python ({0,n}, {0,}) and literals in PCRE2.
            qsizetype j = i + 2;
            while (j < p.size() && p[j] >= u'0' && p[j] <= u'9')
                ++j;
            if (j < p.size() && p[j] == u'}') {
                // Only the comma is skipped; the digits and brace are copied by later rounds, so
                // "{,3}" comes out as "{0,3}".
                out += QLatin1String("{0,");
                i += 1;
                continue;
            }
        }
        out += c;
    }
    if (in_class)
        fail(QStringLiteral("unterminated character set"), class_start);
    return out;
}

Pattern Pattern::compile(const QString& python_pattern, Use use) {
    const QString pcre = translate(python_pattern);
    Pattern pattern;
    QRegularExpression whole = make_regex(pcre);
    if (whole.isValid()) {
        whole.optimize();
        pattern.parts_.push_back(std::move(whole));
        return pattern;
    }
    QString head;
    QStringList alternatives;
    // Splitting suits only match(), which asks whether any alternative fits, not which or where.
    // In all other cases compiled sees the text that has just failed and throws, so the code below
    // runs only after a successful split.
    if (use != Use::Match || pcre.size() <= kChunkSource || !split_alternation(pcre, head, alternatives))
        pattern.parts_.push_back(compiled(pcre)); // throws with PCRE2's message
    QStringList chunk;
    qsizetype chunk_size = 0;
    for (const QString& alt : alternatives) {
        // Starts a new chunk before the limit of 98304 is passed: with alternatives of 50000
        // characters, 50001 + 50000 is too much, so each gets its own. A single longer one still
        // forms a chunk.
        if (!chunk.isEmpty() && chunk_size + alt.size() > kChunkSource) {
            compile_chunk(head, chunk, pattern.parts_);
            chunk.clear();
            chunk_size = 0;
        }
        chunk.append(alt);
        chunk_size += alt.size() + 1;
    }
    if (!chunk.isEmpty())
        compile_chunk(head, chunk, pattern.parts_);
    return pattern;
}

// Looks at the first part alone, so it covers the whole pattern only if compile did not split it,
// which holds for every use but Use::Match.
std::optional<Span> Pattern::search(QStringView s) const {
    const QRegularExpressionMatch m = parts_.front().match(s);
    if (!m.hasMatch())
        return std::nullopt;
    return Span{m.capturedStart(), m.capturedEnd()};
}

// Like Python's re.match, the match must begin at the start of s but may end before its end.
bool Pattern::match(QStringView s) const {
    for (const QRegularExpression& re : parts_) {
        if (re.match(s, 0, QRegularExpression::NormalMatch, QRegularExpression::AnchorAtOffsetMatchOption)
                .hasMatch())
            return true;
    }
    return false;
}

// Spans come in text order without overlap. Like search, this needs a pattern held in one part.
std::vector<Span> Pattern::finditer(QStringView s) const {
    std::vector<Span> out;
    QRegularExpressionMatchIterator it = parts_.front().globalMatch(s);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.push_back(Span{m.capturedStart(), m.capturedEnd()});
    }
    return out;
}

} // namespace nlp::pyre
