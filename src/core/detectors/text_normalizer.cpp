#include "core/detectors/text_normalizer.h"

#include "pytext/text.h"

#include <QRegularExpression>

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uspoof.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>

namespace velarion {

namespace {

// The code point that ends just before index i (a surrogate pair counts as one character).
char32_t code_point_before(const QString& s, qsizetype i) {
    const char16_t c = s.at(i - 1).unicode();
    if (QChar::isLowSurrogate(c) && i >= 2 && QChar::isHighSurrogate(s.at(i - 2).unicode()))
        return QChar::surrogateToUcs4(s.at(i - 2).unicode(), c);
    return c;
}

char32_t code_point_at(const QString& s, qsizetype i) {
    const char16_t c = s.at(i).unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < s.size() && QChar::isLowSurrogate(s.at(i + 1).unicode()))
        return QChar::surrogateToUcs4(c, s.at(i + 1).unicode());
    return c;
}

} // namespace

qsizetype OffsetMap::operator[](qsizetype i) const {
    // The last run that starts at or before i.
    const auto it = std::upper_bound(runs_.begin(), runs_.end(), static_cast<std::uint32_t>(i),
                                     [](std::uint32_t pos, const Run& r) { return pos < r.at; });
    const Run& r = *(it - 1);
    return static_cast<qsizetype>(r.src) + (i - static_cast<qsizetype>(r.at));
}

qsizetype OffsetMap::source_end(qsizetype i) const {
    const qsizetype src = (*this)[i];
    if (wide_.empty())
        return src + 1;
    const auto it = std::lower_bound(wide_.begin(), wide_.end(), static_cast<std::uint32_t>(src),
                                     [](const Wide& w, std::uint32_t s) { return w.src < s; });
    return it != wide_.end() && it->src == src ? src + it->length : src + 1;
}

void OffsetMap::push_back(qsizetype src, qsizetype source_length) {
    if (size_ >= kMaxSize || src > kMaxSize || source_length > kMaxSize - src)
        throw std::length_error("offset map: text too long");
    // The value the last run would give this position; the previous position's is one less.
    const qsizetype next =
        runs_.empty() ? 0 : static_cast<qsizetype>(runs_.back().src) + (size_ - runs_.back().at);
    if (!runs_.empty() && src < next - 1)
        throw std::invalid_argument("offset map: source offsets must not decrease");
    const bool continues = !runs_.empty() && src == next;
    if (!continues)
        runs_.push_back(Run{static_cast<std::uint32_t>(size_), static_cast<std::uint32_t>(src)});
    if (source_length > 1) {
        if (!wide_.empty() && wide_.back().src == src)
            wide_.back().length = std::max(wide_.back().length, static_cast<std::uint32_t>(source_length));
        else
            wide_.push_back(Wide{static_cast<std::uint32_t>(src), static_cast<std::uint32_t>(source_length)});
    }
    ++size_;
}

std::vector<qsizetype> OffsetMap::to_vector() const {
    std::vector<qsizetype> out;
    out.reserve(static_cast<std::size_t>(size_));
    for (std::size_t r = 0; r < runs_.size(); ++r) {
        const qsizetype end = r + 1 < runs_.size() ? runs_[r + 1].at : size_;
        for (qsizetype i = runs_[r].at; i < end; ++i)
            out.push_back(runs_[r].src + (i - runs_[r].at));
    }
    return out;
}

const QSet<char16_t>& strip_chars() {
    static const QSet<char16_t> chars = {0x00A0, 0x00AD, 0x200B, 0x200C, 0x200D, 0xFEFF};
    return chars;
}

const QSet<QString>& caps_whitelist() {
    static const QSet<QString> words = {
        "ABI", "ANPR", "ATECO", "BIC", "CAB",  "CAP",    "CF",   "CHF",   "CIN",  "CUP",   "DE",  "EN",
        "ES",  "EUR",  "FR",    "GBP", "HTTP", "HTTPS",  "IBAN", "INAIL", "INPS", "IRPF",  "IT",  "IUR",
        "IUV", "IVA",  "JPY",   "NIE", "NIF",  "PAGOPA", "PDF",  "PEC",   "SSN",  "SWIFT", "URL", "USD",
    };
    return words;
}

