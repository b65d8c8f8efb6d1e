/*
 * Turns text into tokens and a Doc by rules read from a msgpack map. Loading compiles the affix,
 * infix and whole-token patterns, collects the special cases, and then derives token patterns for
 * the special cases that affix splitting may break. Tokenizing cuts the text at changes between
 * whitespace and other characters, splits each piece by the rules, and finally puts broken special
 * cases back together. Tokens are kept as offsets and lengths in UTF-16 units, so the lengths made
 * from a piece must add up to that piece. make_doc runs this block by block and attaches the
 * vocabulary's attributes to each token.
 */
#include "tokenizer.h"

#include "msgpack_util.h"
#include "pyregex.h"
#include "unicode_text.h"

#include <QHash>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace nlp {

namespace {

// Integer keys accepted in a special-case token; read_special_cases refuses any other attribute.
constexpr int kOrth = 65;
constexpr int kNorm = 67;

// One token of a special case: its text and the NORM the rule gives it (empty: the lexeme's).
struct SpecialToken {
    QString orth;
    QString norm;
};

// A token inside a whitespace-separated piece of text: its length and the special case's norm.
struct Piece {
    // Counted in UTF-16 units. No position is stored, so the same split can be reused wherever the
    // word occurs again.
    qsizetype len = 0;
    QString norm;
};

using Pieces = std::vector<Piece>;

// No lone surrogate: what the regular-expression engine requires of a subject it is told not to check.
bool is_valid_utf16(QStringView s) {
    const qsizetype n = s.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = s[i];
        if (!c.isSurrogate())
            continue;
        if (!c.isHighSurrogate() || i + 1 >= n || !s[i + 1].isLowSurrogate())
            return false;
        // Steps over the low half of the pair just checked; otherwise the next pass would see it
        // alone and reject a valid text.
        ++i;
    }
    return true;
}

// A view of text as a hash key without copying it (the data must outlive the key).
QString raw_key(QStringView s) {
    // Meant for lookups. A key that is stored must own its characters, which is why the split
    // cache inserts span.toString() instead.
    return QString::fromRawData(s.data(), s.size());
}

QString field_error(const char* field, const QString& why) {
    return QStringLiteral("tokenizer: %1 %2").arg(QLatin1String(field), why);
}

} // namespace

// The rules and the algorithm behind Tokenizer. It is filled in a fixed order: patterns and
// faster_heuristics, then the special cases through add_special_case, then finish_special_cases.
// After that only const methods run, and the working state of tokenize is local to the call.
class TokenizerImpl {
public:
    std::optional<pyre::Pattern> prefix_search;
    std::optional<pyre::Pattern> suffix_search;
    // The same rules searched from near the end where their shape allows (see EndAnchoredSearch).
    std::optional<pyre::EndAnchoredSearch> suffix_from_end;
    std::optional<pyre::Pattern> infix_finditer;
    std::optional<pyre::Pattern> token_match;
    std::optional<pyre::Pattern> url_match;
    // Stays true when the serialized data has no such field or holds nil.
    bool faster_heuristics = true;

    // Special cases by their text (the rules of the tokenizer file).
    QHash<QString, std::vector<SpecialToken>> specials;
    // In UTF-16 units. is_special relies on no key of specials being longer than this.
    qsizetype longest_special = 0;

    // The special cases that affix splitting can break apart, as the token texts that splitting gives
    // them; found again after splitting and put back together (the reference's PhraseMatcher pass).
    std::vector<QStringList> match_patterns;
    // Maps the first token text of a pattern to indexes into match_patterns, so that a scan
    // compares only the patterns that can begin at a token.
    QHash<QString, std::vector<int>> patterns_by_first;

    void add_special_case(const QString& chunk, std::vector<SpecialToken> tokens);
    void finish_special_cases();

    std::vector<RawToken> tokenize(QStringView text, bool with_special_cases) const;

private:
    struct KeyHash {
        std::size_t operator()(const QString& s) const noexcept {
            return std::size_t(qHash(s, QHashSeed::globalSeed()));
        }
    };
    using Cache = std::unordered_map<QString, Pieces, KeyHash>;

