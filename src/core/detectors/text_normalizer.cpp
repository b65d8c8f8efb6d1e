#include "core/detectors/text_normalizer.h"

#include "pytext/text.h"

#include <QRegularExpression>

#include <algorithm>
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

void OffsetMap::push_back(qsizetype src) {
    if (size_ >= kMaxSize || src > kMaxSize)
        throw std::length_error("offset map: text too long");
    // The value the last run would give this position; the previous position's is one less.
    const qsizetype next =
        runs_.empty() ? 0 : static_cast<qsizetype>(runs_.back().src) + (size_ - runs_.back().at);
    if (!runs_.empty() && src < next - 1)
        throw std::invalid_argument("offset map: source offsets must not decrease");
    const bool continues = !runs_.empty() && src == next;
    if (!continues)
        runs_.push_back(Run{static_cast<std::uint32_t>(size_), static_cast<std::uint32_t>(src)});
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

enum class Step { Drop, Keep, SetApart };

// What normalization does with the character at i: drop it, keep it, or set it apart with a blank on
// either side.
Step step_at(const QString& text, qsizetype i) {
    const qsizetype n = text.size();
    const QChar c = text.at(i);
    if (strip_chars().contains(c.unicode()))
        return Step::Drop;
    if (c == u'/') {
        const bool prev_colon = i > 0 && text.at(i - 1) == u':';
        const bool next_slash = i + 1 < n && text.at(i + 1) == u'/';
        const bool prev_slash = i > 0 && text.at(i - 1) == u'/';
        return (prev_colon || next_slash || prev_slash) ? Step::Keep : Step::SetApart;
    }
    if (c == u',') {
        const bool has_prev = i > 0, has_next = i + 1 < n;
        const char32_t p = has_prev ? code_point_before(text, i) : 0;
        const char32_t q = has_next ? code_point_at(text, i + 1) : 0;
        if (has_prev && has_next && pytext::is_digit(p) && pytext::is_digit(q))
            return Step::Keep;
        if (has_prev && has_next && pytext::is_alpha(p) && pytext::is_alpha(q))
            return Step::SetApart;
        return Step::Keep;
    }
    return Step::Keep;
}

} // namespace

NormalizedText normalize(const QString& text) {
    NormalizedText out;
    const qsizetype n = text.size();
    // A character set apart becomes three.
    if (n > OffsetMap::kMaxSize / 3)
        throw std::length_error("Testo troppo lungo da analizzare: " + std::to_string(n) + " caratteri.");
    // The size of the result first: a text that normalization leaves as it is shares the source's
    // characters, and one that changes is written into a string of exactly its size.
    qsizetype size = 0;
    bool changes = false;
    for (qsizetype i = 0; i < n; ++i) {
        const Step step = step_at(text, i);
        size += step == Step::Keep ? 1 : step == Step::SetApart ? 3 : 0;
        changes = changes || step != Step::Keep;
    }
    if (!changes) {
        out.text = text;
        for (qsizetype i = 0; i < n; ++i)
            out.offset_map.push_back(i);
        return out;
    }
    out.text.reserve(size);
    const auto put = [&](QChar c, qsizetype i) {
        out.text.append(c);
        out.offset_map.push_back(i);
    };
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text.at(i);
        switch (step_at(text, i)) {
        case Step::Drop:
            break;
        case Step::Keep:
            put(c, i);
            break;
        case Step::SetApart:
            put(u' ', i);
            put(c, i);
            put(u' ', i);
            break;
        }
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
        return {map[m - 1] + 1, map[m - 1] + 1};
    }
    // The map never decreases: its least value over the span is the first, its greatest the last.
    return {map[s], map[e - 1] + 1};
}

} // namespace velarion
