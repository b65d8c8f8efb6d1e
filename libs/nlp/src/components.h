#pragma once
// The components of a pipeline besides the tokenizer, tok2vec and the two transition-based ones: the
// token classifier of spacy.Tagger.v2 (shared by the tagger, the morphologizer and the trainable
// lemmatizer), the edit trees of the trainable lemmatizer, the rule lemmatizer's tables, the subset of
// token patterns the attribute ruler matches, and the normal form of morphological features.

#include "config.h"
#include "model_io.h"
#include "nlp/pipeline.h"
#include "string_store.h"
#include "tok2vec.h"

#include <QByteArray>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace nlp {

// The Tagger.v2 section `section` of `component`: its tok2vec (a listener or its own) and the output
// layer. Throws LoadError for another architecture.
struct TaggerSpec {
    LayerPtr root;
    LayerPtr softmax;
    Tok2VecSource tok2vec;
};
TaggerSpec tagger_spec(const Config& config, const QString& section, const QString& component);

// The linear output layer of a Tagger.v2 model: a class per token, the first of the highest scores.
class TokenClassifier {
public:
    // `classes`, when not negative, is the number of classes the component's labels give.
    void load(const TaggerSpec& spec, const ModelFile& file,
              const std::map<const LayerSpec*, std::size_t>& nodes, int tok2vec_width, int classes);
    int classes() const { return classes_; }
    int width() const { return width_; }
    // The class of each of the `n` tokens whose rows (n × width) start at `tokvecs`. Rows are scored in
    // blocks of kTokenBlock counted from the first one.
    std::vector<int> predict(const float* tokvecs, int n, int threads) const;

private:
    int width_ = 0;
    int classes_ = 0;
    std::vector<float> W_, b_; // classes × width, classes
};

// A morphological analysis in its normal form: "Field=Value" pairs sorted, several values of one field
// sorted and joined by ","; "" when empty.
QString normalize_morph(const QString& features);
// The value of `field` in a normal-form analysis, empty when absent.
QString morph_value(const QString& morph, const QString& field);

// The edit trees of a trainable lemmatizer ("trees" file). A tree turns a form into its lemma, or does not
// apply to it.
class EditTrees {
public:
    // Throws LoadError naming `component` for a file that is not one, or a string the store lacks.
    static EditTrees from_bytes(const QByteArray& bytes, const StringStore& strings,
                                const QString& component);
    std::size_t size() const { return nodes_.size(); }
    std::optional<QString> apply(std::uint32_t tree, const QString& form) const;

private:
    struct Node {
        bool match = false;
        std::uint32_t prefix_len = 0, suffix_len = 0;
        std::uint32_t prefix_tree = 0, suffix_tree = 0;
        QString orig, subst;
    };
    bool apply(std::uint32_t tree, const std::u32string& form, std::u32string& out, int depth) const;
    std::vector<Node> nodes_;
};

// The tables of a rule lemmatizer (lemmatizer/lookups/lookups.bin), keyed by the string-store key of the
// lower-case part of speech.
struct RuleTables {
    std::map<std::uint64_t, std::vector<std::pair<QString, QString>>> rules;
    std::map<std::uint64_t, QHash<QString, QStringList>> exceptions;
    std::map<std::uint64_t, QSet<QString>> index;

    // Throws LoadError when the file is not a lookups file or lacks the "lemma_rules" table.
    static RuleTables from_bytes(const QByteArray& bytes, const QString& component);
};

// The English rule lemmatizer: the lemma of `text` with part of speech `pos` and analysis `morph`.
QString english_rule_lemma(const RuleTables& tables, const QString& text, const QString& pos,
                           const QString& morph);

// A Matcher pattern of the subset the attribute ruler needs: a fixed sequence of tokens, each tested on
// attributes by equality or by membership ("IN", "NOT_IN").
struct TokenPattern {
    struct Test {
        int attr = 0;         // the token attribute tested (ORTH, LOWER, …, the flags, LIKE_EMAIL)
        int op = 0;           // 0 ==, 1 IN, 2 NOT_IN
        QSet<QString> values; // strings (for flags "1" or "0")
    };
    std::vector<std::vector<Test>> tokens;
    // Whether the tokens from `start` on match, read as they are now.
    bool matches(const std::vector<Token>& doc, std::size_t start) const;
};

struct AttributeRule {
    std::vector<TokenPattern> patterns;
    int index = 0;
    std::optional<QString> tag, pos, morph, lemma;
};

// The attribute ruler's "patterns" file. Throws LoadError naming the component and what it does not support.
std::vector<AttributeRule> attribute_rules_from_bytes(const QByteArray& bytes, const QString& component);

// like_email of the reference's lexical attributes.
bool like_email(const QString& text);

} // namespace nlp