    // Returns only a length, which split_span takes off the front of the piece. Zero stands for no
    // pattern, no match and an empty match alike, so an empty match takes nothing off.
    qsizetype find_prefix(QStringView s, bool valid_utf16 = false) const {
        if (!prefix_search)
            return 0;
        const auto m = prefix_search->search(s, valid_utf16);
        return m ? m->end - m->start : 0;
    }
    // The counterpart for the end of a piece, using the search from the end when one was built.
    // Zero again means that nothing is to be taken off.
    qsizetype find_suffix(QStringView s, bool valid_utf16 = false) const {
        if (!suffix_search)
            return 0;
        const auto m =
            suffix_from_end ? suffix_from_end->search(s, valid_utf16) : suffix_search->search(s, valid_utf16);
        return m ? m->end - m->start : 0;
    }
    std::vector<pyre::Span> find_infix(QStringView s) const {
        if (!infix_finditer)
            return {};
        return infix_finditer->finditer(s);
    }
    // A piece longer than every special case is none of them, which spares hashing it on every affix step.
    bool is_special(QStringView s) const {
        return s.size() <= longest_special && specials.contains(raw_key(s));
    }

    // The pieces cover the special case's text exactly, because read_special_cases accepts an
    // entry only if its token texts join up to its key.
    void push_special(const std::vector<SpecialToken>& special, Pieces& out) const {
        for (const SpecialToken& t : special)
            out.push_back(Piece{t.orth.size(), t.norm});
    }

    Pieces split_span(QStringView span, bool with_special_cases) const;
    void apply_special_matches(QStringView text, std::vector<RawToken>& tokens) const;
};

