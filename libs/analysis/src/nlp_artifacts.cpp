/*
 * Keeps tokens in a compact form: a lemma string is stored once in a table, and a token holds its
 * 32-bit offsets, the lemma's id and two flag bits. Tokens enter through push_back, which checks
 * offsets and id, and operator[] rebuilds a full ArtifactToken from the packed one and the table.
 */
#include "analysis/nlp_artifacts.h"

#include <stdexcept>
#include <string>

namespace analysis {

ArtifactTokens::ArtifactTokens(const std::vector<ArtifactToken>& tokens) {
    reserve(tokens.size());
    for (const ArtifactToken& t : tokens)
        push_back(t);
}

namespace {

void check_offsets(qsizetype start, qsizetype end) {
    if (start < 0 || end < 0 || start > ArtifactTokens::kMaxOffset || end > ArtifactTokens::kMaxOffset)
        throw std::length_error("token offsets out of range: " + std::to_string(start) + ".." +
                                std::to_string(end));
}

} // namespace

void ArtifactTokens::push_back(const ArtifactToken& t) {
    check_offsets(t.start, t.end); // before the lemma joins the table
    push_back(t.start, t.end, lemma_id(t.lemma), t.is_stop, t.is_punct);
}

void ArtifactTokens::push_back(qsizetype start, qsizetype end, std::uint32_t lemma, bool is_stop,
                               bool is_punct) {
    check_offsets(start, end);
    // operator[] later indexes lemmas_ with this id unchecked, so an unknown one must be stopped
    // here.
    if (lemma >= lemmas_.size())
        throw std::out_of_range("no lemma has the id " + std::to_string(lemma));
    const std::uint8_t flags = (is_stop ? kStop : 0) | (is_punct ? kPunct : 0);
    tokens_.push_back(Packed{static_cast<std::int32_t>(start), static_cast<std::int32_t>(end), lemma, flags});
}

std::uint32_t ArtifactTokens::lemma_id(const QString& lemma) {
    const auto known = lemma_ids_.constFind(lemma);
    if (known != lemma_ids_.constEnd())
        return *known;
    // The id is the index the lemma takes in lemmas_, so it is read before the push: the first
    // lemma gets 0.
    const auto id = static_cast<std::uint32_t>(lemmas_.size());
    lemmas_.push_back(lemma);
    lemma_ids_.insert(lemma, id);
    return id;
}

ArtifactToken ArtifactTokens::operator[](std::size_t i) const {
    const Packed& p = tokens_[i];
    return ArtifactToken{p.start, p.end, lemmas_[p.lemma], (p.flags & kStop) != 0, (p.flags & kPunct) != 0};
}

} // namespace analysis
