#pragma once
// Public interface of the language-pipeline runtime: load a spaCy v3 pipeline folder and run its tokenizer
// and every enabled component (tok2vec, tagger, morphologizer, parser, lemmatizers, attribute ruler,
// named-entity recognizer) on a text, in the pipeline's order. Offsets are QString (UTF-16) indices into the
// processed text. A loaded Pipeline is immutable and may be shared between threads.

#include <QHash>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

namespace nlp {

// Raised for a folder that is not a pipeline, an unsupported architecture or version, and truncated or
// corrupt files; the message names the file, component or parameter at fault.
struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The distinct strings of one document's tokens, each held once: a token keeps small ids into it. Strings
// are only added, so an id, and a reference to its string, stay valid while the table lives. Not
// thread-safe for adding: a Doc (and the copies that share its table) is annotated by one thread at a time.
class TokenStrings {
public:
    TokenStrings();
    // The id of `s`, added when new; id 0 is the empty string.
    std::uint32_t intern(const QString& s);
    const QString& at(std::uint32_t id) const { return strings_[id]; }
    // The string-store key (the reference's 64-bit hash) of the string `id`, which the embeddings read.
    std::uint64_t key(std::uint32_t id) const { return keys_[id]; }
    std::size_t size() const { return strings_.size(); }

private:
    std::deque<QString> strings_; // a deque: references stay valid as strings are added
    std::vector<std::uint64_t> keys_;
    QHash<QString, std::uint32_t> ids_;
};

// The longest text, in QString positions, that the pipeline processes; a longer one is refused with
// std::length_error.
inline constexpr qsizetype kMaxTextSize = 0x7FFFFFFF;

// One token. Its strings live once per document in a TokenStrings table that the document's tokens share
// (and keep alive), so a token holds ids, not strings; read them with the accessors, set them with set_*.
struct Token {
    enum Field : int { Text, Lower, Norm, Lemma, Tag, Pos, Morph, Dep, Shape, Prefix, Suffix, FieldCount };

    Token() = default;
    explicit Token(std::shared_ptr<TokenStrings> strings) : strings_(std::move(strings)) {}

    // The fields are in the order that packs them tightest (a document holds millions of tokens). Offsets and
    // token indices fit in 32 bits: the pipeline refuses a text longer than kMaxTextSize.
    std::int32_t idx = 0;  // start offset in the text
    std::int32_t head = 0; // index of the head token; a root, and every token without a parser, is its own

private:
    std::shared_ptr<TokenStrings> strings_;
    std::uint32_t ids_[FieldCount] = {};

public:
    // 1: starts a sentence, -1: does not, 0: unknown (no parser ran); the first token always starts one.
    std::int8_t sent_start = 0;
    // The flags share one byte.
    bool ws : 1 = false; // followed by one blank (the token's trailing whitespace)
    bool is_punct : 1 = false;
    bool is_space : 1 = false;
    bool is_stop : 1 = false;
    bool is_alpha : 1 = false;
    bool is_digit : 1 = false;
    bool like_num : 1 = false;

    const QString& text() const { return get(Text); }
    const QString& lower() const { return get(Lower); }
    const QString& norm() const { return get(Norm); }
    // The lemma the pipeline's lemmatizer or attribute ruler gave; without one, the lookup table's lemma
    // when the vocabulary has that table, else the lower-case form.
    const QString& lemma() const { return get(Lemma); }
    const QString& tag() const { return get(Tag); } // fine-grained tag ("" when no component sets one)
    const QString& pos() const { return get(Pos); } // universal part of speech ("NOUN", …; "" when unset)
    const QString& morph() const { return get(Morph); } // "Field=Value" pairs joined by "|" ("" when none)
    const QString& dep() const {
        return get(Dep);
    } // dependency label ("" without a parser; "ROOT" for a root)
    const QString& shape() const { return get(Shape); }
    const QString& prefix() const { return get(Prefix); }
    const QString& suffix() const { return get(Suffix); }

    void set_text(const QString& s) { set(Text, s); }
    void set_lower(const QString& s) { set(Lower, s); }
    void set_norm(const QString& s) { set(Norm, s); }
    void set_lemma(const QString& s) { set(Lemma, s); }
    void set_tag(const QString& s) { set(Tag, s); }
    void set_pos(const QString& s) { set(Pos, s); }
    void set_morph(const QString& s) { set(Morph, s); }
    void set_dep(const QString& s) { set(Dep, s); }
    void set_shape(const QString& s) { set(Shape, s); }
    void set_prefix(const QString& s) { set(Prefix, s); }
    void set_suffix(const QString& s) { set(Suffix, s); }

    const QString& get(Field f) const;
    void set(Field f, const QString& s);
    // The id of field `f` in strings(), and setting it directly (an id the table gave).
    std::uint32_t id(Field f) const { return ids_[f]; }
    void set_id(Field f, std::uint32_t id) { ids_[f] = id; }
    const std::shared_ptr<TokenStrings>& strings() const { return strings_; }
    // Moves the token onto the table `to`: `remap` gives, for every id of its current table, the id of the
    // same string in `to`.
    void rebind(std::shared_ptr<TokenStrings> to, const std::vector<std::uint32_t>& remap);

    qsizetype end() const { return idx + text().size(); }
};

// A document holds millions of tokens: two offsets, the strings' table, eleven string ids and one byte each
// for the sentence start and the flags.
static_assert(sizeof(Token) == 72);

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

// How a call runs. The runtime reads no setting of its own: the caller says how many threads a call may
// spread its arithmetic over, the calling thread included (1, the default: everything on the calling
// thread). The results are the same for any number. The threads come from one pool for the whole library,
// started as calls first ask for them and kept.
struct RunOptions {
    int threads = 1;
};

// Runs task(i) for i in [0, count) on up to `threads` threads of the runtime's one pool, the calling one
// included (with one thread, all on the calling thread), so that work beside the pipelines shares their
// threads instead of starting its own. A task may itself call run_tasks or process(). The first exception
// a task throws is rethrown once every task has run.
void run_tasks(int count, int threads, const std::function<void(int)>& task);

// Work beside the pipelines in the time their threads would otherwise wait: task(i) for i in [0, count) is
// taken, one task at a time, by a thread of the pool that has no pipeline work waiting, while the caller
// goes on (to run a pipeline, say); at most `threads` − 1 of the pool's threads take them at once, none with
// one thread. join() runs on the calling thread what no thread has taken, returns once every task has run
// and rethrows the first exception a task threw. Destroyed without join(), it drops the tasks not yet taken
// and waits for those running.
class SpareTimeTasks {
public:
    SpareTimeTasks(int count, int threads, std::function<void(int)> task);
    ~SpareTimeTasks();
    SpareTimeTasks(const SpareTimeTasks&) = delete;
    SpareTimeTasks& operator=(const SpareTimeTasks&) = delete;
    void join();

private:
    struct State;
    std::unique_ptr<State> state_;
};

class PipelineImpl;

class Pipeline {
public:
    // Loads the pipeline folder `path` (the folder holding config.cfg, or a package folder holding exactly
    // one "<name>-<version>/" sub-folder with a config.cfg). Throws LoadError.
    static std::shared_ptr<const Pipeline> load(const QString& path);

    // Tokenizes `text` and runs every enabled component on it, on up to options.threads threads (a short
    // text runs on the calling thread alone). Both throw std::length_error for a text longer than
    // kMaxTextSize.
    Doc process(const QString& text, const RunOptions& options = {}) const;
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
