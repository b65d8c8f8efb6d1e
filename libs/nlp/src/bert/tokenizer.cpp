// The slow BERT tokenizer: special tokens kept whole, then the basic tokenizer (cleaning, CJK characters
// split, NFC, whitespace split, optional lower-casing and accent stripping, punctuation split), then greedy
// longest-match WordPiece. Every character keeps the range of the input it came from, so each piece knows
// its offsets in the caller's text.

#include "nlp/bert.h"

#include "../files.h"
#include "../unicode_text.h"

#include <QChar>
#include <QDir>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>

#include <optional>

namespace nlp::bert {

namespace {

// One character of the text being tokenized with the range [start, end) of the input it stands for.
struct Ch {
    char32_t cp;
    // Offsets count UTF-16 units of the caller's QString, so a character outside the basic plane
    // spans two. Inserted spaces have start == end, and several characters may share one range
    // after normalisation or lower-casing.
    qsizetype start;
    qsizetype end;
};
using Word = std::vector<Ch>;

bool is_whitespace(char32_t c) {
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' ||
           QChar::category(c) == QChar::Separator_Space;
}

// Tab, line feed and carriage return belong to the control category but must survive cleaning,
// since basic() turns them into word breaks.
bool is_control(char32_t c) {
    if (c == U'\t' || c == U'\n' || c == U'\r')
        return false;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_PrivateUse:
    case QChar::Other_NotAssigned:
        return true;
    default:
        return false;
    }
}

bool is_punctuation(char32_t c) {
    // The ASCII ranges are listed because Unicode files some of these characters, such as $, +, ^
    // and `, under symbols, so the category test below would miss them.
    if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126))
        return true;
    switch (QChar::category(c)) {
    case QChar::Punctuation_Connector:
    case QChar::Punctuation_Dash:
    case QChar::Punctuation_Open:
    case QChar::Punctuation_Close:
    case QChar::Punctuation_InitialQuote:
    case QChar::Punctuation_FinalQuote:
    case QChar::Punctuation_Other:
        return true;
    default:
        return false;
    }
}

// The CJK Unified Ideographs blocks and their extensions and compatibility blocks (not kana or Hangul).
bool is_cjk(char32_t c) {
    return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x20000 && c <= 0x2A6DF) ||
           (c >= 0x2A700 && c <= 0x2B73F) || (c >= 0x2B740 && c <= 0x2B81F) ||
           (c >= 0x2B820 && c <= 0x2CEAF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

// Joins the characters [from, to) back into UTF-16; `to` is clamped, so the default means up to
// the end.
QString to_qstring(const Word& w, std::size_t from = 0, std::size_t to = std::size_t(-1)) {
    QString s;
    to = std::min(to, w.size());
    for (std::size_t i = from; i < to; ++i) {
        const char32_t c = w[i].cp;
        if (QChar::requiresSurrogates(c)) {
            s.append(QChar(QChar::highSurrogate(c)));
            s.append(QChar(QChar::lowSurrogate(c)));
        } else {
            s.append(QChar(static_cast<char16_t>(c)));
        }
    }
    return s;
}

// Splits a string into code points and gives all of them the same input range, for text that came
// out of one character or one run. An unpaired surrogate stays as a character of its own.
Word from_qstring(const QString& s, qsizetype start, qsizetype end) {
    Word w;
    for (qsizetype i = 0; i < s.size(); ++i) {
        char32_t c = s[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < s.size() && s[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), s[++i].unicode());
        w.push_back({c, start, end});
    }
    return w;
}

// NFC over characters that carry input ranges. Runs that normalise on their own are found by cutting
// before every starter and joining a run to the previous one when the two do not normalise apart; a run
// that changes maps every character it becomes to the whole run's range.
Word nfc_tracked(const Word& in) {
    // Most text is already in NFC, and then the input is returned with its ranges unchanged.
    const QString whole = to_qstring(in);
    if (whole.normalized(QString::NormalizationForm_C) == whole)
        return in;
    std::vector<std::pair<std::size_t, std::size_t>> runs;
    // A run is a starter (combining class 0) with the marks after it. The letter e, U+0301 and x
    // give the runs [0, 2) and [2, 3).
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (runs.empty() || QChar::combiningClass(in[i].cp) == 0)
            runs.push_back({i, i + 1});
        else
            runs.back().second = i + 1;
    }
    // Some starters combine with the starter before them, such as the Hangul jamo U+1100 and
    // U+1161, which form one syllable. Two neighbours are joined when normalising them together
    // differs from normalising them apart.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    for (const auto& r : runs) {
        if (!groups.empty()) {
            auto& g = groups.back();
            const QString a = to_qstring(in, g.first, g.second);
            const QString b = to_qstring(in, r.first, r.second);
            if ((a + b).normalized(QString::NormalizationForm_C) !=
                a.normalized(QString::NormalizationForm_C) + b.normalized(QString::NormalizationForm_C)) {
                g.second = r.second;
                continue;
            }
        }
        groups.push_back(r);
    }
    Word out;
    out.reserve(in.size());
    for (const auto& [from, to] : groups) {
        const QString raw = to_qstring(in, from, to);
        const QString norm = raw.normalized(QString::NormalizationForm_C);
        if (norm == raw) {
            out.insert(out.end(), in.begin() + static_cast<std::ptrdiff_t>(from),
                       in.begin() + static_cast<std::ptrdiff_t>(to));
            continue;
        }
        // An e at offset 4 followed by U+0301 at 5 becomes a single character with the range [4,
        // 6), so a piece still covers both input characters.
        const Word mapped = from_qstring(norm, in[from].start, in[to - 1].end);
        out.insert(out.end(), mapped.begin(), mapped.end());
    }
    return out;
}

