// The tokenizer and lexical attributes against the reference's outputs for the five languages.

#include "src/msgpack_util.h"
#include "src/pyregex.h"
#include "src/tokenizer.h"

#include "pytext/text.h"
#include "test_support.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <msgpack.hpp>

#include <map>
#include <optional>
#include <sstream>
#include <thread>

namespace {

using velarion::testing::fixtures_dir;

// A file that can't be opened gives an empty array, the same as an empty file. Tests that would
// pass on no data check the size or count their cases.
QByteArray read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString tokenizer_dir(const QString& lang) {
    return fixtures_dir() + QStringLiteral("/spacy/tokenizer/") + lang;
}

std::vector<QJsonObject> read_cases(const QString& lang) {
    return velarion::testing::read_json_lines(tokenizer_dir(lang) + QStringLiteral("/cases.jsonl"));
}

// One token as text, so that a mismatch shows every field at once.
QString describe(const QString& text, qsizetype idx_cp, bool ws, const QString& lower, const QString& norm,
                 const QString& shape, const QString& prefix, const QString& suffix, bool is_punct,
                 bool is_space, bool is_stop, bool is_alpha, bool is_digit, bool like_num) {
    return QStringLiteral("%1@%2 ws=%3 lower=%4 norm=%5 shape=%6 prefix=%7 suffix=%8 punct=%9 space=%10 "
                          "stop=%11 alpha=%12 digit=%13 num=%14")
        .arg(text)
        .arg(idx_cp)
        .arg(ws)
        .arg(lower, norm, shape, prefix, suffix)
        .arg(is_punct)
        .arg(is_space)
        .arg(is_stop)
        .arg(is_alpha)
        .arg(is_digit)
        .arg(like_num);
}

// The reference stores the whitespace after a token as text, so a non-empty string becomes the
// flag that nlp::Token keeps in `ws`.
QString describe_expected(const QJsonObject& t) {
    return describe(t["text"].toString(), t["idx"].toInteger(), !t["ws"].toString().isEmpty(),
                    t["lower"].toString(), t["norm"].toString(), t["shape"].toString(),
                    t["prefix"].toString(), t["suffix"].toString(), t["is_punct"].toBool(),
                    t["is_space"].toBool(), t["is_stop"].toBool(), t["is_alpha"].toBool(),
                    t["is_digit"].toBool(), t["like_num"].toBool());
}

// The reference counts offsets in code points and Token::idx counts QString units, so the index is
// converted before the comparison. In "Ciao \U0001F642 Mario." the name starts at 8 in the QString
// but at 7 in code points.
QString describe_actual(const nlp::Token& t, const QString& text) {
    return describe(t.text(), pytext::index_to_cp(text, t.idx), t.ws, t.lower(), t.norm(), t.shape(),
                    t.prefix(), t.suffix(), t.is_punct, t.is_space, t.is_stop, t.is_alpha, t.is_digit,
                    t.like_num);
}

class ReferenceCases : public ::testing::TestWithParam<const char*> {};

// Runs once per language. Each case goes through make_doc, and both sides are written out one
// token per line with the same describe(), so a failure shows as a text diff of whole tokens. A
// mismatch doesn't stop the loop, and the count printed at the end tells how far a language is
// from the reference.
TEST_P(ReferenceCases, TokensAndAttributesMatchTheReference) {
    VELARION_REQUIRE_FIXTURES();
    const QString lang = QString::fromLatin1(GetParam());
    const auto tokenizer =
        nlp::Tokenizer::from_bytes(read_file(tokenizer_dir(lang) + QStringLiteral("/tokenizer")));
    const auto vocab = nlp::Vocab::create(lang);
    const std::vector<QJsonObject> cases = read_cases(lang);
    ASSERT_GE(cases.size(), 70u);
    int passed = 0;
    for (const QJsonObject& c : cases) {
        const QString text = c["text"].toString();
        const nlp::Doc doc = nlp::make_doc(*tokenizer, *vocab, text);
        QStringList expected, actual;
        for (const QJsonValue& t : c["tokens"].toArray())
            expected.append(describe_expected(t.toObject()));
        for (const nlp::Token& t : doc.tokens)
            actual.append(describe_actual(t, text));
        EXPECT_EQ(actual.join(u'\n').toStdString(), expected.join(u'\n').toStdString())
            << "text: " << text.toStdString();
        // Offsets are QString indices: the token text is the slice of the input at them.
        for (const nlp::Token& t : doc.tokens)
            EXPECT_EQ(text.mid(t.idx, t.text().size()), t.text());
        if (actual == expected)
            ++passed;
    }
    RecordProperty("cases_passed", passed);
    std::cout << "[ " << lang.toStdString() << " ] " << passed << "/" << cases.size() << " cases\n";
}

INSTANTIATE_TEST_SUITE_P(Languages, ReferenceCases, ::testing::Values("it", "en", "de", "fr", "es"),
                         [](const auto& info) { return std::string(info.param); });

} // namespace

