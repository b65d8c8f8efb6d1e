#pragma once
// Public interface of the language-pipeline runtime: load a spaCy v3 pipeline folder and run its tokenizer
// and every enabled component (tok2vec, tagger, morphologizer, parser, lemmatizers, attribute ruler,
// named-entity recognizer) on a text, in the pipeline's order. Offsets are QString (UTF-16) indices into the
// processed text. A loaded Pipeline is immutable and may be shared between threads.

#include <QString>
#include <QStringList>

#include <memory>
#include <stdexcept>
#include <vector>

namespace nlp {

// Raised for a folder that is not a pipeline, an unsupported architecture or version, and truncated or
// corrupt files; the message names the file, component or parameter at fault.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Token {
    qsizetype idx = 0; // start offset in the text
    QString text;
    bool ws = false; // followed by one blank (the token's trailing whitespace)
    QString lower;
    QString norm;
    // The lemma the pipeline's lemmatizer or attribute ruler gave; without one, the lookup table's lemma
    // when the vocabulary has that table, else the lower-case form.
    QString lemma;
    QString tag;        // fine-grained tag ("" when no component sets one)
    QString pos;        // universal part of speech ("NOUN", …; "" when unset)
    QString morph;      // morphological features, "Field=Value" pairs joined by "|" ("" when none)
    QString dep;        // dependency label ("" without a parser; "ROOT" for a sentence's root)
    qsizetype head = 0; // index of the head token; a root, and every token without a parser, is its own
    // 1: starts a sentence, -1: does not, 0: unknown (no parser ran); the first token always starts one.
    int sent_start = 0;
    QString shape;
    QString prefix;
    QString suffix;
    bool is_punct = false;
    bool is_space = false;
    bool is_stop = false;
    bool is_alpha = false;
    bool is_digit = false;
    bool like_num = false;

    qsizetype end() const { return idx + text.size(); }
};

struct Entity {
    QString label;
    qsizetype start = 0; // character offsets, end exclusive
    qsizetype end = 0;
    qsizetype start_token = 0; // token indices, end exclusive
    qsizetype end_token = 0;
};

struct Doc {
    QString text;
    std::vector<Token> tokens;
    std::vector<Entity> ents;
};

// The most threads the runtime spreads the arithmetic of one text over. By default the environment variable
// VELARION_WORKERS when it holds a whole number from 1 up, else the machine's cores; 1 runs everything on the
// calling thread. set_max_threads(0) goes back to that default.
int max_threads();
void set_max_threads(int threads);
// The number VELARION_WORKERS gives (a whole number from 1 up, surrounding blanks allowed), else the cores.
int workers_from_environment();

// While it lives, calls made on the creating thread use at most `threads` threads (at least 1), so that work
// already spread over several threads does not spread each piece again.
class ThreadLimit {
public:
    explicit ThreadLimit(int threads);
    ~ThreadLimit();
    ThreadLimit(const ThreadLimit&) = delete;
    ThreadLimit& operator=(const ThreadLimit&) = delete;

private:
    int previous_;
};

class PipelineImpl;

class Pipeline {
public:
    // Loads the pipeline folder `path` (the folder holding config.cfg, or a package folder holding exactly
    // one "<name>-<version>/" sub-folder with a config.cfg). Throws LoadError.
    static std::shared_ptr<const Pipeline> load(const QString& path);

    // Tokenizes `text` and, when the pipeline has a ner component, finds its entities.
    Doc process(const QString& text) const;
    // Tokenizer only.
    Doc tokenize(const QString& text) const;

    QString lang() const;    // "it", "en", …
    QString name() const;    // meta.json name, e.g. "core_news_lg"
    QString version() const; // meta.json version
    bool has_ner() const;
    QStringList ner_labels() const;

    ~Pipeline();
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

private:
    explicit Pipeline(std::unique_ptr<PipelineImpl> impl);
    std::unique_ptr<PipelineImpl> impl_;
};

} // namespace nlp
