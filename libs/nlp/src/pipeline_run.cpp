// Running a loaded pipeline: the tokenizer (on long texts in pieces on several threads), then every
// component in the pipeline's order over the shared run state.

#include "pipeline_impl.h"

#include "cpu/pool.h"
#include "unicode_text.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>

namespace nlp {

int threads_for(std::size_t tokens, int threads) {
    if (tokens < 4 * static_cast<std::size_t>(kTokenBlock))
        return 1;
    return std::max(1, threads);
}

int row_window_for(int threads) {
    const int capped = std::clamp(threads, 1, kMaxRowWindow / kWindowPerThread);
    return std::max(kRowWindow, capped * kWindowPerThread);
}

Doc PipelineImpl::tokenize(const QString& text, std::vector<TokenFeatures>* features) const {
    return make_doc(*tokenizer, *vocab, text, features);
}

namespace {

// Cut points for tokenizing a long text in pieces: only where next_cut allows (right after a line break
// followed by a character the tokenizer does not count as whitespace), where the tokenizer starts afresh
// whatever came before, so the pieces' tokens are exactly the whole text's.
std::vector<qsizetype> piece_bounds(const QString& text, int pieces) {
    std::vector<qsizetype> bounds{0};
    const qsizetype n = text.size();
    for (int k = 1; k < pieces; ++k) {
        const qsizetype p = next_cut(text, std::max(bounds.back() + 1, n * k / pieces));
        if (p >= n)
            break;
        bounds.push_back(p);
    }
    bounds.push_back(n);
    return bounds;
}

// The tokens of `text`, tokenized in pieces on up to `threads` threads, and their embedding inputs in
// `features` when given. A long text goes in waves of two pieces per thread, each wave joining the document
// before the next is made.
Doc tokenize_pieces(const PipelineImpl& p, const QString& text, std::vector<TokenFeatures>* features,
                    int threads) {
    constexpr qsizetype kMinPiece = 16384;
    const qsizetype wave_chars = std::max<qsizetype>(p.tokenize_wave, 1);
    const qsizetype waves = std::max<qsizetype>(1, (text.size() + wave_chars - 1) / wave_chars);
    const int per_wave = static_cast<int>(std::min<qsizetype>(threads * 2, text.size() / waves / kMinPiece));
    if (threads <= 1 || per_wave <= 1)
        return p.tokenize(text, features);
    check_text_size(text);
    const std::vector<qsizetype> bounds = piece_bounds(text, static_cast<int>(waves * per_wave));
    const int count = static_cast<int>(bounds.size()) - 1;
    Doc doc;
    doc.text = text;
    if (features)
        features->clear();
    constexpr std::size_t kTrimBytes = std::size_t{32} << 20;
    [[maybe_unused]] bool trim_pieces = false;
    // One table of strings for the whole document: each piece's ids are mapped onto it.
    auto strings = std::make_shared<TokenStrings>();
    std::vector<std::uint32_t> remap;
    std::vector<Doc> docs(per_wave);
    std::vector<std::vector<TokenFeatures>> feats(per_wave);
    for (int wave_first = 0; wave_first < count; wave_first += per_wave) {
        const int in_wave = std::min(per_wave, count - wave_first);
        // Each piece reads the caller's text in place: it outlives the pieces.
        cpu::run_tasks(in_wave, threads, [&](int k) {
            const int i = wave_first + k;
            const QString piece =
                QString::fromRawData(text.constData() + bounds[i], bounds[i + 1] - bounds[i]);
            docs[k] = p.tokenize(piece, features ? &feats[k] : nullptr);
        });
        if (wave_first == 0) {
            // Sized once, from the first wave. Each piece is freed as soon as it is moved.
            std::size_t made = 0;
            for (int k = 0; k < in_wave; ++k)
                made += docs[k].tokens.size();
            const std::size_t expected = expected_tokens(made, bounds[in_wave], text.size());
            doc.tokens.reserve(expected);
            if (features)
                features->reserve(expected);
            trim_pieces = expected * sizeof(nlp::Token) >= kTrimBytes;
        }
        for (int k = 0; k < in_wave; ++k) {
            const int i = wave_first + k;
            const qsizetype first = static_cast<qsizetype>(doc.tokens.size());
            if (!docs[k].tokens.empty()) {
                const TokenStrings& own = *docs[k].tokens.front().strings();
                remap.resize(own.size());
                for (std::size_t id = 0; id < own.size(); ++id)
                    remap[id] = strings->intern(own.at(static_cast<std::uint32_t>(id)));
            }
            for (nlp::Token& t : docs[k].tokens) {
                t.rebind(strings, remap);
                t.idx += bounds[i];
                t.head += first;
                if (first > 0)
                    t.sent_start = 0; // only the text's first token is known to start a sentence
                doc.tokens.push_back(std::move(t));
            }
            docs[k] = Doc();
            if (features) {
                features->insert(features->end(), feats[k].begin(), feats[k].end());
                std::vector<TokenFeatures>().swap(feats[k]);
            }
            // The piece was made on another thread, whose arena keeps the freed memory; on a long text
            // handing it back keeps the process from holding the tokens twice over at the end of the merge.
            // A short text's pieces are left to the arenas, whose threads reuse the memory for the model's
            // rows: trimming them would only have those pages faulted in again.
#ifdef __GLIBC__
            if (trim_pieces)
                malloc_trim(0);
#endif
        }
    }
    return doc;
}

} // namespace

Doc PipelineImpl::tokenize_parallel(const QString& text, std::vector<TokenFeatures>& features,
                                    int threads) const {
    return tokenize_pieces(*this, text, &features, threads);
}

Doc PipelineImpl::tokenize_parallel(const QString& text, int threads) const {
    return tokenize_pieces(*this, text, nullptr, threads);
}

Doc PipelineImpl::process(const QString& text, int threads) const {
    Doc doc = tokenize_parallel(text, threads);
    if (components.empty() || doc.tokens.empty())
        return doc;
    // The embedding inputs are read from the tokens block by block, not held for the whole document.
    const std::vector<Token>& tokens = doc.tokens;
    FeatureSource features{static_cast<int>(tokens.size()),
                           [&tokens](int begin, int end, TokenFeatures* out) {
                               for (int i = begin; i < end; ++i) {
                                   const Token& t = tokens[i];
                                   const TokenStrings& s = *t.strings();
                                   TokenFeatures& f = out[i - begin];
                                   f.orth = s.key(t.id(Token::Text));
                                   f.lower = s.key(t.id(Token::Lower));
                                   f.norm = s.key(t.id(Token::Norm));
                                   f.shape = s.key(t.id(Token::Shape));
                                   f.prefix = s.key(t.id(Token::Prefix));
                                   f.suffix = s.key(t.id(Token::Suffix));
                                   f.spacy = t.ws;
                                   f.is_space = t.is_space;
                               }
                           }};
    RunState st{doc, std::move(features), threads, {}, {}, std::vector<char>(tokens.size(), 0)};
    st.row_window = row_window > 0 ? row_window : row_window_for(threads);
    st.whole_rows_limit = whole_rows_limit;
    for (std::size_t i = 0; i < components.size(); ++i) {
        components[i]->run(st);
        for (const QString& name : release_after[i])
            st.rows.erase(name); // its last listener has run
    }
    return doc;
}

std::vector<float> PipelineImpl::component_rows(const QString& name,
                                                const std::vector<TokenFeatures>& features,
                                                int threads) const {
    const auto it = tok2vec_components.find(name);
    if (it == tok2vec_components.end())
        return {};
    return it->second->forward(features, threads);
}

PipelineImpl::Activations PipelineImpl::activations(const QString& text) const {
    Activations a;
    std::vector<TokenFeatures> features;
    a.doc = tokenize(text, &features);
    if (!ner)
        return a;
    a.tok2vec_width = tok2vec->width();
    a.tok2vec = tok2vec->forward(features, 1);
    a.hidden = ner->hidden();
    a.projected = ner->project(a.tok2vec, static_cast<int>(features.size()), 1);
    return a;
}

} // namespace nlp