// Splits one whitespace-separated piece: prefixes and suffixes off the ends while neither token_match nor a
// special case claims the rest, then the rest by special case, token_match, url_match or infixes.
Pieces TokenizerImpl::split_span(QStringView span, bool with_special_cases) const {
    // Both lists grow from the outside in, so prefixes are already in text order while suffixes
    // have to be written out backwards.
    std::vector<qsizetype> prefixes;
    std::vector<qsizetype> suffixes;
    QStringView s = span;
    // No piece has size -1, so the first pass always runs. Later the loop ends once a pass has
    // taken nothing off.
    qsizetype last_size = -1;
    // Checked once here rather than by the engine on every step; affixes are whole characters, so what
    // remains of a valid piece stays valid.
    const bool valid = is_valid_utf16(span);
    while (!s.isEmpty() && s.size() != last_size) {
        // Asked again on every pass, because a piece may match only after some affixes are gone,
        // and must then lose no more.
        if (token_match && token_match->match(s, valid))
            break;
        if (with_special_cases && is_special(s))
            break;
        last_size = s.size();
        const qsizetype pre_len = find_prefix(s, valid);
        if (pre_len != 0) {
            // Looks for a special case before any suffix is searched. If "(" is a prefix and
            // "e.g." a special case, "(e.g." stops here with "e.g." whole, and its last dot is not
            // taken for a suffix.
            const QStringView minus_pre = s.sliced(pre_len);
            if (!minus_pre.isEmpty() && with_special_cases && is_special(minus_pre)) {
                s = minus_pre;
                prefixes.push_back(pre_len);
                break;
            }
        }
        // Searched only in what follows the prefix, so the two affixes cannot overlap. A prefix
        // that covers the whole piece leaves an empty view here.
        const qsizetype suf_len = find_suffix(s.sliced(pre_len), valid);
        if (suf_len != 0) {
            // This view still includes the prefix. If it is a special case as it stands, the
            // prefix belongs to it, so only the suffix is recorded.
            const QStringView minus_suf = s.first(s.size() - suf_len);
            if (!minus_suf.isEmpty() && with_special_cases && is_special(minus_suf)) {
                s = minus_suf;
                suffixes.push_back(suf_len);
                break;
            }
        }
        // Takes both ends off in one pass: "(hi)" with lengths 1 and 1 becomes sliced(1, 2), which
        // is "hi".
        if (pre_len && suf_len && pre_len + suf_len <= s.size()) {
            s = s.sliced(pre_len, s.size() - pre_len - suf_len);
            prefixes.push_back(pre_len);
            suffixes.push_back(suf_len);
        } else if (pre_len) {
            s = s.sliced(pre_len);
            prefixes.push_back(pre_len);
        } else if (suf_len) {
            s = s.first(s.size() - suf_len);
            suffixes.push_back(suf_len);
        }
    }

    Pieces out;
    for (qsizetype len : prefixes)
        out.push_back(Piece{len, {}});
    // Nothing is left when the affixes used up the whole piece; the output then consists of
    // affixes alone.
    if (!s.isEmpty()) {
        const std::vector<SpecialToken>* special = nullptr;
        if (with_special_cases) {
            // Looked up afresh because the loop can end for several reasons. A special case wins
            // here even if token_match was what stopped the loop.
            if (auto it = specials.constFind(raw_key(s)); it != specials.constEnd())
                special = &*it;
        }
        if (special) {
            push_special(*special, out);
        } else if ((token_match && token_match->match(s)) || (url_match && url_match->match(s))) {
            out.push_back(Piece{s.size(), {}});
        } else {
            const std::vector<pyre::Span> matches = find_infix(s);
            if (matches.empty()) {
                out.push_back(Piece{s.size(), {}});
            } else {
                qsizetype start = 0;
                // Matches [1,2) and [3,4) in "a-b-c" give five pieces of length 1. With [0,1) and
                // [3,4) in "-ab-c" the first is skipped and start stays 0, so the pieces are
                // "-ab", "-" and "c".
                for (const pyre::Span& m : matches) {
                    // An infix at the very start does not split.
                    if (m.start == 0)
                        continue;
                    if (m.start != start)
                        out.push_back(Piece{m.start - start, {}});
                    // An empty match splits the text at its position but yields no piece of its
                    // own.
                    if (m.start != m.end)
                        out.push_back(Piece{m.end - m.start, {}});
                    start = m.end;
                }
                if (start < s.size())
                    out.push_back(Piece{s.size() - start, {}});
            }
        }
    }
    for (auto it = suffixes.rbegin(); it != suffixes.rend(); ++it)
        out.push_back(Piece{*it, {}});
    return out;
}

// Walks the text once and emits a span at each change between whitespace and other characters. One
// space after a word becomes that token's spacy flag; further whitespace becomes a token. "a  b"
// with two spaces gives "a" with the flag set, then " ", then "b". Empty text gives no tokens.
std::vector<RawToken> TokenizerImpl::tokenize(QStringView text, bool with_special_cases) const {
    std::vector<RawToken> tokens;
    const qsizetype n = text.size();
    if (n == 0)
        return tokens;
    tokens.reserve(std::size_t(n / 4 + 4));
    // The pieces already split in this text: long texts repeat most words.
    Cache cache;

    // Tries the special cases, then the cache, then a fresh split. The cache belongs to this call,
    // so splits made with and without special cases never mix.
    auto emit_span = [&](qsizetype start, qsizetype end) {
        const QStringView span = text.sliced(start, end - start);
        const Pieces* pieces = nullptr;
        Pieces fresh;
        const QString key = raw_key(span);
        if (with_special_cases) {
            if (auto it = specials.constFind(key); it != specials.constEnd()) {
                push_special(*it, fresh);
                pieces = &fresh;
            }
        }
        if (!pieces) {
            if (auto it = cache.find(key); it != cache.end()) {
                pieces = &it->second;
            } else {
                auto inserted = cache.emplace(span.toString(), split_span(span, with_special_cases));
                pieces = &inserted.first->second;
            }
        }
        // Positions come from adding up the lengths, so a split that did not cover its span
        // exactly would shift the tokens after it.
        qsizetype idx = start;
        for (const Piece& p : *pieces) {
            tokens.push_back(RawToken{idx, p.len, false, p.norm});
            idx += p.len;
        }
    };

    bool in_ws = text::is_space(char32_t(text[0].unicode()));
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t uc = text[i].unicode();
        if (text::is_space(char32_t(uc)) != in_ws) {
            if (start < i)
                emit_span(start, i);
            // A change at a space always means a word has just ended, so the flag goes to that
            // word's last token and the space itself is left out of the next span.
            if (uc == u' ') {
                if (!tokens.empty())
                    tokens.back().spacy = true;
                start = i + 1;
            } else {
                start = i;
            }
            in_ws = !in_ws;
        }
    }
    // False when the text ends in a single space after a word: "a " leaves start at n, and its
    // only token keeps the flag set above.
    if (start < n) {
        emit_span(start, n);
        if (!tokens.empty())
            tokens.back().spacy = false;
    }
    if (with_special_cases && !match_patterns.empty())
        apply_special_matches(text, tokens);
    return tokens;
}