namespace {

// A serialized tokenizer with the given fields, as the reference writes it.
struct TokenizerSpec {
    // A pattern left unset is written as nil, which is how a tokenizer without that rule is
    // stored.
    std::optional<std::string> prefix, suffix, infix, token_match, url_match;
    // Maps the text of a special case to its tokens, each a map from attribute id to value. The
    // ids used here are 65 for ORTH and 67 for NORM, so "gonna" becomes "gon" with the norm
    // "going" and "na" with the norm "to".
    std::map<std::string, std::vector<std::map<int, std::string>>> exceptions;
    bool faster_heuristics = true;
};

// The key is written even when there is no pattern, because the map header in pack() has already
// promised a fixed number of entries.
void pack_pattern(msgpack::packer<std::stringstream>& pk, const char* key,
                  const std::optional<std::string>& p) {
    pk.pack(std::string(key));
    if (p)
        pk.pack(*p);
    else
        pk.pack_nil();
}

QByteArray pack(const TokenizerSpec& spec) {
    std::stringstream out;
    msgpack::packer<std::stringstream> pk(out);
    // The count must equal the key and value pairs packed below: the vocab, five patterns, the
    // exceptions and the heuristics flag make eight. A new field needs a higher number here, or
    // the bytes no longer form one valid map.
    pk.pack_map(8);
    pk.pack(std::string("vocab"));
    pk.pack_bin(0);
    pack_pattern(pk, "prefix_search", spec.prefix);
    pack_pattern(pk, "suffix_search", spec.suffix);
    pack_pattern(pk, "infix_finditer", spec.infix);
    pack_pattern(pk, "token_match", spec.token_match);
    pack_pattern(pk, "url_match", spec.url_match);
    pk.pack(std::string("exceptions"));
    pk.pack(spec.exceptions);
    pk.pack(std::string("faster_heuristics"));
    pk.pack(spec.faster_heuristics);
    return QByteArray::fromStdString(out.str());
}

// Shows each token as the slice of the input at its offsets, so wrong offsets show up as wrong
// text. An underscore marks a token followed by a space that belongs to it.
QStringList texts(const QString& text, const std::vector<nlp::RawToken>& tokens) {
    QStringList out;
    for (const nlp::RawToken& t : tokens)
        out.append(text.mid(t.idx, t.len) + (t.spacy ? QStringLiteral("_") : QString()));
    return out;
}

// A small rule set whose results can be worked out by hand: an opening bracket or quote comes off
// the front, a closing bracket, full stop, comma or quote comes off the end, and a hyphen splits
// only between lower-case ASCII letters.
TokenizerSpec punctuation_spec() {
    TokenizerSpec spec;
    spec.prefix = R"(^\(|^")";
    spec.suffix = R"(\)$|\.$|,$|"$)";
    spec.infix = R"((?<=[a-z])-(?=[a-z]))";
    return spec;
}