namespace {

// Greek and Cyrillic, the scripts whose letters are looked up for Latin look-alikes.
constexpr char32_t kLookalikeBegin = 0x0370;
constexpr char32_t kLookalikeEnd = 0x0530;

using LookalikeTable = std::array<char16_t, kLookalikeEnd - kLookalikeBegin>;

// Built from the confusables data that ICU's spoof checker carries (Unicode's confusables.txt): a letter
// and an ASCII letter or digit are alike when their skeletons are equal. A skeleton does not keep letter
// case ("І", "I", "l" and "1" share one), so among the alike characters a letter of the same case wins,
// then any letter, then a digit.
LookalikeTable build_lookalikes() {
    LookalikeTable table{};
    UErrorCode status = U_ZERO_ERROR;
    USpoofChecker* checker = uspoof_open(&status);
    if (U_FAILURE(status))
        return table;
    const auto skeleton = [checker](UChar32 c) {
        const icu::UnicodeString in(c);
        icu::UnicodeString out;
        UErrorCode st = U_ZERO_ERROR;
        uspoof_getSkeletonUnicodeString(checker, 0, in, out, &st);
        return U_SUCCESS(st) ? out : icu::UnicodeString();
    };
    std::vector<std::pair<icu::UnicodeString, char16_t>> ascii;
    for (char16_t a = u'0'; a <= u'z'; ++a)
        if (u_isalnum(a))
            ascii.emplace_back(skeleton(a), a);
    for (char32_t c = kLookalikeBegin; c < kLookalikeEnd; ++c) {
        if (!u_isalpha(static_cast<UChar32>(c)))
            continue;
        const icu::UnicodeString own = skeleton(static_cast<UChar32>(c));
        const bool upper = u_isupper(static_cast<UChar32>(c));
        int best_rank = 0;
        for (const auto& [other, a] : ascii) {
            if (other != own)
                continue;
            const bool letter = u_isalpha(a);
            const int rank = !letter ? 1 : (u_isupper(a) == upper ? 3 : 2);
            if (rank > best_rank) {
                best_rank = rank;
                table[c - kLookalikeBegin] = a;
            }
        }
    }
    uspoof_close(checker);
    return table;
}

bool is_mark(char32_t c) {
    const QChar::Category cat = QChar::category(c);
    return cat == QChar::Mark_NonSpacing || cat == QChar::Mark_SpacingCombining ||
           cat == QChar::Mark_Enclosing;
}

// An ASCII letter or digit, or a letter of Latin-1 and Latin Extended-A and -B (the Latin of the working
// languages' texts).
bool is_latin_letter_or_digit(char32_t c) {
    if (c < 0x80)
        return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
    return c >= 0xC0 && c < 0x250 && c != 0xD7 && c != 0xF7;
}

bool is_dash(char32_t c) {
    return (c >= 0x2010 && c <= 0x2015) || c == 0x2212;
}

// Compatibility forms read as their plain characters: full-width and half-width forms, letters and digits
// of mathematical fonts, ligatures and other compatibility characters from U+2000 on. Superscripts,
// subscripts, circled and fraction forms are not: a footnote mark must not become a digit of a word.
bool is_plain_compatibility_form(char32_t c) {
    if (c < 0x2000)
        return false;
    const QChar::Decomposition tag = QChar::decompositionTag(c);
    return tag == QChar::Wide || tag == QChar::Narrow || tag == QChar::Font || tag == QChar::Compat;
}

// What normalization does at one source position: drop, keep or set apart the character there, or
// replace `length` source units by `with`.
struct Step {
    enum Kind { Keep, Drop, SetApart, Replace };
    Kind kind = Keep;
    qsizetype length = 1;
    QString with;

    static Step keep(qsizetype length = 1) { return {Keep, length, {}}; }
    static Step drop(qsizetype length = 1) { return {Drop, length, {}}; }
    static Step set_apart() { return {SetApart, 1, {}}; }
    static Step replace(qsizetype length, QString with) { return {Replace, length, std::move(with)}; }
};

// The stretch around the position last asked about, kept so that a long word is measured once.
struct Stretch {
    qsizetype from = 0, to = 0;
    bool holds = false;
};

class Normalizer {
public:
    explicit Normalizer(const QString& text) : text_(text), n_(text.size()) {}