// Special cases whose text the affix rules split (for example one that ends with a suffix character and
// is followed by more punctuation) are found as token sequences and replaced by the special case's
// tokens: the longest matches first, then by position, skipping any that overlap one already taken.
void TokenizerImpl::apply_special_matches(QStringView text, std::vector<RawToken>& tokens) const {
    // A range of token indexes, not of characters, with end exclusive.
    struct Match {
        qsizetype start;
        qsizetype end;
    };
    std::vector<Match> matches;
    const qsizetype count = qsizetype(tokens.size());
    auto token_text = [&](qsizetype i) { return text.sliced(tokens[i].idx, tokens[i].len); };
    for (qsizetype i = 0; i < count; ++i) {
        auto it = patterns_by_first.constFind(raw_key(token_text(i)));
        if (it == patterns_by_first.constEnd())
            continue;
        for (int id : *it) {
            const QStringList& pattern = match_patterns[std::size_t(id)];
            const qsizetype len = pattern.size();
            if (i + len > count)
                continue;
            bool ok = true;
            // Starts at 1 because the lookup by first token text has already matched element 0.
            for (qsizetype k = 1; k < len && ok; ++k)
                ok = token_text(i + k) == pattern[k];
            if (ok)
                matches.push_back(Match{i, i + len});
        }
    }
    if (matches.empty())
        return;

    // Sorted in the reverse of the wanted order, as the loop below walks backwards. Matches [0,2),
    // [1,4) and [5,7) are visited as [1,4), [0,2), [5,7); the second is dropped because token 1 is
    // taken.
    std::sort(matches.begin(), matches.end(), [](const Match& a, const Match& b) {
        const qsizetype la = a.end - a.start, lb = b.end - b.start;
        if (la != lb)
            return la < lb;
        return b.start < a.start;
    });
    std::vector<Match> kept;
    std::set<qsizetype> seen;
    for (auto it = matches.rbegin(); it != matches.rend(); ++it) {
        // Testing the two end tokens is enough. Earlier matches are at least as long, so one that
        // overlaps this match must cover its first or last token.
        if (!seen.count(it->start) && !seen.count(it->end - 1))
            kept.push_back(*it);
        for (qsizetype t = it->start; t < it->end; ++t)
            seen.insert(t);
    }
    // Back to text order, which the single pass below needs to meet each kept match at its start.
    std::sort(kept.begin(), kept.end(), [](const Match& a, const Match& b) { return a.start < b.start; });

    std::vector<RawToken> out;
    out.reserve(tokens.size());
    qsizetype i = 0;
    std::size_t next = 0;
    while (i < count) {
        if (next < kept.size() && kept[next].start == i) {
            const Match m = kept[next++];
            const qsizetype begin = tokens[m.start].idx;
            const qsizetype end = tokens[m.end - 1].idx + tokens[m.end - 1].len;
            // Equal token texts do not prove equal source text. A pattern from "a." also fits "a
            // .", but that slice is a different key, so unless it is a special case itself the
            // tokens are copied unchanged.
            auto special = specials.constFind(raw_key(text.sliced(begin, end - begin)));
            if (special == specials.constEnd()) {
                for (qsizetype t = m.start; t < m.end; ++t)
                    out.push_back(tokens[t]);
            } else {
                qsizetype idx = begin;
                for (const SpecialToken& st : *special) {
                    out.push_back(RawToken{idx, st.orth.size(), false, st.norm});
                    idx += st.orth.size();
                }
                // The last new token takes over the space flag of the last one replaced. out
                // cannot be empty here, since special cases without tokens are refused on loading.
                out.back().spacy = tokens[m.end - 1].spacy;
            }
            i = m.end;
        } else {
            out.push_back(tokens[i]);
            ++i;
        }
    }
    tokens = std::move(out);
}

