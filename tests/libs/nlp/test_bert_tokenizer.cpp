// The BERT tokenizer on a small vocabulary of its own: special tokens inside words, composition of
// decomposed accents, removed control characters, astral characters, lower-casing with accent stripping,
// CJK characters, the word length limit, and vocab.txt line endings. Offsets are QString indices.

#include "bert_test_files.h"
#include "nlp/bert.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using nlp::bert::Tokenizer;

// A piece as the tests write it down, with the half-open range [start, end) it covers in the
// input.
struct Piece {
    QString token;
    qsizetype start;
    qsizetype end;
    bool operator==(const Piece&) const = default;
};

// Used by GoogleTest to print a piece when a comparison fails, for example marco[0,5).
std::ostream& operator<<(std::ostream& os, const Piece& p) {
    return os << p.token.toStdString() << "[" << p.start << "," << p.end << ")";
}

// Leaves out the first and last ids, [CLS] and [SEP], so blank text gives an empty list. Writing
// the bound as i + 1 < size avoids an unsigned wrap-around if there were no ids.
std::vector<Piece> pieces(const Tokenizer& t, const QString& text) {
    const auto enc = t.encode(text);
    std::vector<Piece> out;
    for (std::size_t i = 1; i + 1 < enc.ids.size(); ++i)
        out.push_back({t.token(enc.ids[i]), enc.starts[i], enc.ends[i]});
    return out;
}

// An entry's id is its line, counted from 0: [CLS] is 2, [SEP] 3, marco 5. Tests below rely on
// these ids and on the total of 18, so a new entry belongs at the end and changes that total.
const char* kVocab =
    "[PAD]\n[UNK]\n[CLS]\n[SEP]\n[MASK]\nmarco\nmuller\n,\nab\n##c\nCafé\n北\n京\n##s\nMarco\n"
    "e\nxx\n##xx\n";

class BertTokenizer : public ::testing::Test {
protected:
    // Uses EXPECT because a fatal assertion cannot be used in a function that returns a value. An
    // empty config writes no file, but one written earlier in the same test would stay; each test
    // has its own directory.
    Tokenizer make(const QByteArray& config, const QByteArray& vocab = kVocab) {
        EXPECT_TRUE(bert_test::write_file(QDir(dir_.path()).filePath("vocab.txt"), vocab));
        if (!config.isEmpty()) {
            EXPECT_TRUE(bert_test::write_file(QDir(dir_.path()).filePath("tokenizer_config.json"), config));
        }
        return Tokenizer::load(dir_.path());
    }
    QTemporaryDir dir_;
};