TEST(Tokenizer, SplitsAffixesAndInfixesAndKeepsSingleSpaces) {
    const auto tok = nlp::Tokenizer::from_bytes(pack(punctuation_spec()));
    const QString text = QStringLiteral("(well-known \"x\"),  ok.\n");
    // After the comma come two spaces: the first is the comma's own trailing space, shown as ",_",
    // and the second becomes a token. The line break is a token as well, since only a plain space
    // can be folded into the token before it.
    EXPECT_EQ(texts(text, tok->tokenize(text)),
              (QStringList{"(", "well", "-", "known_", "\"", "x", "\"", ")", ",_", " ", "ok", ".", "\n"}));
}

// Special cases are looked up again after affixes come off. "(gonna)" matches once both brackets
// are gone. "a.m.." loses one full stop, and the remaining "a.m." is then found whole, which keeps
// the suffix rule from taking its last full stop too.
TEST(Tokenizer, SpecialCasesKeepTheirTokensAndNorms) {
    TokenizerSpec spec = punctuation_spec();
    spec.exceptions["gonna"] = {{{65, "gon"}, {67, "going"}}, {{65, "na"}, {67, "to"}}};
    spec.exceptions["a.m."] = {{{65, "a.m."}}};
    const auto tok = nlp::Tokenizer::from_bytes(pack(spec));
    const QString text = QStringLiteral("(gonna) at 9 a.m..");
    const std::vector<nlp::RawToken> tokens = tok->tokenize(text);
    EXPECT_EQ(texts(text, tokens), (QStringList{"(", "gon", "na", ")_", "at_", "9_", "a.m.", "."}));
    EXPECT_EQ(tokens[1].norm, QStringLiteral("going"));
    EXPECT_EQ(tokens[2].norm, QStringLiteral("to"));
    // A token that doesn't come from a special case has no norm in the raw result; make_doc fills
    // it in, as the checks on the features of the same token show.
    EXPECT_TRUE(tokens[3].norm.isEmpty());

    std::vector<nlp::TokenFeatures> features;
    const nlp::Doc doc = nlp::make_doc(*tok, *nlp::Vocab::create(QStringLiteral("en")), text, &features);
    ASSERT_EQ(features.size(), doc.tokens.size());
    EXPECT_EQ(doc.tokens[1].norm(), QStringLiteral("going"));
    EXPECT_EQ(features[1].get(nlp::Attr::NORM), nlp::string_key(u"going"));
    EXPECT_EQ(features[3].get(nlp::Attr::NORM), nlp::string_key(u")"));
    // The bracket is followed by a space in the text, so its SPACY feature is 1.
    EXPECT_EQ(features[3].get(nlp::Attr::SPACY), 1u);
    EXPECT_EQ(features[3].get(nlp::Attr::ORTH), nlp::string_key(u")"));
}

// A special case with a space in it can't match while the text is cut at spaces, so it is found
// over the finished tokens. That is why "New York" matches in front of a full stop that had to be
// split off first. With two spaces the text differs from the special case, and the words stay
// apart.
TEST(Tokenizer, SpecialCasesAcrossSpacesAreFoundAfterSplitting) {
    TokenizerSpec spec = punctuation_spec();
    spec.exceptions["New York"] = {{{65, "New York"}}};
    const auto tok = nlp::Tokenizer::from_bytes(pack(spec));
    const QString text = QStringLiteral("I love New York. New  York");
    EXPECT_EQ(texts(text, tok->tokenize(text)),
              (QStringList{"I_", "love_", "New York", "._", "New_", " ", "York"}));
}

// The token_match pattern asks for three parts, so "up-to-date" stays whole and "well-known" is
// split at its hyphen. The address is matched after both brackets are off: \S+ would otherwise
// take in the closing one. Without url_match the infix rule would split "a-b" at the end of the
// address.
TEST(Tokenizer, TokenMatchAndUrlMatchKeepATokenWhole) {
    TokenizerSpec spec = punctuation_spec();
    spec.token_match = R"(^[a-z]+-[a-z]+-[a-z]+$)";
    spec.url_match = R"((?u)^https?://\S+$)";
    const auto tok = nlp::Tokenizer::from_bytes(pack(spec));
    const QString text = QStringLiteral("up-to-date well-known (http://x.org/a-b)");
    EXPECT_EQ(texts(text, tok->tokenize(text)),
              (QStringList{"up-to-date_", "well", "-", "known_", "(", "http://x.org/a-b", ")"}));
}

