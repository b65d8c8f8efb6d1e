/*
 * Turns Python regular expressions into PCRE2 text and runs that text on UTF-16 subjects through
 * QRegularExpression. A single left-to-right pass rewrites the pattern, and everything after it,
 * from splitting at top-level '|' to measuring widths, reads the rewritten text and relies on its
 * normal forms, such as "{0,n}" for "{,n}" and an escaped '[' inside a class. Plain patterns are
 * compiled whole, and only a match-only pattern that PCRE2 rejects and that is long enough is cut
 * into several expressions. The width measurement tells how far back from the end of a subject a
 * "$" alternative can start. That lets the end-anchored search skip most of a long subject.
 */
#include "pytext/re.h"

#include <QRegularExpressionMatch>

namespace pytext::re {

namespace {

// str.isspace() as class members, so that \s and \S mean what they mean in Python.
const QLatin1String kSpaceMembers("\\t\\n\\x0b\\x0c\\r\\x1c-\\x1f\\x20\\x85\\xa0\\x{1680}\\x{2000}-\\x{200a}"
                                  "\\x{2028}\\x{2029}\\x{202f}\\x{205f}\\x{3000}");

// Patterns longer than this are split into several expressions when only match() is needed; PCRE2's
// compiled-pattern limit (64 KiB with the usual link size) is otherwise reached by long word lists.
constexpr qsizetype kChunkSource = 96 * 1024;

// Added, with case ignored, beside every I or i: Python folds the dotted capital and the dotless small i
// onto them, PCRE2 does not.
const QLatin1String kDottedAndDotlessI("\\x{130}\\x{131}");

// Both bounds are inclusive, and the two letters are tested apart because a range may hold just
// one of them: A to Z holds I, a to z holds i, and J to h holds neither.
bool covers_i(char32_t lo, char32_t hi) {
    return (lo <= U'I' && U'I' <= hi) || (lo <= U'i' && U'i' <= hi);
}

// The position is an index into the Python pattern in UTF-16 units, unlike the offset reported by
// compiled(), which counts in the translated text.
[[noreturn]] void fail(const QString& what, qsizetype pos) {
    throw PatternError(QStringLiteral("%1 at position %2").arg(what).arg(pos).toStdString());
}

// Gives -1 for anything but an ASCII hex digit, which hex_escape turns into a PatternError.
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

// Reads `n` hex digits after position `i` (the escape letter), appends "\x{…}" and gives the code point.
char32_t hex_escape(const QString& p, qsizetype& i, int n, QString& out) {
    // The digits occupy i + 1 to i + n, so index i + n itself must lie inside the pattern.
    if (i + n >= p.size())
        fail(QStringLiteral("incomplete escape \\%1").arg(p[i]), i);
    char32_t cp = 0;
    for (int k = 1; k <= n; ++k) {
        const int v = hex_value(p[i + k]);
        if (v < 0)
            fail(QStringLiteral("incomplete escape \\%1").arg(p[i]), i);
        cp = cp * 16 + char32_t(v);
    }
    // Eight digits fit in 32 bits, so the sum cannot wrap. Only the eight-digit form can go beyond
    // the last Unicode code point.
    if (cp > 0x10FFFF)
        fail(QStringLiteral("bad escape \\%1").arg(p[i]), i);
    static const char16_t digits[] = u"0123456789abcdef";
    // Twelve units are exactly enough for the longest result: three for the opening, eight digits
    // and the closing brace.
    char16_t buf[12];
    int len = 0;
    buf[len++] = u'\\';
    buf[len++] = u'x';
    buf[len++] = u'{';
    for (int shift = (n - 1) * 4; shift >= 0; shift -= 4)
        buf[len++] = digits[(cp >> shift) & 0xF];
    buf[len++] = u'}';
    out.append(reinterpret_cast<const QChar*>(buf), len);
    // Leaves i on the last digit, because the loop in translate() advances past it.
    i += n;
    return cp;
}

bool is_flag_letter(QChar c) {
    return c == u'a' || c == u'i' || c == u'L' || c == u'm' || c == u's' || c == u'u' || c == u'x' ||
           c == u'-';
}

// Sets the same options for every expression that matches subjects. Case folding and multi-line
// mode can therefore come only from flags written in the pattern. The result may be invalid, so
// callers test isValid() before using it.
QRegularExpression make_regex(const QString& pcre) {
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    QRegularExpression re(pcre, options);
    return re;
}

// Splits `pcre` (after its leading option settings) at top-level '|'.
bool split_alternation(const QString& pcre, QString& head, QStringList& alternatives) {
    qsizetype i = 0;
    // Leading "(*LF)" and "(?flags)" groups apply to every alternative.
    while (i < pcre.size()) {
        // Each turn removes one leading setting, so "(*LF)(?i)(?m)a|b" leaves "a|b" to be split.
        if (pcre.mid(i, 5) == QLatin1String("(*LF)")) {
            i += 5;
            continue;
        }
        if (pcre.mid(i, 2) == QLatin1String("(?")) {
            qsizetype j = i + 2;
            while (j < pcre.size() && is_flag_letter(pcre[j]))
                ++j;
            // Only a flag group closed at once by ')' belongs to the head. "(?i:" opens a group
            // around part of the text and "(?:" has no flags, so both stay in the first
            // alternative.
            if (j > i + 2 && j < pcre.size() && pcre[j] == u')') {
                i = j + 1;
                continue;
            }
        }
        break;
    }
    // The head is put back in front of each regrouped expression. Without it, "(?i)a|b" would lose
    // its flag in the pieces.
    head = pcre.left(i);
    int depth = 0;
    bool in_class = false;
    qsizetype start = i;
    for (; i < pcre.size(); ++i) {
        const QChar c = pcre[i];
        // Skips the escaped character too, so that "\|", "\(" and "\[" do not count as structure.
        if (c == u'\\') {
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
            // A ']' straight after '[' or "[^" is a member and not the end, so it is stepped over
            // here. Otherwise "[]|]" would be cut at the '|' inside the class.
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
    // A single alternative also gives false, although it is stored in the list. Callers that can
    // work with one alternative check the list's size as well.
    return depth == 0 && !in_class && alternatives.size() > 1;
}

QRegularExpression compiled(const QString& pcre) {
    QRegularExpression re = make_regex(pcre);
    if (!re.isValid())
        throw PatternError(QStringLiteral("cannot compile the pattern: %1 at offset %2")
                               .arg(re.errorString())
                               .arg(re.patternErrorOffset())
                               .toStdString());
    // QRegularExpression compiles lazily. This does the work now, JIT included where it is
    // available, instead of during the first match.
    re.optimize();
    return re;
}

// Compiles the alternatives as one expression, or in halves when that is still too large.
void compile_chunk(const QString& head, const QStringList& alternatives,
                   std::vector<QRegularExpression>& out) {
    // Adding the head to the joined text gives each piece the newline setting and flags of the
    // whole pattern.
    QRegularExpression re = make_regex(head + alternatives.join(QLatin1Char('|')));
    if (re.isValid()) {
        re.optimize();
        out.push_back(std::move(re));
        return;
    }
    // One alternative cannot be halved any further. The expression has just proved invalid, so
    // compiled() throws here and supplies the error text.
    if (alternatives.size() == 1) {
        out.push_back(compiled(head + alternatives.front())); // throws with PCRE2's message
        return;
    }
    // With at least two alternatives both halves are non-empty, so the recursion ends. Five
    // alternatives are tried as two and three, and the order is kept.
    const qsizetype half = alternatives.size() / 2;
    compile_chunk(head, alternatives.mid(0, half), out);
    compile_chunk(head, alternatives.mid(half), out);
}

} // namespace

// One pass with i as the read position. Each branch appends its PCRE2 form, leaves i on the last
// unit it used and lets the loop step on. Whatever needs no change is copied unit by unit, which
// also carries surrogate pairs over intact.
QString translate(const QString& p, const TranslateOptions& options) {
    QString out;
    out.reserve(p.size() + 16);
    if (options.lf_newline)
        out += QLatin1String("(*LF)");
    bool in_class = false;
    qsizetype class_start = -1; // index in `p` just after the '[' (and '^')
    // The members seen in the current class, for the case-ignoring I forms: whether I or i is one, the
    // previous member when it was a single character, and whether a '-' made it a range's start.
    bool class_has_i = false;
    char32_t previous = 0;
    bool previous_single = false;
    bool range_open = false;
    // Records one class member, or closes the range that a '-' opened. For "[A-Z]", A becomes
    // previous, '-' opens the range and Z closes it, and covers_i(A, Z) sets class_has_i.
    const auto member = [&](char32_t c, bool single) {
        if (range_open) {
            range_open = false;
            if (single && covers_i(previous, c))
                class_has_i = true;
            // The end of a range cannot start another one, so a '-' straight after "a-z" counts as
            // an ordinary member.
            previous_single = false;
            return;
        }
        if (single && (c == U'I' || c == U'i'))
            class_has_i = true;
        previous = c;
        previous_single = single;
    };
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar c = p[i];
        // An escape is consumed as a pair before the structural tests below, so "\]" does not
        // close a class and "\(" opens no group.
        if (c == u'\\') {
            if (i + 1 >= p.size())
                fail(QStringLiteral("bad escape (end of pattern)"), i);
            ++i;
            const QChar e = p[i];
            char32_t single = 0;
            bool is_single = false;
            switch (e.unicode()) {
            case u'u':
                single = hex_escape(p, i, 4, out);
                is_single = true;
                break;
            case u'U':
                single = hex_escape(p, i, 8, out);
                is_single = true;
                break;
            case u'x':
                single = hex_escape(p, i, 2, out);
                is_single = true;
                break;
            case u'N':
                fail(QStringLiteral("named character escapes are not supported"), i);
            case u'Z':
                // PCRE2's own \Z also matches before a final newline. Python's matches only at the
                // very end, which PCRE2 writes as \z.
                out += in_class ? QStringLiteral("Z") : QStringLiteral("\\z");
                break;
            case u's':
                // Inside a class the members are added to those already there. Outside, they need
                // brackets of their own to stand for one character.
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
                if (!e.isLetterOrNumber()) {
                    single = e.unicode();
                    is_single = true;
                }
                break;
            }
            if (in_class)
                member(single, is_single);
            continue;
        }
        if (in_class) {
            if (c == u']' && i != class_start) {
                in_class = false;
                if (options.ignore_case && class_has_i)
                    out += kDottedAndDotlessI;
                out += c;
            } else if (c == u'-' && previous_single && !range_open && i + 1 < p.size() && p[i + 1] != u']') {
                // Reached only when a single character precedes the '-' and the class does not end
                // right after it. In "[-a]" and "[a-]" the '-' falls through to the last branch
                // and is stored as a plain member.
                range_open = true;
                out += c;
            } else if (c == u'[') {
                // PCRE2 could read an unescaped '[' here as the start of a POSIX class such as
                // "[:alpha:]". The escape also lets WidthReader treat a bare '[' in a class as
                // something it does not measure.
                out += QLatin1String("\\[");
                member(c.unicode(), true);
            } else {
                out += c;
                member(c.unicode(), true);
            }
            continue;
        }
        if (c == u'[') {
            in_class = true;
            class_has_i = false;
            previous_single = false;
            range_open = false;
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
                // Drops the letters PCRE2 lacks and keeps the rest: "(?iu)" becomes "(?i)", "(?u)"
                // disappears altogether, and "(?u:ab)" becomes "(?:ab)" because its group must
                // stay.
                if (p[j] != u'u' && p[j] != u'L' && p[j] != u'a')
                    kept += p[j];
                ++j;
            }
            if (j > i + 2 && j < p.size() && (p[j] == u')' || p[j] == u':')) {
                if (p[j] == u')') {
                    if (!kept.isEmpty() && kept != QLatin1String("-"))
                        out += QLatin1String("(?") + kept + QLatin1Char(')');
                } else {
                    out += QLatin1String("(?") + (kept == QLatin1String("-") ? QString() : kept) +
                           QLatin1Char(':');
                }
                // The loop's step then moves past the ')' or ':' just handled.
                i = j;
                continue;
            }
            // Other group syntax is copied as it is: a group's name, a reference by name and a comment
            // hold no literals.
            const QStringView rest = QStringView(p).sliced(i + 2);
            qsizetype end = -1;
            if (rest.startsWith(QLatin1String("P<")) ||
                (rest.startsWith(u'<') && !rest.startsWith(QLatin1String("<=")) &&
                 !rest.startsWith(QLatin1String("<!"))))
                end = p.indexOf(u'>', i + 2);
            else if (rest.startsWith(QLatin1String("P=")) || rest.startsWith(u'#'))
                end = p.indexOf(u')', i + 2);
            // Copying the stretch in one go keeps the case-ignoring step below from rewriting an i
            // in a group name such as "(?P<id>". With no such stretch, or with its closing
            // character absent, only the '(' is copied and the rest goes through the loop.
            if (end >= 0) {
                out += QStringView(p).sliced(i, end + 1 - i);
                i = end;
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
                // For "{,3}" this writes "{0,", and i moves onto the comma. The loop then copies
                // "3}", which completes "{0,3}".
                out += QLatin1String("{0,");
                i += 1;
                continue;
            }
        }
        if (options.ignore_case && (c == u'I' || c == u'i')) {
            out += QLatin1String("[Ii") + kDottedAndDotlessI + QLatin1Char(']');
            continue;
        }
        out += c;
    }
    if (in_class)
        fail(QStringLiteral("unterminated character set"), class_start);
    return out;
}

// Tries the whole pattern first, so an expression PCRE2 accepts is never split, however long it
// is.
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
    // The tests run from cheap to costly, and the split is attempted only for a long match-only
    // pattern. In the other cases compiled() throws, because the same text has just failed, so the
    // loop below runs only after a successful split.
    if (use != Use::Match || pcre.size() <= kChunkSource || !split_alternation(pcre, head, alternatives))
        pattern.parts_.push_back(compiled(pcre)); // throws with PCRE2's message
    QStringList chunk;
    qsizetype chunk_size = 0;
    for (const QString& alt : alternatives) {
        // The added 1 stands for the '|' that joins alternatives. Three alternatives of 50,000
        // units end up in three chunks, since 50,001 + 50,000 exceeds 98,304. One longer than the
        // limit still gets a chunk, because an empty chunk takes any alternative.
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

namespace {
// Skipping the check is allowed only for well-formed UTF-16. PCRE2's behaviour on a malformed
// subject is undefined once its check is off.
QRegularExpression::MatchOptions subject_options(bool valid_utf16) {
    return valid_utf16 ? QRegularExpression::DontCheckSubjectStringMatchOption
                       : QRegularExpression::NoMatchOption;
}
} // namespace

// A pattern compiled for Use::Search has exactly one part, so front() is the whole pattern. The
// span is in UTF-16 units of s.
std::optional<Span> Pattern::search(QStringView s, bool valid_utf16) const {
    const QRegularExpressionMatch m =
        parts_.front().match(s, 0, QRegularExpression::NormalMatch, subject_options(valid_utf16));
    if (!m.hasMatch())
        return std::nullopt;
    return Span{m.capturedStart(), m.capturedEnd()};
}

// Only a yes or no is wanted, so it does not matter which part matches first. Anchoring at offset
// 0 stops each part from scanning ahead through s.
bool Pattern::match(QStringView s, bool valid_utf16) const {
    for (const QRegularExpression& re : parts_) {
        if (re.match(s, 0, QRegularExpression::NormalMatch,
                     QRegularExpression::AnchorAtOffsetMatchOption | subject_options(valid_utf16))
                .hasMatch())
            return true;
    }
    return false;
}

// The iterator moves on after an empty match, so the loop ends. "a*" on "baac" gives the spans
// 0-0, 1-3, 3-3 and 4-4.
std::vector<Span> Pattern::finditer(QStringView s) const {
    std::vector<Span> out;
    QRegularExpressionMatchIterator it = parts_.front().globalMatch(s);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out.push_back(Span{m.capturedStart(), m.capturedEnd()});
    }
    return out;
}

} // namespace pytext::re

