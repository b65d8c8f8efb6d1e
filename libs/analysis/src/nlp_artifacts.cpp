#include "analysis/nlp_artifacts.h"

#include <stdexcept>
#include <string>

namespace analysis {

ArtifactTokens::ArtifactTokens(const std::vector<ArtifactToken>& tokens) {
    reserve(tokens.size());
    for (const ArtifactToken& t : tokens)
        push_back(t);
}

void ArtifactTokens::push_back(const ArtifactToken& t) {
    if (t.start < 0 || t.end < 0 || t.start > kMaxOffset || t.end > kMaxOffset)
        throw std::length_error("token offsets out of range: " + std::to_string(t.start) + ".." +
                                std::to_string(t.end));
    const auto known = lemma_ids_.constFind(t.lemma);
    std::uint32_t lemma = 0;
    if (known != lemma_ids_.constEnd()) {
        lemma = *known;
    } else {
        lemma = static_cast<std::uint32_t>(lemmas_.size());
        lemmas_.push_back(t.lemma);
        lemma_ids_.insert(t.lemma, lemma);
    }
    const std::uint8_t flags = (t.is_stop ? kStop : 0) | (t.is_punct ? kPunct : 0);
    tokens_.push_back(
        Packed{static_cast<std::int32_t>(t.start), static_cast<std::int32_t>(t.end), lemma, flags});
}

ArtifactToken ArtifactTokens::operator[](std::size_t i) const {
    const Packed& p = tokens_[i];
    return ArtifactToken{p.start, p.end, lemmas_[p.lemma], (p.flags & kStop) != 0, (p.flags & kPunct) != 0};
}

} // namespace analysis