// A special token may be written as a plain string or as an object with a "content" string. Any
// other form, including an absent key, gives nullopt, so the caller can try its next source.
std::optional<QString> special_name(const QJsonValue& v) {
    if (v.isString())
        return v.toString();
    if (v.isObject() && v.toObject().value(QStringLiteral("content")).isString())
        return v.toObject().value(QStringLiteral("content")).toString();
    return std::nullopt;
}

} // namespace

struct Tokenizer::Impl {
    // `tokens` maps an id to its line, `vocab` a line to its id. They differ for duplicate lines:
    // `tokens` keeps each of them, `vocab` only the last id.
    std::vector<QString> tokens;
    QHash<QString, int> vocab;
    QString unk = QStringLiteral("[UNK]");
    QString cls = QStringLiteral("[CLS]");
    QString sep = QStringLiteral("[SEP]");
    QString pad = QStringLiteral("[PAD]");
    QString mask = QStringLiteral("[MASK]");
    QStringList specials; // kept whole when they occur in the text
    QStringList never_split;
    bool lower_case = true;
    // Unset means that accents are stripped exactly when lower_case is on.
    std::optional<bool> strip_accents;
    bool chinese_chars = true;
    int max_input_chars_per_word = 100;
    // Zero means that the tokenizer config gave no usable limit.
    qsizetype model_max_length = 0;
    int unk_id = 0;
    int cls_id = 0;
    int sep_id = 0;

    // Falls back to the unknown id, which matters for pad and mask: load() does not require them
    // in the vocabulary.
    int id_of(const QString& t) const { return vocab.value(t, unk_id); }

    // The basic tokenizer over text[from, to): words of characters with their input ranges.
    std::vector<Word> basic(const QString& text, qsizetype from, qsizetype to) const;
    // WordPiece of one word, appended to `enc`.
    void wordpiece(const Word& w, Encoding& enc) const;
};