namespace pytext::re {

namespace {

// Widths in characters; kUnbounded marks a repetition without an upper limit.
constexpr qsizetype kUnbounded = -1;

// A recursive reader that computes an upper limit on a match's width, with i shared by its methods
// as the read position. Once unsupported is set, the returned widths mean nothing and pcre_width()
// discards them. It holds a reference to the pattern, which must outlive it.
struct WidthReader {
    const QString& p;
    qsizetype i = 0;
    bool unsupported = false;

    // Zero wins over unbounded: repeating something of no width, such as a lookahead, adds nothing
    // however often it runs. The sentinel is -1, so it has to be caught before the multiplication.
    static qsizetype times(qsizetype w, qsizetype n) {
        if (w == kUnbounded || n == kUnbounded)
            return w == 0 || n == 0 ? 0 : kUnbounded;
        return w * n;
    }
    static qsizetype plus(qsizetype a, qsizetype b) {
        return a == kUnbounded || b == kUnbounded ? kUnbounded : a + b;
    }

    // A quantifier at `i`: its upper limit (kUnbounded for none), or 1 when there is no quantifier.
    qsizetype quantifier() {
        if (i >= p.size())
            return 1;
        qsizetype limit = 1;
        const QChar c = p[i];
        if (c == u'?') {
            ++i;
        } else if (c == u'*' || c == u'+') {
            ++i;
            limit = kUnbounded;
        } else if (c == u'{') {
            qsizetype j = i + 1;
            qsizetype lo_end = j;
            while (lo_end < p.size() && p[lo_end].isDigit())
                ++lo_end;
            // Returns without moving i, so alternation() reads the '{' next as an ordinary
            // character of width one.
            if (lo_end == j || lo_end >= p.size())
                return 1; // a literal '{'
            if (p[lo_end] == u'}') {
                limit = p.mid(j, lo_end - j).toLongLong();
                i = lo_end + 1;
            } else if (p[lo_end] == u',') {
                qsizetype hi_end = lo_end + 1;
                while (hi_end < p.size() && p[hi_end].isDigit())
                    ++hi_end;
                if (hi_end >= p.size() || p[hi_end] != u'}')
                    return 1;
                // "{2,}" has no digits after the comma and is unbounded, while "{2,5}" gives 5.
                // The lower limit plays no part in the widest match.
                limit =
                    hi_end == lo_end + 1 ? kUnbounded : p.mid(lo_end + 1, hi_end - lo_end - 1).toLongLong();
                i = hi_end + 1;
            } else {
                return 1;
            }
        } else {
            return 1;
        }
        if (i < p.size() && (p[i] == u'?' || p[i] == u'+'))
            ++i; // lazy or possessive: the same limit
        return limit;
    }