// The emoji is one code point but two QString units. "Ciao" fills 0 to 3, the emoji 5 and 6,
// "Mario" 8 to 12, and the full stop stands at 13.
TEST(Tokenizer, OffsetsAreQStringIndicesAroundEmoji) {
    const auto tok = nlp::Tokenizer::from_bytes(pack(punctuation_spec()));
    const QString text = QStringLiteral("Ciao \U0001F642 Mario.");
    const std::vector<nlp::RawToken> tokens = tok->tokenize(text);
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[1].idx, 5);
    EXPECT_EQ(tokens[1].len, 2);
    EXPECT_EQ(tokens[2].idx, 8);
    EXPECT_EQ(tokens[3].idx, 13);
}

// A space after a word becomes that word's flag and gives no token. Spaces with no word before
// them have nothing to attach to, so they form a token of their own, and two leading spaces stay
// together as one.
TEST(Tokenizer, EmptyAndBlankTexts) {
    const auto tok = nlp::Tokenizer::from_bytes(pack(punctuation_spec()));
    EXPECT_TRUE(tok->tokenize(u"").empty());
    EXPECT_EQ(texts(QStringLiteral(" "), tok->tokenize(u" ")), QStringList{" "});
    EXPECT_EQ(texts(QStringLiteral("a "), tok->tokenize(u"a ")), QStringList{"a_"});
    EXPECT_EQ(texts(QStringLiteral("  a"), tok->tokenize(u"  a")), (QStringList{"  ", "a"}));
}

TEST(Tokenizer, SharedBetweenThreadsGivesTheSameTokens) {
    VELARION_REQUIRE_FIXTURES();
    const auto tok =
        nlp::Tokenizer::from_bytes(read_file(tokenizer_dir(QStringLiteral("it")) + "/tokenizer"));
    QString text;
    for (const QJsonObject& c : read_cases(QStringLiteral("it")))
        text += c["text"].toString() + u'\n';
    const std::vector<nlp::RawToken> expected = tok->tokenize(text);
    // The vector has its full size before the threads start, so each thread writes to an element
    // of its own that doesn't move, and only the tokenizer is shared.
    std::vector<std::vector<nlp::RawToken>> results(4);
    std::vector<std::thread> threads;
    for (auto& r : results)
        threads.emplace_back([&] { r = tok->tokenize(text); });
    for (auto& t : threads)
        t.join();
    for (const auto& r : results)
        EXPECT_EQ(r, expected);
}

TEST(TokenizerFile, TruncatedFilesAreLoadErrors) {
    VELARION_REQUIRE_FIXTURES();
    const QByteArray data = read_file(tokenizer_dir(QStringLiteral("it")) + "/tokenizer");
    ASSERT_FALSE(data.isEmpty());
    // The step grows with the length: 0, 1, 2 and so on up to 8, then 10, 12, 14, 16, 19. Short
    // prefixes, where the structure starts, are tested closely, while a large file still needs few
    // loads.
    for (qsizetype n = 0; n < data.size(); n += 1 + n / 8)
        EXPECT_THROW(nlp::Tokenizer::from_bytes(data.left(n)), nlp::LoadError) << n;
    // Extra bytes after a complete tokenizer are an error too, so the reader must check that it
    // used up all of its input.
    EXPECT_THROW(nlp::Tokenizer::from_bytes(data + "x"), nlp::LoadError);
}