// Works in three steps: clean the characters, normalise the whole stretch, then cut it into words
// and finish each one. Normalisation comes before the split because it needs neighbouring
// characters, while case and accents are handled per character so that the ranges stay exact.
std::vector<Word> Tokenizer::Impl::basic(const QString& text, qsizetype from, qsizetype to) const {
    Word cleaned;
    for (qsizetype i = from; i < to; ++i) {
        const qsizetype start = i;
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < to && text[i + 1].isLowSurrogate())
            c = QChar::surrogateToUcs4(char16_t(c), text[++i].unicode());
        // A dropped character leaves a gap in the ranges but no word break. With U+200B between a
        // and b, the word is "ab" and its range, 0 to 3, still covers the dropped character.
        if (c == 0 || c == 0xFFFD || is_control(c))
            continue;
        if (is_whitespace(c)) {
            cleaned.push_back({U' ', start, i + 1});
        } else if (chinese_chars && is_cjk(c)) {
            // Spaces on both sides make each ideograph a word of its own. Their ranges are empty
            // because they stand for nothing in the input.
            cleaned.push_back({U' ', start, start});
            cleaned.push_back({c, start, i + 1});
            cleaned.push_back({U' ', i + 1, i + 1});
        } else {
            cleaned.push_back({c, start, i + 1});
        }
    }
    const Word normalized = nfc_tracked(cleaned);

    // Whitespace split (Python's str.split()), then each word's case and accents, then punctuation.
    std::vector<Word> out;
    Word word;
    const auto finish = [&] {
        if (word.empty())
            return;
        // The test comes before lower-casing, so a never_split entry must match the word exactly
        // as written, case included.
        const bool keep = never_split.contains(to_qstring(word));
        if (!keep && (lower_case || strip_accents.value_or(false))) {
            Word changed;
            for (const Ch& ch : word) {
                QString s = to_qstring(Word{ch});
                if (lower_case)
                    s = text::lower(s);
                // With lower_case on, accents go unless strip_accents is explicitly false. With it
                // off, the enclosing condition has already shown that strip_accents holds true, so
                // reading the optional is valid here.
                if (lower_case ? strip_accents.value_or(true) : *strip_accents) {
                    QString stripped;
                    // Decomposition separates a letter from its marks, and the nonspacing marks
                    // are then left out: É becomes é, then e and U+0301, then e. The result takes
                    // over the range of the original character.
                    const QString nfd = s.normalized(QString::NormalizationForm_D);
                    for (const Ch& d : from_qstring(nfd, 0, 0))
                        if (QChar::category(d.cp) != QChar::Mark_NonSpacing)
                            stripped += to_qstring(Word{d});
                    s = stripped;
                }
                for (const Ch& d : from_qstring(s, ch.start, ch.end))
                    changed.push_back(d);
            }
            word = std::move(changed);
        }
        if (keep) {
            out.push_back(std::move(word));
        } else {
            // Each punctuation character becomes a word of its own and ends the part before it:
            // "don't" gives don, ' and t.
            Word part;
            for (const Ch& ch : word) {
                if (is_punctuation(ch.cp)) {
                    if (!part.empty())
                        out.push_back(std::move(part));
                    // A moved-from vector has no guaranteed content, so it is cleared before it is
                    // reused.
                    part.clear();
                    out.push_back(Word{ch});
                } else {
                    part.push_back(ch);
                }
            }
            if (!part.empty())
                out.push_back(std::move(part));
        }
        word.clear();
    };
    for (const Ch& ch : normalized) {
        if (text::is_space(ch.cp))
            finish();
        else
            word.push_back(ch);
    }
    // The last word has no space after it and would be lost without this call.
    finish();
    // Lower-casing can produce spaces no more than it produces words; the reference's second whitespace
    // split therefore only matters for words that became empty.
    std::erase_if(out, [](const Word& w) { return w.empty(); });
    return out;
}