// A chunk added again replaces its earlier tokens. The match patterns are not updated here;
// finish_special_cases has to run afterwards.
void TokenizerImpl::add_special_case(const QString& chunk, std::vector<SpecialToken> tokens) {
    specials.insert(chunk, std::move(tokens));
    longest_special = std::max(longest_special, chunk.size());
}

// Builds the token patterns of the special cases that splitting would break, once all are known; the
// reference builds each from the tokenization without special cases.
void TokenizerImpl::finish_special_cases() {
    match_patterns.clear();
    patterns_by_first.clear();
    QStringList chunks = specials.keys();
    // QHash returns its keys in no fixed order; sorting gives the patterns the same indexes on
    // every run.
    std::sort(chunks.begin(), chunks.end());
    for (const QString& chunk : chunks) {
        // A chunk that no affix or infix rule touches stays in one piece and is found by direct
        // lookup. One with a space never forms a single span, so it needs a pattern in any case.
        // With the heuristics off, every chunk is considered.
        if (faster_heuristics && find_prefix(chunk) == 0 && find_infix(chunk).empty() &&
            find_suffix(chunk) == 0 && !chunk.contains(u' '))
            continue;
        QStringList pattern;
        // Passing false also keeps tokenize away from the pattern tables being filled here. A
        // single space between words is no token, so "a b" gives the pattern "a", "b".
        for (const RawToken& t : tokenize(chunk, false))
            pattern.append(chunk.mid(t.idx, t.len));
        if (pattern.isEmpty())
            continue;
        // The size before the push is the index the pattern is about to get, so this line must
        // come before push_back, which also moves the pattern away.
        patterns_by_first[pattern.front()].push_back(int(match_patterns.size()));
        match_patterns.push_back(std::move(pattern));
    }
}

// Flags are returned as 0 or 1 so that they can be used like the other ids. An attribute that is
// not handled here throws.
std::uint64_t TokenFeatures::get(Attr attr) const {
    switch (attr) {
    case Attr::ORTH:
        return orth;
    case Attr::LOWER:
        return lower;
    case Attr::NORM:
        return norm;
    case Attr::SHAPE:
        return shape;
    case Attr::PREFIX:
        return prefix;
    case Attr::SUFFIX:
        return suffix;
    case Attr::SPACY:
        return spacy ? 1 : 0;
    case Attr::IS_SPACE:
        return is_space ? 1 : 0;
    default:
        throw std::out_of_range("TokenFeatures: attribute not available");
    }
}

