#pragma once
// A loaded pipeline: its tokenizer, vocabulary and enabled components in the pipeline's order, and the
// state one run of them shares. Loading is in pipeline_loader.cpp and pipeline_components.cpp (one factory
// per kind of component); tokenizing and running the components in pipeline_run.cpp.

#include "ner.h"
#include "parser.h"
#include "tok2vec.h"
#include "tokenizer.h"
#include "vectors.h"
#include "vocab.h"

#include "nlp/pipeline.h"

#include <QString>

#include <map>
#include <memory>
#include <vector>

namespace nlp {

// Up to this many tokens the output of a shared tok2vec component is computed once for the whole document
// and held while its listeners run; a longer document's listeners compute the rows window by window
// (row_window tokens and the context the encoder needs), so that the memory they take does not grow with
// the text. The rows are identical either way; the windowed way computes them once per listener, so it
// costs time (about a third more for a full pipeline) and is kept for long documents: the rows held whole
// are at most this many tokens' (25 MB at width 96).
inline constexpr int kWholeRowsLimit = 64 * 1024;

class Component;

// What the components of one run share: the document, its features, the outputs of the tok2vec
// components that others listen to, and the sentence starts once a parser has set them.
struct RunState {
    Doc& doc;
    FeatureSource features; // read from the tokens as the rows are computed
    int threads = 1;
    std::map<QString, std::vector<float>> rows; // by tok2vec component name
    std::vector<signed char> sent_starts;       // empty until a parser ran
    std::vector<char> lemma_set;                // per token: a component set its lemma
    // The class of every token for the classifiers whose classes a shared tok2vec component computed
    // along with its windowed rows, until each classifier runs.
    std::map<const Component*, std::vector<int>> classes = {};
    int row_window = kRowWindow;            // tokens whose tok2vec rows a listener holds at a time
    int whole_rows_limit = kWholeRowsLimit; // the most tokens whose shared rows are held whole
    int n() const { return features.n; }
};

class Component {
public:
    virtual ~Component() = default;
    virtual void run(RunState& state) const = 0;
    QString name;
    QString factory;
};

// A text longer than this is tokenized in waves of pieces of about this many characters, each joining the
// document as it is done, so that only one wave's pieces exist beside it.
inline constexpr qsizetype kTokenizeWave = qsizetype{1} << 21;

class PipelineImpl {
public:
    // Loads the pipeline folder `path`: config.cfg, meta.json, the tokenizer, the vocabulary (lookups,
    // vectors when a model reads them) and every enabled component. Disabled components are neither loaded
    // nor run; an enabled component of a factory the runtime does not know is a load error. Throws
    // LoadError.
    static std::unique_ptr<PipelineImpl> load(const QString& path);

    // Tokens only; `features` receives the embedding inputs when given.
    Doc tokenize(const QString& text, std::vector<TokenFeatures>* features = nullptr) const;
    // The same tokens, with long texts split at line breaks and the pieces tokenized on up to `threads`
    // threads.
    Doc tokenize_parallel(const QString& text, std::vector<TokenFeatures>& features, int threads) const;
    // The same without the embedding inputs.
    Doc tokenize_parallel(const QString& text, int threads) const;
    // Tokens and every component's annotations, the model's arithmetic spread over up to `threads` threads
    // (the results are the same for any number).
    Doc process(const QString& text, int threads) const;

    // Intermediate rows of the ner for checks: the tok2vec output it reads and its projection.
    struct Activations {
        Doc doc;
        int tok2vec_width = 0;
        std::vector<float> tok2vec;
        int hidden = 0;
        std::vector<float> projected;
    };
    Activations activations(const QString& text) const;
    // The output rows of the tok2vec component `name` (n × width), empty when there is no such component.
    std::vector<float> component_rows(const QString& name, const std::vector<TokenFeatures>& features,
                                      int threads) const;

    QString folder; // the folder holding config.cfg
    QString lang;
    QString name;
    QString version;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::shared_ptr<const Vocab> vocab;
    std::shared_ptr<const Vectors> vectors; // loaded only when a model reads static vectors
    std::shared_ptr<const Tok2Vec> tok2vec; // the rows the ner reads
    std::shared_ptr<const NerModel> ner;
    std::shared_ptr<const DependencyParser> parser;           // the first parser, for checks
    std::vector<std::shared_ptr<const Component>> components; // the enabled ones, in the pipeline's order
    std::vector<QStringList> release_after; // per component: the tok2vec rows no later component reads
    std::map<QString, std::shared_ptr<const Tok2Vec>> tok2vec_components;
    // How many tokens' rows the listeners and the decoders hold at a time (a multiple of kTokenBlock; 0:
    // row_window_for the run's threads) and the longest document whose shared tok2vec rows are held
    // whole; tests set them to check that windowed runs give the whole-document results.
    int row_window = 0;
    int whole_rows_limit = kWholeRowsLimit;
    // The characters of a long text tokenized in one wave of pieces before they join the document;
    // tests set it to check that a text of several waves gives the one-thread tokens.
    qsizetype tokenize_wave = kTokenizeWave;
};

// The tokens of a window for each thread of a run: every window ends with its threads waiting for the last
// of its blocks, so a window of a few blocks per thread keeps that wait short beside the work.
inline constexpr int kWindowPerThread = 8 * kTokenBlock;
// The largest window the thread count gives (eight threads' worth), so that the rows held stay bounded on
// any machine: past eight threads a larger window was no faster and held about 100 MB more with the large
// model.
inline constexpr int kMaxRowWindow = 8 * kWindowPerThread;

// The window of a run on `threads` threads: kRowWindow for one, kWindowPerThread tokens per thread for more
// (never less than kRowWindow, never more than kMaxRowWindow). The results do not depend on it.
int row_window_for(int threads);

// The number of threads process() uses for a document of `tokens` tokens when the caller allows `threads`:
// one for short documents, where spreading the work costs more than it gains.
int threads_for(std::size_t tokens, int threads);

} // namespace nlp