TEST_F(BertTokenizer, CasedPiecesAndOffsets) {
    const Tokenizer t = make(R"({"do_lower_case": false, "model_max_length": 16})");
    EXPECT_EQ(t.model_max_length(), 16);
    // The literal is split because the b would otherwise be read as part of the hex escape. The
    // emoji takes two units, so the first word covers 0 to 4.
    const QString astral = QString::fromUtf8("a\xF0\x9F\x98\x80"
                                             "b Marco");
    // One character over the limit: 100 still split into pieces, 101 become a single [UNK].
    const QString long_word = QString(101, u'x');
    // Ranges refer to the input as given. "Cafe" with a combining accent is five units and matches
    // the four-character Café, yet ends at 5; a removed character inside Marco likewise stretches
    // its range to 6.
    const struct {
        QString text;
        std::vector<Piece> want;
    } cases[] = {
        {"abc[MASK]def", {{"ab", 0, 2}, {"##c", 2, 3}, {"[MASK]", 3, 9}, {"[UNK]", 9, 12}}},
        {QString::fromUtf8("Cafe\xCC\x81 e"), {{QString::fromUtf8("Café"), 0, 5}, {"e", 6, 7}}},
        {QStringLiteral("Mar") + QChar(0) + QStringLiteral("co"), {{"Marco", 0, 6}}},
        {QString::fromUtf8("Mar\xE2\x80\x8B"
                           "co"),
         {{"Marco", 0, 6}}},
        {astral, {{"[UNK]", 0, 4}, {"Marco", 5, 10}}},
        {"marco,marco", {{"marco", 0, 5}, {",", 5, 6}, {"marco", 6, 11}}},
        {QString::fromUtf8("北京Marco"),
         {{QString::fromUtf8("北"), 0, 1}, {QString::fromUtf8("京"), 1, 2}, {"Marco", 2, 7}}},
        {"MARCO", {{"[UNK]", 0, 5}}},
        {QString(100, u'x'), {{"xx", 0, 2}, {"##xx", 2, 4}}}, // checked by count below
        {long_word, {{"[UNK]", 0, 101}}},
        {"  \t\n ", {}},
        {"[CLS][SEP]", {{"[CLS]", 0, 5}, {"[SEP]", 5, 10}}},
        // A byte-order mark is a character of the text: cleaned away like the other format characters,
        // the offsets still count it.
        {QChar(0xFEFF) + QStringLiteral("Marco marco"), {{"Marco", 1, 6}, {"marco", 7, 12}}},
        {QStringLiteral("marco ") + QChar(0xFEFF) + QStringLiteral("marco"),
         {{"marco", 0, 5}, {"marco", 7, 12}}},
    };
    for (const auto& c : cases) {
        const auto got = pieces(t, c.text);
        // Two characters a piece make 50 pieces, the last at 98 to 100; the table holds just the
        // first two.
        if (c.text == QString(100, u'x')) {
            ASSERT_EQ(got.size(), 50u);
            EXPECT_EQ(got.front(), c.want[0]);
            EXPECT_EQ(got.back(), (Piece{"##xx", 98, 100}));
            continue;
        }
        EXPECT_EQ(got, c.want) << c.text.toStdString();
    }
    // The limit of 2 counts pieces of the text, so four ids come back with [CLS] and [SEP], while
    // the count still includes the dropped third word.
    const auto enc = t.encode("marco marco marco", 2);
    EXPECT_EQ(enc.ids, (std::vector<int>{2, 5, 5, 3}));
    EXPECT_EQ(enc.pieces_without_truncation, 3);
}

TEST_F(BertTokenizer, LowerCaseStripsAccentsButKeepsOffsets) {
    const Tokenizer t = make(R"({"do_lower_case": true})");
    EXPECT_EQ(pieces(t, QString::fromUtf8("MARCO Müller")),
              (std::vector<Piece>{{"marco", 0, 5}, {"muller", 6, 12}}));
    // Special tokens are never lower-cased.
    EXPECT_EQ(pieces(t, "[MASK]"), (std::vector<Piece>{{"[MASK]", 0, 6}}));
}

TEST_F(BertTokenizer, WithoutConfigTheReferenceDefaultIsLowerCase) {
    // No config file is written. Were case kept, MARCO would give [UNK], as in the cased test.
    const Tokenizer t = make({});
    EXPECT_EQ(pieces(t, "MARCO"), (std::vector<Piece>{{"marco", 0, 5}}));
}

TEST_F(BertTokenizer, VocabularyLineEndings) {
    // Mixes CRLF, a lone CR, LF and a last line without an ending. Taking CRLF as two breaks would
    // add empty entries and move [CLS] from 2 to 4.
    const Tokenizer t = make(R"({"do_lower_case": false})", "[PAD]\r\n[UNK]\r\n[CLS]\r[SEP]\nmarco");
    EXPECT_EQ(t.vocab_size(), 5);
    EXPECT_EQ(t.cls_id(), 2);
    EXPECT_EQ(t.sep_id(), 3);
    EXPECT_EQ(pieces(t, "marco"), (std::vector<Piece>{{"marco", 0, 5}}));
}

TEST_F(BertTokenizer, MissingSpecialTokenOrTooManyEntriesIsALoadError) {
    EXPECT_THROW(make({}, "[PAD]\n[UNK]\n[CLS]\nmarco\n"), nlp::LoadError);
    // The failed load above left a vocabulary without [SEP] on disk; the full one must replace it,
    // or the next load would throw for the wrong reason.
    EXPECT_TRUE(bert_test::write_file(QDir(dir_.path()).filePath("vocab.txt"), kVocab));
    EXPECT_THROW(Tokenizer::load(dir_.path(), 5), nlp::LoadError);
    // The limit is inclusive: 18 entries pass with 18 and fail with 5.
    EXPECT_NO_THROW(Tokenizer::load(dir_.path(), 18));
}

} // namespace