namespace {

// A missing or nil field gives no pattern, which switches that rule off. A value that is not text,
// or that does not compile, throws a LoadError naming the field.
std::optional<pyre::Pattern> read_pattern(const msgpack::object& root, const char* field,
                                          pyre::Pattern::Use use) {
    const msgpack::object* value = mp::map_find(root, field);
    if (!value || value->type == msgpack::type::NIL)
        return std::nullopt;
    if (!mp::is_str(*value))
        throw LoadError(field_error(field, QStringLiteral("is not a pattern text")).toStdString());
    try {
        return pyre::Pattern::compile(mp::to_qstring(*value), use);
    } catch (const pyre::PatternError& e) {
        throw LoadError(
            field_error(field, QStringLiteral("cannot be used: %1").arg(QString::fromUtf8(e.what())))
                .toStdString());
    }
}

// The attribute id of a special-case token's key: 65/67, or their names.
int special_attr(const msgpack::object& key) {
    // The limit is checked before narrowing to int, so a huge key cannot wrap round to a valid id.
    // It becomes -1, which the caller refuses.
    if (key.type == msgpack::type::POSITIVE_INTEGER)
        return key.via.u64 <= 1000 ? int(key.via.u64) : -1;
    if (mp::is_str(key)) {
        const QString name = mp::to_qstring(key).toUpper();
        if (name == QLatin1String("ORTH"))
            return kOrth;
        if (name == QLatin1String("NORM"))
            return kNorm;
    }
    return -1;
}

// Checks each entry in full before adding it to impl, and throws LoadError at the first bad one.
// Entries read before that have already been added, but from_bytes then discards the whole object.
void read_special_cases(const msgpack::object& exceptions, TokenizerImpl& impl) {
    if (exceptions.type != msgpack::type::MAP)
        throw LoadError(field_error("exceptions", QStringLiteral("is not a mapping")).toStdString());
    for (std::uint32_t i = 0; i < exceptions.via.map.size; ++i) {
        const msgpack::object_kv& kv = exceptions.via.map.ptr[i];
        if (!mp::is_str(kv.key) || kv.val.type != msgpack::type::ARRAY)
            throw LoadError(
                field_error("exceptions", QStringLiteral("hold an entry that is not a special case"))
                    .toStdString());
        const QString chunk = mp::to_qstring(kv.key);
        std::vector<SpecialToken> tokens;
        QString joined;
        for (std::uint32_t t = 0; t < kv.val.via.array.size; ++t) {
            const msgpack::object& spec = kv.val.via.array.ptr[t];
            if (spec.type != msgpack::type::MAP)
                throw LoadError(
                    field_error("exceptions", QStringLiteral("special case \"%1\" is malformed").arg(chunk))
                        .toStdString());
            SpecialToken token;
            bool has_orth = false;
            for (std::uint32_t a = 0; a < spec.via.map.size; ++a) {
                const msgpack::object_kv& attr = spec.via.map.ptr[a];
                const int id = special_attr(attr.key);
                if ((id != kOrth && id != kNorm) || !mp::is_str(attr.val))
                    throw LoadError(
                        field_error(
                            "exceptions",
                            QStringLiteral("special case \"%1\" sets an attribute other than ORTH and NORM")
                                .arg(chunk))
                            .toStdString());
                if (id == kOrth) {
                    token.orth = mp::to_qstring(attr.val);
                    has_orth = true;
                } else {
                    token.norm = mp::to_qstring(attr.val);
                }
            }
            if (!has_orth || token.orth.isEmpty())
                throw LoadError(
                    field_error("exceptions",
                                QStringLiteral("special case \"%1\" has a token without text").arg(chunk))
                        .toStdString());
            joined += token.orth;
            tokens.push_back(std::move(token));
        }
        // Offsets are later derived from the token lengths, so the texts must spell the key
        // exactly: "do" and "n't" have lengths 2 and 3 and cover the 5 units of "don't". The
        // second test catches an empty key with no tokens.
        if (joined != chunk || tokens.empty())
            throw LoadError(
                field_error("exceptions",
                            QStringLiteral("special case \"%1\" does not match its tokens").arg(chunk))
                    .toStdString());
        impl.add_special_case(chunk, std::move(tokens));
    }
}

} // namespace

Tokenizer::Tokenizer(std::unique_ptr<TokenizerImpl> impl) : impl_(std::move(impl)) {}
// Defined here because TokenizerImpl is a complete type only in this place, as deleting it
// requires.
Tokenizer::~Tokenizer() = default;