    // The step at i; `i` is never inside a surrogate pair or a sequence an earlier step read.
    Step step_at(qsizetype i) {
        const char16_t u = text_.at(i).unicode();
        if (u == u'/')
            return slash_step(i);
        if (u == u',')
            return comma_step(i);
        if (u < 0x80)
            return with_marks(i, u, 1);
        // Of the strip characters these two lie below U+0300; the others are default-ignorable.
        if (u == 0x00A0 || u == 0x00AD)
            return Step::drop();
        const char32_t c = code_point_at(text_, i);
        const qsizetype width = c > 0xFFFF ? 2 : 1;
        if (c < 0x300)
            return with_marks(i, c, width);
        // Greek and Cyrillic hold no default-ignorable character, space, dash or compatibility form.
        if (c >= kLookalikeBegin && c < kLookalikeEnd) {
            const char16_t latin = latin_lookalike(c);
            if (latin && among_latin(i))
                return Step::replace(width, QString(QChar(latin)));
            return with_marks(i, c, width);
        }
        if (u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_DEFAULT_IGNORABLE_CODE_POINT))
            return Step::drop(width);
        if (is_mark(c)) // no base before it to join
            return Step::keep(width);
        if (QChar::category(c) == QChar::Separator_Space)
            return Step::replace(width, QStringLiteral(" "));
        if (is_dash(c) && in_number(i))
            return Step::replace(width, QStringLiteral("-"));
        if (is_plain_compatibility_form(c)) {
            const QString plain = QString::fromUcs4(&c, 1).normalized(QString::NormalizationForm_KC);
            if (!plain.isEmpty() && plain.size() <= 4)
                return Step::replace(width, plain);
        }
        return with_marks(i, c, width);
    }

private:
    Step slash_step(qsizetype i) const {
        const bool prev_colon = i > 0 && text_.at(i - 1) == u':';
        const bool next_slash = i + 1 < n_ && text_.at(i + 1) == u'/';
        const bool prev_slash = i > 0 && text_.at(i - 1) == u'/';
        return (prev_colon || next_slash || prev_slash) ? Step::keep() : Step::set_apart();
    }

    Step comma_step(qsizetype i) const {
        const bool has_prev = i > 0, has_next = i + 1 < n_;
        const char32_t p = has_prev ? code_point_before(text_, i) : 0;
        const char32_t q = has_next ? code_point_at(text_, i + 1) : 0;
        if (has_prev && has_next && pytext::is_digit(p) && pytext::is_digit(q))
            return Step::keep();
        if (has_prev && has_next && pytext::is_alpha(p) && pytext::is_alpha(q))
            return Step::set_apart();
        return Step::keep();
    }

    // The character at i with the combining marks after it. Where the marks compose with it the composed
    // character stands for them all; marks on a Latin letter or a digit that do not compose (a stray accent
    // inside a code, an underline) are left out, so that the code reads as it is drawn.
    Step with_marks(qsizetype i, char32_t base, qsizetype width) const {
        qsizetype j = i + width;
        while (j < n_ && text_.at(j).unicode() >= 0x300) {
            const char32_t c = code_point_at(text_, j);
            if (!is_mark(c))
                break;
            j += c > 0xFFFF ? 2 : 1;
        }
        if (j == i + width)
            return Step::keep(width);
        const QString sequence = text_.sliced(i, j - i);
        QString composed = sequence.normalized(QString::NormalizationForm_C);
        if (is_latin_letter_or_digit(base)) {
            QString letters;
            for (const char32_t c : composed.toUcs4())
                if (!is_mark(c))
                    letters.append(QString::fromUcs4(&c, 1));
            composed = letters;
        }
        if (composed == sequence)
            return Step::keep(j - i);
        return Step::replace(j - i, composed);
    }

    // Whether the dash at i joins two parts of a number or a code: letters or digits on both sides, and a
    // digit in the run of letters, digits and dashes around it (so "Rossi–Bianchi" keeps its dash).
    bool in_number(qsizetype i) {
        if (i == 0 || i + 1 >= n_)
            return false;
        const char32_t p = code_point_before(text_, i), q = code_point_at(text_, i + 1);
        if (!(pytext::is_alpha(p) || pytext::is_digit(p)) || !(pytext::is_alpha(q) || pytext::is_digit(q)))
            return false;
        const auto part = [](char32_t c) {
            return QChar::isLetterOrNumber(c) || is_mark(c) || is_dash(c) || c == u'-';
        };
        return stretch_holds(dash_run_, i, part, [](char32_t c) { return QChar::isDigit(c); });
    }

    // Whether the word of letters, digits and marks around i holds a Latin letter or a digit.
    bool among_latin(qsizetype i) {
        const auto part = [](char32_t c) { return QChar::isLetterOrNumber(c) || is_mark(c); };
        return stretch_holds(word_, i, part, is_latin_letter_or_digit);
    }

    // Whether the stretch of `part` characters around i holds a `wanted` one; the stretch is measured once
    // for all the positions inside it.
    template <typename Part, typename Wanted>
    bool stretch_holds(Stretch& s, qsizetype i, Part part, Wanted wanted) const {
        if (i >= s.from && i < s.to)
            return s.holds;
        qsizetype from = i, to = i;
        while (from > 0 && part(code_point_before(text_, from)))
            from -= code_point_before(text_, from) > 0xFFFF ? 2 : 1;
        while (to < n_ && part(code_point_at(text_, to)))
            to += code_point_at(text_, to) > 0xFFFF ? 2 : 1;
        to = std::max(to, i + 1);
        bool holds = false;
        for (qsizetype k = from; k < to && !holds; ++k)
            holds = wanted(code_point_at(text_, k));
        s = Stretch{from, to, holds};
        return holds;
    }