TEST(TokenizerFile, DamagedBytesLoadOrFailCleanly) {
    VELARION_REQUIRE_FIXTURES();
    const QByteArray data = read_file(tokenizer_dir(QStringLiteral("en")) + "/tokenizer");
    // A fixed start value makes the damage the same on each run, so a failing round can be
    // repeated. The state carries over from round to round, while the bytes start again from the
    // undamaged file.
    std::uint32_t state = 12345;
    for (int round = 0; round < 200; ++round) {
        QByteArray damaged = data;
        for (int k = 0; k < 4; ++k) {
            state = state * 1664525u + 1013904223u;
            // The remainder chooses the position and the top eight bits give the new byte. The
            // arithmetic is unsigned, so it wraps round without undefined behaviour.
            damaged[qsizetype(state % std::uint32_t(damaged.size()))] = char(state >> 24);
        }
        try {
            const auto tok = nlp::Tokenizer::from_bytes(damaged);
            tok->tokenize(u"Mr. Smith didn't pay $10.50 (yet) :-) \U0001F642");
        } catch (const nlp::LoadError&) {
        }
    }
}

// One case for each kind of bad content: a suffix pattern with an unclosed group, a special case
// whose pieces join to "cant" and not to its key "can't", and a special case that sets an
// attribute other than ORTH and NORM. The message must name the field that holds the fault.
TEST(TokenizerFile, InvalidContentNamesTheField) {
    struct Case {
        TokenizerSpec spec;
        const char* field;
    };
    TokenizerSpec bad_regex = punctuation_spec();
    bad_regex.suffix = "(\\)$";
    TokenizerSpec bad_orth = punctuation_spec();
    bad_orth.exceptions["can't"] = {{{65, "ca"}}, {{65, "nt"}}};
    TokenizerSpec bad_attr = punctuation_spec();
    bad_attr.exceptions["xx"] = {{{65, "xx"}, {73, "lemma"}}};
    for (const Case& c :
         {Case{bad_regex, "suffix_search"}, Case{bad_orth, "exceptions"}, Case{bad_attr, "exceptions"}}) {
        try {
            nlp::Tokenizer::from_bytes(pack(c.spec));
            ADD_FAILURE() << "loaded a tokenizer with a bad " << c.field;
        } catch (const nlp::LoadError& e) {
            EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
        }
    }
    // Valid msgpack of the wrong kind: a list where the tokenizer's map is expected.
    std::stringstream list;
    msgpack::pack(list, std::vector<int>{1});
    EXPECT_THROW(nlp::Tokenizer::from_bytes(QByteArray::fromStdString(list.str())), nlp::LoadError);
}

// Suffix rules are searched from near the end of a piece when their shape allows; that must find what the
// plain search finds with the real rules of every language.
TEST(TokenizerFile, SuffixSearchFromTheEndFindsWhatTheFullSearchFinds) {
    VELARION_REQUIRE_FIXTURES();
    const QString alphabet = QString::fromUtf8(".)(\"'’s°C9kmgaZ…»«!?,;-/$€%");
    quint32 seed = 7;
    const auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        // Uses bits 16 to 30, giving 0 to 32767, because the low bits of such a generator repeat
        // after short periods.
        return (seed >> 16) & 0x7fff;
    };
    for (const char* lang : {"it", "en", "de", "fr", "es"}) {
        const QByteArray bytes = read_file(tokenizer_dir(QLatin1String(lang)) + QStringLiteral("/tokenizer"));
        const msgpack::object_handle handle = nlp::mp::unpack(bytes, QStringLiteral("tokenizer"));
        // The rule is taken from the serialized file itself, so both searches run on the pattern a
        // real tokenizer would load.
        const msgpack::object* source = nlp::mp::map_find(handle.get(), "suffix_search");
        ASSERT_NE(source, nullptr) << lang;
        const QString python = nlp::mp::to_qstring(*source);
        const auto fast = nlp::pyre::EndAnchoredSearch::compile(python);
        // compile gives no value for a pattern it can't search from the end. Asserting one shows
        // that the real rules of all five languages qualify; a rule change that lost the short cut
        // would fail here.
        ASSERT_TRUE(fast.has_value()) << lang;
        const auto plain = nlp::pyre::Pattern::compile(python, nlp::pyre::Pattern::Use::Search);
        for (int round = 0; round < 1500; ++round) {
            QString subject;
            // Lengths run from 0 to 119, so the empty string and pieces longer than the end that
            // the fast search starts from can both turn up.
            const int len = int(next() % 120);
            for (int k = 0; k < len; ++k)
                subject += alphabet[int(next() % alphabet.size())];
            ASSERT_EQ(fast->search(subject), plain.search(subject)) << lang << " " << subject.toStdString();
        }
    }
}