std::shared_ptr<const Tokenizer> Tokenizer::from_bytes(const QByteArray& data) {
    const msgpack::object_handle handle = mp::unpack(data, QStringLiteral("tokenizer"));
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::MAP)
        throw LoadError("tokenizer: not a serialized tokenizer");
    auto impl = std::make_unique<TokenizerImpl>();
    impl->prefix_search = read_pattern(root, "prefix_search", pyre::Pattern::Use::Search);
    impl->suffix_search = read_pattern(root, "suffix_search", pyre::Pattern::Use::Search);
    if (impl->suffix_search) {
        // Compiled from the same pattern text, which read_pattern has already found to be a
        // string. If it yields no search, find_suffix falls back to suffix_search.
        if (const msgpack::object* source = mp::map_find(root, "suffix_search"))
            impl->suffix_from_end = pyre::EndAnchoredSearch::compile(mp::to_qstring(*source));
    }
    impl->infix_finditer = read_pattern(root, "infix_finditer", pyre::Pattern::Use::Search);
    impl->token_match = read_pattern(root, "token_match", pyre::Pattern::Use::Match);
    impl->url_match = read_pattern(root, "url_match", pyre::Pattern::Use::Match);
    // Accepts a boolean or a non-negative integer, where 0 means off. Nil or a missing field keeps
    // the default, and anything else is an error.
    if (const msgpack::object* fh = mp::map_find(root, "faster_heuristics")) {
        if (fh->type == msgpack::type::BOOLEAN)
            impl->faster_heuristics = fh->via.boolean;
        else if (fh->type == msgpack::type::POSITIVE_INTEGER)
            impl->faster_heuristics = fh->via.u64 != 0;
        else if (fh->type != msgpack::type::NIL)
            throw LoadError(
                field_error("faster_heuristics", QStringLiteral("is not a boolean")).toStdString());
    }
    if (const msgpack::object* exceptions = mp::map_find(root, "exceptions");
        exceptions && exceptions->type != msgpack::type::NIL)
        read_special_cases(*exceptions, *impl);
    // Has to come last: it splits every special case using the patterns and the heuristics flag
    // read above.
    impl->finish_special_cases();
    return std::shared_ptr<const Tokenizer>(new Tokenizer(std::move(impl)));
}

std::vector<RawToken> Tokenizer::tokenize(QStringView text) const {
    return impl_->tokenize(text, true);
}

// A text of exactly kMaxTextSize units passes; only a longer one throws.
void check_text_size(const QString& text) {
    if (text.size() > kMaxTextSize)
        throw std::length_error("text too long for the language pipeline: " + std::to_string(text.size()) +
                                " characters, at most " + std::to_string(kMaxTextSize));
}

// Extrapolates the token count of the first block to the whole text, adding an eighth and 1024
// more. 256 tokens from 1024 of 8192 units give 2048, then 2304, then 3328. covered must be above
// zero whenever it is less than total. The result only sizes reservations.
std::size_t expected_tokens(std::size_t made, qsizetype covered, qsizetype total) {
    if (covered >= total)
        return made;
    return std::size_t(double(made) / double(covered) * double(total) * 1.125) + 1024;
}

// Finds the first position at or after from that follows a newline and holds a non-space, or the
// end of the text. Such a cut breaks neither a word nor a run of whitespace. In "ab\n cd\nef" a
// search from 1 passes 3, where a space follows the newline, and returns 7.
qsizetype next_cut(QStringView text, qsizetype from) {
    const qsizetype n = text.size();
    // At least 1, since the loop reads the character before p.
    qsizetype p = std::max<qsizetype>(from, 1);
    while (p < n && !(text[p - 1] == u'\n' && !text::is_space(char32_t(text[p].unicode()))))
        ++p;
    return std::min(p, n);
}