// Cuts a word into vocabulary pieces by taking the longest match at each position. With un, ##aff
// and ##able in the vocabulary and no longer matches, "unaffable" becomes those three. The word
// must not be empty, since its first and last characters are read; basic() removes empty words.
void Tokenizer::Impl::wordpiece(const Word& w, Encoding& enc) const {
    const auto push = [&](int id, qsizetype start, qsizetype end) {
        enc.ids.push_back(id);
        enc.starts.push_back(start);
        enc.ends.push_back(end);
    };
    if (static_cast<int>(w.size()) > max_input_chars_per_word) {
        push(unk_id, w.front().start, w.back().end);
        return;
    }
    // Remembers where this word's pieces begin. If some position has no match, the pieces found so
    // far are taken back and the whole word becomes one unknown piece covering its full range.
    const std::size_t mark = enc.ids.size();
    std::size_t start = 0;
    while (start < w.size()) {
        std::size_t end = w.size();
        int found = -1;
        while (start < end) {
            QString piece = to_qstring(w, start, end);
            // Pieces after the first carry the ## prefix in the vocabulary, so "able" at the start
            // of a word and inside one are different entries.
            if (start > 0)
                piece.prepend(QStringLiteral("##"));
            const auto it = vocab.constFind(piece);
            if (it != vocab.constEnd()) {
                found = it.value();
                break;
            }
            --end;
        }
        if (found < 0) {
            enc.ids.resize(mark);
            enc.starts.resize(mark);
            enc.ends.resize(mark);
            push(unk_id, w.front().start, w.back().end);
            return;
        }
        push(found, w[start].start, w[end - 1].end);
        start = end;
    }
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
// Defined here, like the moves above, because Impl is a complete type only in this place.
Tokenizer::~Tokenizer() = default;

// Builds the tokenizer from the folder's two JSON files and vocab.txt. A vocab_limit above 0 caps
// the number of lines, so that the id of each entry has a row in the model's word embeddings.
Tokenizer Tokenizer::load(const QString& dir, int vocab_limit) {
    auto impl = std::make_unique<Impl>();
    const QDir d(dir);
    const QJsonObject cfg = read_json_object(d.filePath(QStringLiteral("tokenizer_config.json")), false);
    const QJsonObject map = read_json_object(d.filePath(QStringLiteral("special_tokens_map.json")), false);
    // special_tokens_map.json takes precedence over tokenizer_config.json; if neither names the
    // token, the default in Impl stays.
    const auto pick = [&](const char* key, QString& field) {
        const QString k = QString::fromLatin1(key);
        if (auto v = special_name(map.value(k)))
            field = *v;
        else if (auto w = special_name(cfg.value(k)))
            field = *w;
    };
    pick("unk_token", impl->unk);
    pick("cls_token", impl->cls);
    pick("sep_token", impl->sep);
    pick("pad_token", impl->pad);
    pick("mask_token", impl->mask);
    if (cfg.contains(QStringLiteral("do_lower_case")))
        impl->lower_case = cfg.value(QStringLiteral("do_lower_case")).toBool();
    // A JSON null is not a bool, so it leaves the setting unset and accents follow lower_case.
    const QJsonValue strip = cfg.value(QStringLiteral("strip_accents"));
    if (strip.isBool())
        impl->strip_accents = strip.toBool();
    if (cfg.contains(QStringLiteral("tokenize_chinese_chars")))
        impl->chinese_chars = cfg.value(QStringLiteral("tokenize_chinese_chars")).toBool(true);
    const double max_len = cfg.value(QStringLiteral("model_max_length")).toDouble(0.0);
    // Values of 1e9 and above are treated as no limit at all; the field then stays 0.
    if (max_len >= 1.0 && max_len < 1e9)
        impl->model_max_length = static_cast<qsizetype>(max_len);

    // vocab.txt: one entry a line, the line number is its id (the last of duplicate lines wins).
    const QString vocab_path = d.filePath(QStringLiteral("vocab.txt"));
    const QByteArray bytes = read_file(vocab_path, true, 64 * 1024 * 1024);
    const QString all = QString::fromUtf8(bytes);
    qsizetype pos = 0;
    // Accepts \n, \r\n and \r as line ends. An empty line in the middle still takes an id,
    // otherwise all later ids would shift; a line break at the very end adds no entry.
    while (pos < all.size()) {
        qsizetype end = pos;
        while (end < all.size() && all[end] != u'\n' && all[end] != u'\r')
            ++end;
        const QString line = all.mid(pos, end - pos);
        impl->vocab.insert(line, static_cast<int>(impl->tokens.size()));
        impl->tokens.push_back(line);
        if (end < all.size() && all[end] == u'\r' && end + 1 < all.size() && all[end + 1] == u'\n')
            ++end;
        pos = end + 1;
    }
    const std::string shown = QDir::toNativeSeparators(vocab_path).toStdString();
    if (vocab_limit > 0 && static_cast<qsizetype>(impl->tokens.size()) > vocab_limit)
        throw LoadError(shown + " has " + std::to_string(impl->tokens.size()) +
                        " entries, more than the model's vocab_size " + std::to_string(vocab_limit));
    // Only these three must exist: unk replaces unmatched words, and encode() puts cls and sep
    // around each text.
    for (const QString* t : {&impl->unk, &impl->cls, &impl->sep})
        if (!impl->vocab.contains(*t))
            throw LoadError(shown + " lacks the special token " + t->toStdString());
    impl->unk_id = impl->vocab.value(impl->unk);
    impl->cls_id = impl->vocab.value(impl->cls);
    impl->sep_id = impl->vocab.value(impl->sep);
    impl->specials = {impl->unk, impl->sep, impl->pad, impl->cls, impl->mask};
    impl->specials.removeAll(QString());
    // never_split extends the special tokens with names from the config. The added names are not
    // cut out of the text by encode(); they are kept whole only when they stand alone between
    // spaces.
    impl->never_split = impl->specials;
    for (const QJsonValue& v : cfg.value(QStringLiteral("never_split")).toArray())
        if (v.isString())
            impl->never_split << v.toString();
    return Tokenizer(std::move(impl));
}

// Returns ids, starts and ends as parallel arrays. Text between special tokens goes through
// basic() and wordpiece(), while special tokens found in the text get their id directly. The
// opening and closing tokens are added last, so the arrays hold at least two entries even for an
// empty text.
Encoding Tokenizer::encode(const QString& text, qsizetype max_pieces) const {
    const Impl& im = *impl_;
    Encoding enc;
    const auto plain = [&](qsizetype from, qsizetype to) {
        if (from < to)
            for (const Word& w : im.basic(text, from, to))
                im.wordpiece(w, enc);
    };
    // Special tokens are cut out first, leftmost and then longest.
    qsizetype from = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        qsizetype best = 0;
        for (const QString& s : im.specials)
            if (s.size() > best && QStringView(text).sliced(i).startsWith(s))
                best = s.size();
        if (best == 0) {
            ++i;
            continue;
        }
        // The text before the token is processed first to keep the pieces in order. In "Hi
        // [MASK]!" the match at 3 has length 6: the stretch 0 to 3 is tokenized, the token gets
        // the range [3, 9), and the next stretch starts at 9.
        plain(from, i);
        enc.ids.push_back(im.id_of(text.mid(i, best)));
        enc.starts.push_back(i);
        enc.ends.push_back(i + best);
        i += best;
        from = i;
    }
    plain(from, text.size());

    // Counted before the cut and without the two surrounding tokens, so a caller can see how much
    // was dropped.
    enc.pieces_without_truncation = static_cast<qsizetype>(enc.ids.size());
    if (max_pieces >= 0 && static_cast<qsizetype>(enc.ids.size()) > max_pieces) {
        enc.ids.resize(static_cast<std::size_t>(max_pieces));
        enc.starts.resize(static_cast<std::size_t>(max_pieces));
        enc.ends.resize(static_cast<std::size_t>(max_pieces));
    }
    // Added after truncation, so they are never cut off and the result holds at most max_pieces +
    // 2 entries. Their range is the empty [0, 0), since they match no input.
    enc.ids.insert(enc.ids.begin(), im.cls_id);
    enc.starts.insert(enc.starts.begin(), 0);
    enc.ends.insert(enc.ends.begin(), 0);
    enc.ids.push_back(im.sep_id);
    enc.starts.push_back(0);
    enc.ends.push_back(0);
    return enc;
}

// An id without a vocabulary line gives the unknown token's text instead of reading out of bounds.
QString Tokenizer::token(int id) const {
    if (id < 0 || id >= static_cast<int>(impl_->tokens.size()))
        return impl_->unk;
    return impl_->tokens[static_cast<std::size_t>(id)];
}
int Tokenizer::unk_id() const {
    return impl_->unk_id;
}
int Tokenizer::cls_id() const {
    return impl_->cls_id;
}
int Tokenizer::sep_id() const {
    return impl_->sep_id;
}
// Counts the lines of vocab.txt, duplicates included; this may be less than the model's
// vocab_size.
int Tokenizer::vocab_size() const {
    return static_cast<int>(impl_->tokens.size());
}
qsizetype Tokenizer::model_max_length() const {
    return impl_->model_max_length;
}

} // namespace nlp::bert