    // One escape after the backslash at `i`: its width (0 or 1), or marks the pattern unsupported.
    qsizetype escape() {
        ++i;
        if (i >= p.size()) {
            unsupported = true;
            return 0;
        }
        const QChar e = p[i++];
        // Steps over a braced argument such as that of "\x{130}" and says whether there was one.
        // If not, the caller skips the fixed-length form.
        const auto skip_braces = [&] {
            if (i < p.size() && p[i] == u'{') {
                while (i < p.size() && p[i] != u'}')
                    ++i;
                ++i;
                return true;
            }
            return false;
        };
        switch (e.unicode()) {
        case u'x':
            if (!skip_braces())
                i += 2;
            return 1;
        case u'p':
        case u'P':
        case u'o':
            if (!skip_braces())
                ++i;
            return 1;
        case u'c':
            ++i;
            return 1;
        case u'b':
        case u'B':
        case u'A':
        case u'z':
        case u'Z':
        case u'G':
            // Assertions about a position consume no characters.
            return 0;
        case u'R':
        case u'X':
        case u'K':
        case u'Q':
        case u'E':
        case u'g':
        case u'k':
            // These may match more than one character, move the start of the match, quote literal
            // text or refer back to a group, so no fixed width of 0 or 1 would hold.
            unsupported = true;
            return 0;
        default:
            if (e.isDigit())
                unsupported = true; // a back reference
            return 1;
        }
    }

