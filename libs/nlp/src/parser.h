#pragma once
// The dependency parser of spacy.TransitionBasedParser.v2 with state_type "parser": the arc-eager
// transition system (shift, reduce, left arc, right arc, sentence break) decoded greedily, the state's
// eight feature tokens (the first two buffer tokens, the top three stack tokens, the newest left child of
// the buffer's first token and of the stack's top, the newest right child of the stack's top) scored by
// the shared transition model. The result gives every token its head and label, and the sentence starts
// that follow from the heads.

#include "ner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace nlp {

enum class ArcMove { Shift = 0, Reduce = 1, Left = 2, Right = 3, Break = 4 };

struct ArcEagerMoves {
    struct Entry {
        ArcMove move = ArcMove::Shift;
        int label = 0; // index into labels; 0 is the empty label
    };
    std::vector<Entry> moves;
    QStringList labels; // labels[0] is ""

    // Throws LoadError for a file that is not a moves file of the arc-eager system.
    static ArcEagerMoves from_bytes(const QByteArray& bytes, const QString& component);
};

// One document's parse: per token the head's index (a root is its own head), the label and whether it
// starts a sentence (1) or not (-1).
struct Parse {
    std::vector<int> heads;
    std::vector<int> deps; // the label's index in ArcEagerMoves::labels, or -1 for a root ("ROOT")
    std::vector<signed char> sent_starts;
};

class DependencyParser {
public:
    static std::shared_ptr<const DependencyParser> load(const ParserSpec& spec, const ModelFile& file,
                                                        const std::map<const LayerSpec*, std::size_t>& nodes,
                                                        int tok2vec_width, ArcEagerMoves moves);

    const ArcEagerMoves& moves() const { return moves_; }
    // Parses a document of `n` tokens whose tok2vec rows are `tokvecs`.
    Parse parse(const std::vector<float>& tokvecs, int n, int threads) const;
    // The same, reading the tok2vec rows window by window from `rows_for`; the precomputed rows of a
    // window are dropped once no part of the state can reach its tokens.
    // `window` (a multiple of kTokenBlock) is the number of tokens whose rows are computed together;
    // `trace`, when given, receives the score of every move taken.
    Parse parse(const RowsFor& rows_for, int n, int threads, int window = kRowWindow,
                std::vector<float>* trace = nullptr) const;

private:
    DependencyParser() = default;
    ArcEagerMoves moves_;
    TransitionModel model_;
    int tok2vec_width_ = 0;
};

// The sentence starts that follow from `heads` (the head index of every token), computed as the reference
// derives them after a parse: the leftmost token of every root's subtree starts a sentence.
std::vector<signed char> sentence_starts_from_heads(const std::vector<int>& heads);

} // namespace nlp