// Tokenizes block by block and fills one Token per raw token, plus one entry at the same index in
// features unless that is null. Existing contents of features are dropped. The block size is a
// minimum: a block runs on to the next usable cut, so a text without one is handled whole.
Doc make_doc(const Tokenizer& tokenizer, const Vocab& vocab, const QString& text,
             std::vector<TokenFeatures>* features, qsizetype block) {
    check_text_size(text);
    Doc doc;
    doc.text = text;
    if (features)
        features->clear();
    const qsizetype n = text.size();
    // With a block of 0, next_cut would return the position it was given once that is a cut, and
    // the loop below would never advance.
    block = std::max<qsizetype>(block, 1);
    LexemeCache lexemes(vocab);
    auto strings = std::make_shared<TokenStrings>();
    // The ids of a word type's strings, lemma included, are found once per word type, like its lexeme.
    struct TypeIds {
        std::uint32_t text, lower, norm, lemma, shape, prefix, suffix;
    };
    // Keyed by address, so it relies on lexemes returning the same object for a word type
    // throughout this call.
    std::unordered_map<const LexemeAttrs*, TypeIds> type_ids;
    auto add_tokens = [&](const std::vector<RawToken>& block_tokens, qsizetype offset) {
        for (const RawToken& r : block_tokens) {
            // The tokenizer saw only the block, so its positions are shifted to those of the whole
            // text.
            const qsizetype idx = r.idx + offset;
            const LexemeAttrs& lex = lexemes.get(QStringView(text).sliced(idx, r.len));
            auto ids = type_ids.find(&lex);
            if (ids == type_ids.end())
                ids = type_ids
                          .emplace(&lex, TypeIds{strings->intern(lex.orth), strings->intern(lex.lower),
                                                 strings->intern(lex.norm),
                                                 strings->intern(vocab.lemma(lex.orth, lex.lower)),
                                                 strings->intern(lex.shape), strings->intern(lex.prefix),
                                                 strings->intern(lex.suffix)})
                          .first;
            Token t(strings);
            t.idx = idx;
            // Each token starts as its own head; the size before the push is the index it will
            // get.
            t.head = static_cast<std::int32_t>(doc.tokens.size());
            // Tests the whole document, not the block, so a new block does not start a sentence.
            t.sent_start = doc.tokens.empty() ? 1 : 0;
            t.ws = r.spacy;
            t.set_id(Token::Text, ids->second.text);
            t.set_id(Token::Lower, ids->second.lower);
            // A norm set by a special case overrides the lexeme's for this token alone. The
            // features below make the same choice and must stay in step with it.
            if (r.norm.isEmpty())
                t.set_id(Token::Norm, ids->second.norm);
            else
                t.set_norm(r.norm);
            t.set_id(Token::Lemma, ids->second.lemma);
            t.set_id(Token::Shape, ids->second.shape);
            t.set_id(Token::Prefix, ids->second.prefix);
            t.set_id(Token::Suffix, ids->second.suffix);
            t.is_punct = lex.is_punct;
            t.is_space = lex.is_space;
            t.is_stop = lex.is_stop;
            t.is_alpha = lex.is_alpha;
            t.is_digit = lex.is_digit;
            t.like_num = lex.like_num;
            if (features) {
                TokenFeatures f;
                f.orth = lex.orth_key;
                f.lower = lex.lower_key;
                f.norm = r.norm.isEmpty() ? lex.norm_key : string_key(r.norm);
                f.shape = lex.shape_key;
                f.prefix = lex.prefix_key;
                f.suffix = lex.suffix_key;
                f.spacy = r.spacy;
                f.is_space = lex.is_space;
                features->push_back(f);
            }
            doc.tokens.push_back(std::move(t));
        }
    };
    qsizetype from = 0;
    // Runs once even for empty text, where both the token list and the estimate are zero.
    do {
        const qsizetype to = n - from <= block ? n : next_cut(text, from + block);
        const std::vector<RawToken> raw = tokenizer.tokenize(QStringView(text).sliced(from, to - from));
        // Holds for the first block only, since a later from is at least 1.
        if (from == 0) {
            // Sized once, from the first block.
            const std::size_t expected = expected_tokens(raw.size(), to, n);
            doc.tokens.reserve(expected);
            if (features)
                features->reserve(expected);
        }
        add_tokens(raw, from);
        from = to;
    } while (from < n);
    return doc;
}

} // namespace nlp