// Long runs of affix characters split one character at a time as the rules say, in time that grows with
// the run rather than its square.
TEST(TokenizerFile, LongAffixRunsSplitAsTheRulesSay) {
    VELARION_REQUIRE_FIXTURES();
    for (const char* lang : {"it", "en", "de", "fr", "es"}) {
        const auto tok = nlp::Tokenizer::from_bytes(
            read_file(tokenizer_dir(QLatin1String(lang)) + QStringLiteral("/tokenizer")));
        const QString closing(5000, u')');
        EXPECT_EQ(texts(closing, tok->tokenize(closing)), QStringList(5000, QStringLiteral(")"))) << lang;
        // The brackets come off at both ends and leave the word in the middle, which makes 3000 +
        // 1 + 3000 = 6001 tokens.
        const QString wrapped = QString(3000, u'(') + QStringLiteral("parola") + QString(3000, u')');
        QStringList want = QStringList(3000, QStringLiteral("("));
        want << QStringLiteral("parola");
        want += QStringList(3000, QStringLiteral(")"));
        EXPECT_EQ(texts(wrapped, tok->tokenize(wrapped)), want) << lang;
        // Unlike brackets, a run of full stops comes off as a single token, so the result has two
        // tokens however long the run is.
        const QString dots = QStringLiteral("fine") + QString(3000, u'.');
        EXPECT_EQ(texts(dots, tok->tokenize(dots)),
                  (QStringList{QStringLiteral("fine"), QString(3000, u'.')}))
            << lang;
    }
}

// The norms of the English pipeline (special-case norms and its lexeme_norm table) and the tokens of the
// Italian ones, as the reference gives them.
TEST(PipelineTokens, TokensAndNormsOfTheFixturePipelines) {
    VELARION_REQUIRE_FIXTURES();
    for (const char* name : {"en_test_ner_listener", "it_test_ner_sm", "it_test_ner_lg"}) {
        const QString dir = fixtures_dir() + QStringLiteral("/spacy/pipelines/") + QLatin1String(name);
        const auto tok = nlp::Tokenizer::from_bytes(read_file(dir + "/tokenizer"));
        // The first two letters of the fixture's name are the language code. The lookups file is
        // passed in as well, because the norms depend on the table stored with the pipeline and
        // not only on the language.
        const auto vocab =
            nlp::Vocab::create(QLatin1String(name).left(2), read_file(dir + "/vocab/lookups.bin"));
        const QList<QByteArray> lines = read_file(dir + ".cases.jsonl").split('\n');
        int checked = 0;
        for (const QByteArray& line : lines) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject c = QJsonDocument::fromJson(line).object();
            const nlp::Doc doc = nlp::make_doc(*tok, *vocab, c["text"].toString());
            QStringList got_tokens, got_norms, want_tokens, want_norms;
            for (const nlp::Token& t : doc.tokens) {
                got_tokens.append(t.text());
                got_norms.append(t.norm());
            }
            for (const QJsonValue& v : c["tokens"].toArray())
                want_tokens.append(v.toString());
            EXPECT_EQ(got_tokens, want_tokens) << name;
            // Norms are compared only for cases that list them; the others check the tokens alone.
            if (c.contains("norms")) {
                for (const QJsonValue& v : c["norms"].toArray())
                    want_norms.append(v.toString());
                EXPECT_EQ(got_norms, want_norms) << name;
            }
            ++checked;
        }
        // A missing case file reads as empty and would leave the loop with nothing to compare, so
        // at least one case must have been checked.
        EXPECT_GT(checked, 0) << name;
    }
}

} // namespace
