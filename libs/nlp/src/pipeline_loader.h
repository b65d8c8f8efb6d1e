#pragma once
// Loading a pipeline folder: config.cfg, meta.json, the tokenizer, the vocabulary (lookups, vectors when a
// model reads them) and the ner component with the tok2vec it uses (its own, or the shared tok2vec
// component it listens to). Components the runtime does not run are skipped.

#include "ner.h"
#include "tok2vec.h"
#include "tokenizer.h"
#include "vectors.h"
#include "vocab.h"

#include "nlp/pipeline.h"

#include <QString>

#include <memory>
#include <vector>

namespace nlp {

class PipelineImpl {
public:
    // Throws LoadError.
    static std::unique_ptr<PipelineImpl> load(const QString& path);

    // Tokens only; `features` receives the embedding inputs when given.
    Doc tokenize(const QString& text, std::vector<TokenFeatures>* features = nullptr) const;
    // The same tokens, with long texts split at line breaks and the pieces tokenized on up to `threads`
    // threads.
    Doc tokenize_parallel(const QString& text, std::vector<TokenFeatures>& features, int threads) const;
    // Tokens and entities, the model's arithmetic spread over up to `threads` threads (the results are the
    // same for any number).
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

    QString folder; // the folder holding config.cfg
    QString lang;
    QString name;
    QString version;
    std::shared_ptr<const Tokenizer> tokenizer;
    std::shared_ptr<const Vocab> vocab;
    std::shared_ptr<const Vectors> vectors; // loaded only when a model reads static vectors
    std::shared_ptr<const Tok2Vec> tok2vec; // the rows the ner reads
    std::shared_ptr<const NerModel> ner;
};

// The number of threads process() uses for a document of `tokens` tokens: one for short documents, where
// starting threads costs more than it gains.
int threads_for(std::size_t tokens);

} // namespace nlp