    // A character class from its '[' at `i`.
    void skip_class() {
        ++i;
        if (i < p.size() && p[i] == u'^')
            ++i;
        if (i < p.size() && p[i] == u']')
            ++i;
        // A class matches one character whatever its members are, so the scan only has to find the
        // closing ']' and step over escapes.
        while (i < p.size() && p[i] != u']') {
            if (p[i] == u'\\')
                ++i;
            else if (p[i] == u'[')
                unsupported = true; // a POSIX class, whose ']' would end the scan early
            ++i;
        }
        if (i >= p.size())
            unsupported = true;
        ++i;
    }

    // The alternation from `i` up to an unmatched ')' or the end: its widest branch.
    qsizetype alternation() {
        qsizetype widest = 0, branch = 0;
        while (i < p.size() && !unsupported) {
            // Adds up the items of one branch, each multiplied by its quantifier, and keeps the
            // widest branch. In "(?:ab|c){3}d" the group is 2 wide, three repeats make 6, and the
            // d brings the total to 7.
            const QChar c = p[i];
            if (c == u')')
                break;
            if (c == u'|') {
                ++i;
                widest = widest == kUnbounded || branch == kUnbounded ? kUnbounded : std::max(widest, branch);
                branch = 0;
                continue;
            }
            qsizetype w = 1;
            if (c == u'\\') {
                w = escape();
            } else if (c == u'[') {
                skip_class();
            } else if (c == u'^' || c == u'$') {
                ++i;
                w = 0;
            } else if (c == u'(') {
                bool lookaround = false;
                if (p.mid(i, 2) == QLatin1String("(*")) {
                    unsupported = true;
                    break;
                }
                if (p.mid(i, 2) == QLatin1String("(?")) {
                    const QStringView rest = QStringView(p).sliced(i + 2);
                    if (rest.startsWith(u':') || rest.startsWith(u'>') || rest.startsWith(u'|')) {
                        i += 3;
                    } else if (rest.startsWith(u'=') || rest.startsWith(u'!')) {
                        i += 3;
                        lookaround = true;
                    } else if (rest.startsWith(QLatin1String("<=")) || rest.startsWith(QLatin1String("<!"))) {
                        i += 4;
                        lookaround = true;
                    } else {
                        // Inline flags, alone or opening a group; 'x' would change how the rest reads.
                        qsizetype j = i + 2;
                        // Stopping at 'x' leaves j on a character that is neither ')' nor ':', so
                        // the test below rejects the pattern. A named group such as "(?P<n>" is
                        // rejected the same way, at its '<'.
                        while (j < p.size() && (p[j].isLetter() || p[j] == u'-') && p[j] != u'x')
                            ++j;
                        if (j == i + 2 || j >= p.size() || (p[j] != u')' && p[j] != u':')) {
                            unsupported = true;
                            break;
                        }
                        const bool alone = p[j] == u')';
                        i = j + 1;
                        // A bare flag group matches nothing and takes no quantifier, so the loop
                        // goes straight to the next item.
                        if (alone)
                            continue;
                    }
                } else {
                    ++i;
                }
                // The recursive call stops at the ')' of this group without consuming it. Anything
                // else at i means that the group was not closed or could not be read.
                const qsizetype inner = alternation();
                if (i >= p.size() || p[i] != u')') {
                    unsupported = true;
                    break;
                }
                ++i;
                // A lookaround tests text without consuming it, yet its content still has to be
                // read to find the closing ')'.
                w = lookaround ? 0 : inner;
            } else {
                ++i;
            }
            branch = plus(branch, times(w, quantifier()));
        }
        return widest == kUnbounded || branch == kUnbounded ? kUnbounded : std::max(widest, branch);
    }
};

// The width of a translated pattern in characters, kUnbounded, or nullopt when it is not measured.
std::optional<qsizetype> pcre_width(const QString& pcre) {
    WidthReader r{pcre};
    const qsizetype w = r.alternation();
    // An unmatched ')' stops alternation() before the end of the text, so a position short of the
    // end also means that the width is unknown.
    if (r.unsupported || r.i != pcre.size())
        return std::nullopt;
    return w;
}

// Whether a translated alternative ends with an unescaped top-level '$'.
bool ends_with_dollar(const QString& alternative) {
    if (!alternative.endsWith(u'$'))
        return false;
    // An even number of backslashes pair up among themselves and leave the '$' an anchor, while an
    // odd one escapes it: "a\$" fails and "a\\$" passes.
    qsizetype backslashes = 0;
    for (qsizetype k = alternative.size() - 2; k >= 0 && alternative[k] == u'\\'; --k)
        ++backslashes;
    return backslashes % 2 == 0;
}

} // namespace

std::optional<qsizetype> max_match_units(const QString& python_pattern) {
    QString head;
    QStringList alternatives;
    const QString pcre = translate(python_pattern);
    // A lone alternative makes split_alternation return false but can still be measured. Several
    // together with false mean unbalanced text. A PatternError from translate() passes through to
    // the caller and is not turned into nullopt.
    if (!split_alternation(pcre, head, alternatives) && alternatives.size() != 1)
        return std::nullopt;
    if (!head.isEmpty() && head != QLatin1String("(*LF)") && !head.startsWith(QLatin1String("(*LF)(?")))
        return std::nullopt;
    qsizetype widest = 0;
    for (const QString& alt : alternatives) {
        const std::optional<qsizetype> w = pcre_width(alt);
        if (!w || *w == kUnbounded)
            return std::nullopt;
        widest = std::max(widest, *w);
    }
    // Widths count characters, and each may take two UTF-16 units: "ab?|c{3}" has widths 2 and 3
    // and gives 6.
    return 2 * widest;
}

std::optional<EndAnchoredSearch> EndAnchoredSearch::compile(const QString& python_pattern) {
    QString head;
    QStringList alternatives;
    const QString pcre = translate(python_pattern);
    if (!split_alternation(pcre, head, alternatives) && alternatives.size() != 1)
        return std::nullopt;
    // Alternatives are regrouped below, which an option change inside one of them would not survive.
    static const QRegularExpression inline_options(QStringLiteral("\\(\\?[A-Za-z-]+\\)"));
    // Extended mode makes blanks and '#' comments in the pattern insignificant, while the width
    // reader would count them as characters.
    if (head.contains(u'x') || pcre.mid(head.size()).contains(inline_options))
        return std::nullopt;
    QStringList bounded, unbounded;
    qsizetype widest = 0;
    for (const QString& alt : alternatives) {
        // One alternative without a final '$' is enough to refuse the whole pattern.
        if (!ends_with_dollar(alt))
            return std::nullopt;
        const std::optional<qsizetype> w = pcre_width(alt);
        if (w && *w != kUnbounded) {
            bounded.append(alt);
            widest = std::max(widest, *w);
        } else {
            // Alternatives that could not be measured go here too, since no starting point near
            // the end can be worked out for them.
            unbounded.append(alt);
        }
    }
    // Gives nullopt both for an empty group and for a failed compilation. The test after the three
    // calls tells them apart by comparing each result with whether its group had any alternatives.
    const auto build = [&](const QStringList& alts) -> std::optional<QRegularExpression> {
        if (alts.isEmpty())
            return std::nullopt;
        QRegularExpression re = make_regex(head + alts.join(QLatin1Char('|')));
        if (!re.isValid())
            return std::nullopt;
        re.optimize();
        return re;
    };
    EndAnchoredSearch out;
    out.bounded_ = build(bounded);
    out.unbounded_ = build(unbounded);
    out.whole_ = build(alternatives);
    if (!out.whole_ || out.bounded_.has_value() != !bounded.isEmpty() ||
        out.unbounded_.has_value() != !unbounded.isEmpty())
        return std::nullopt;
    // width_ is in UTF-16 units, two for each character. For "\.\.+$|'s$" only "'s$" is bounded,
    // with width 2, so width_ is 4.
    out.width_ = 2 * widest;
    return out;
}

// A subject no longer than width_ gains nothing from a later start, so one run of the complete
// expression answers for it. With width_ 4, "dog......" has 9 units: the bounded part of
// "\.\.+$|'s$" starts at 5 and finds nothing, and the unbounded part finds 3 to 9.
std::optional<Span> EndAnchoredSearch::search(QStringView s, bool valid_utf16) const {
    // Passes an offset into the full subject rather than a slice, so that '^' and lookbehinds
    // still see what comes before it.
    const auto run = [&](const QRegularExpression& re, qsizetype from) -> std::optional<Span> {
        const QRegularExpressionMatch m =
            re.match(s, from, QRegularExpression::NormalMatch, subject_options(valid_utf16));
        if (!m.hasMatch())
            return std::nullopt;
        return Span{m.capturedStart(), m.capturedEnd()};
    };
    // '$' also matches before a final "\n", where two alternatives could end apart at the same start.
    if (s.size() <= width_ || s.endsWith(u'\n'))
        return run(*whole_, 0);
    std::optional<Span> best;
    if (bounded_)
        best = run(*bounded_, s.size() - width_);
    if (unbounded_) {
        const std::optional<Span> u = run(*unbounded_, 0);
        // The leftmost start wins, as it would with all alternatives in one expression. On equal
        // starts the bounded result stays.
        if (u && (!best || u->start < best->start))
            best = u;
    }
    return best;
}

} // namespace pytext::re