    const QString& text_;
    const qsizetype n_;
    Stretch word_, dash_run_;
};

} // namespace

char16_t latin_lookalike(char32_t c) {
    if (c < kLookalikeBegin || c >= kLookalikeEnd)
        return 0;
    static const LookalikeTable table = build_lookalikes();
    return table[c - kLookalikeBegin];
}

NormalizedText normalize(const QString& text) {
    NormalizedText out;
    const qsizetype n = text.size();
    // A character set apart becomes three, and a compatibility form at most four.
    if (n > OffsetMap::kMaxSize / 4)
        throw std::length_error("Testo troppo lungo da analizzare: " + std::to_string(n) + " caratteri.");
    // The size of the result first: a text that normalization leaves as it is shares the source's
    // characters, and one that changes is written into a string of exactly its size. Plain ASCII with no
    // mark after it is kept without a closer look.
    const auto plain = [&](qsizetype i) {
        const char16_t u = text.at(i).unicode();
        return u < 0x80 && u != u'/' && u != u',' && (i + 1 >= n || text.at(i + 1).unicode() < 0x300);
    };
    qsizetype size = 0;
    bool changes = false;
    {
        Normalizer normalizer(text);
        for (qsizetype i = 0; i < n;) {
            if (plain(i)) {
                ++size;
                ++i;
                continue;
            }
            const Step step = normalizer.step_at(i);
            switch (step.kind) {
            case Step::Keep:
                size += step.length;
                break;
            case Step::Drop:
                changes = true;
                break;
            case Step::SetApart:
                size += 3;
                changes = true;
                break;
            case Step::Replace:
                size += step.with.size();
                changes = true;
                break;
            }
            i += step.length;
        }
    }
    if (!changes) {
        out.text = text;
        for (qsizetype i = 0; i < n; ++i)
            out.offset_map.push_back(i);
        return out;
    }
    out.text.reserve(size);
    const auto put = [&](QChar c, qsizetype i, qsizetype length = 1) {
        out.text.append(c);
        out.offset_map.push_back(i, length);
    };
    Normalizer normalizer(text);
    for (qsizetype i = 0; i < n;) {
        if (plain(i)) {
            put(text.at(i), i);
            ++i;
            continue;
        }
        const Step step = normalizer.step_at(i);
        switch (step.kind) {
        case Step::Drop:
            break;
        case Step::Keep:
            for (qsizetype k = i; k < i + step.length; ++k)
                put(text.at(k), k);
            break;
        case Step::SetApart:
            put(u' ', i);
            put(text.at(i), i);
            put(u' ', i);
            break;
        case Step::Replace:
            for (const QChar c : step.with)
                put(c, i, step.length);
            break;
        }
        i += step.length;
    }
    return out;
}

NormalizedText normalize_caps_for_ner(const NormalizedText& norm) {
    if (norm.text.isEmpty())
        return norm;
    static const QRegularExpression caps(QStringLiteral("\\b[A-ZÀ-ÖØ-Þ]{2,}\\b"),
                                         QRegularExpression::UseUnicodePropertiesOption);
    NormalizedText out{norm.text, norm.offset_map};
    auto it = caps.globalMatch(norm.text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        if (caps_whitelist().contains(m.captured(0)))
            continue;
        // Every character of the set lower-cases to the code point plus 0x20, so the length stays.
        for (qsizetype i = m.capturedStart(0) + 1; i < m.capturedEnd(0); ++i)
            out.text[i] = QChar(static_cast<char16_t>(out.text.at(i).unicode() + 0x20));
    }
    return out;
}

std::pair<qsizetype, qsizetype> translate_span(const NormalizedText& norm, qsizetype start, qsizetype end) {
    const OffsetMap& map = norm.offset_map;
    const qsizetype m = map.size();
    if (m == 0)
        return {0, 0};
    const qsizetype s = std::max<qsizetype>(0, std::min(start, m));
    const qsizetype e = std::max(s, std::min(end, m));
    if (s == e) {
        if (s < m)
            return {map[s], map[s]};
        return {map.source_end(m - 1), map.source_end(m - 1)};
    }
    // The map never decreases: its least value over the span is the first, its greatest the last.
    return {map[s], map.source_end(e - 1)};
}

} // namespace velarion
