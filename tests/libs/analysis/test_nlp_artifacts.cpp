#include "analysis/nlp_artifacts.h"

#include <gtest/gtest.h>

#include <QSet>

#include <stdexcept>
#include <vector>

using namespace analysis;

namespace {

// Tokens of every kind a pipeline gives: words, blanks, punctuation, numbers, entity words, an empty token
// sharing its start with the next, lemmas shared between tokens and lemmas differing only in case, and
// offsets at both ends of the range.
std::vector<ArtifactToken> every_kind() {
    return {
        {0, 5, "mario", false, false},
        {6, 11, "rossi", false, false},
        {11, 12, ",", false, true},
        {12, 13, " ", false, false},
        {13, 16, "il", true, false},
        {17, 17, "", false, false},
        {17, 20, "347", false, false},
        {20, 21, ".", false, true},
        {22, 27, "Mario", false, false},
        {28, 33, "mario", false, false},
        {33, 36, "...", true, true},
        {36, 45, "-PRON-", false, false},
        {ArtifactTokens::kMaxOffset - 4, ArtifactTokens::kMaxOffset, "fine", false, false},
    };
}

} // namespace

TEST(ArtifactTokens, GiveBackEveryTokenAsAdded) {
    const std::vector<ArtifactToken> tokens = every_kind();
    ArtifactTokens added;
    for (const ArtifactToken& t : tokens)
        added.push_back(t);
    const ArtifactTokens from_list = tokens;
    ASSERT_EQ(added.size(), tokens.size());
    ASSERT_EQ(from_list.size(), tokens.size());
    QSet<QString> distinct;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        EXPECT_EQ(added[i], tokens[i]) << "token " << i;
        EXPECT_EQ(from_list[i], tokens[i]) << "token " << i;
        EXPECT_EQ(added.start(i), tokens[i].start) << "token " << i;
        EXPECT_EQ(added.end(i), tokens[i].end) << "token " << i;
        distinct.insert(tokens[i].lemma);
    }
    // Each distinct lemma is held once, whatever the number of tokens that carry it.
    EXPECT_EQ(added.lemma_count(), static_cast<std::size_t>(distinct.size()));
    EXPECT_FALSE(added.empty());
    EXPECT_TRUE(ArtifactTokens().empty());
}

TEST(ArtifactTokens, RefuseOffsetsOutOfRange) {
    const qsizetype max = ArtifactTokens::kMaxOffset;
    const ArtifactToken bad[] = {
        {-1, 3, "a", false, false},
        {0, -1, "a", false, false},
        {0, max + 1, "a", false, false},
        {max + 1, max + 2, "a", false, false},
    };
    for (const ArtifactToken& t : bad) {
        ArtifactTokens tokens;
        EXPECT_THROW(tokens.push_back(t), std::length_error) << t.start << ".." << t.end;
        EXPECT_THROW(tokens.push_back(t.start, t.end, tokens.lemma_id(t.lemma), false, false),
                     std::length_error)
            << t.start << ".." << t.end;
        EXPECT_TRUE(tokens.empty());
    }
}

TEST(ArtifactTokens, TokensAddedByLemmaIdReadAsTheTokensGiven) {
    const std::vector<ArtifactToken> tokens = every_kind();
    ArtifactTokens by_id;
    for (const ArtifactToken& t : tokens)
        by_id.push_back(t.start, t.end, by_id.lemma_id(t.lemma), t.is_stop, t.is_punct);
    ASSERT_EQ(by_id.size(), tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(by_id[i], tokens[i]) << "token " << i;
    EXPECT_EQ(by_id.lemma_id("rossi"), by_id.lemma_id("rossi"));
    EXPECT_EQ(by_id.lemma_count(), ArtifactTokens(tokens).lemma_count());
    // An id the table never gave is refused.
    EXPECT_THROW(by_id.push_back(0, 1, static_cast<std::uint32_t>(by_id.lemma_count()), false, false),
                 std::out_of_range);
    EXPECT_EQ(by_id.size(), tokens.size());
}
