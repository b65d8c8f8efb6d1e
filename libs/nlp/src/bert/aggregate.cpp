// The "simple" aggregation of the token-classification pipeline: a softmax per piece, the best label
// (first maximum), then runs of pieces grouped by their B-/I- tags into entity groups with the mean score.

#include "nlp/bert.h"

#include "../unicode_text.h"

#include <algorithm>
#include <cmath>

namespace nlp::bert {

namespace {

struct Tagged {
    QString label; // the full label, "B-PER"
    float score;
    QString word;
    qsizetype start;
    qsizetype end;
};

// (is_begin, tag): "B-X" → (true, X), "I-X" → (false, X); any other label is a continuation of itself.
std::pair<bool, QString> tag_of(const QString& label) {
    if (label.startsWith(QStringLiteral("B-")))
        return {true, label.mid(2)};
    if (label.startsWith(QStringLiteral("I-")))
        return {false, label.mid(2)};
    return {false, label};
}

QString python_strip(const QString& s) {
    qsizetype a = 0;
    qsizetype b = s.size();
    while (a < b && text::is_space(s[a].unicode()))
        ++a;
    while (b > a && text::is_space(s[b - 1].unicode()))
        --b;
    return s.mid(a, b - a);
}

EntityGroup group_of(const std::vector<Tagged>& run) {
    EntityGroup g;
    const QString& first = run.front().label;
    g.entity_group = first.mid(first.lastIndexOf(u'-') + 1);
    float sum = 0.0f;
    int count = 0;
    QString joined;
    for (const Tagged& t : run) {
        if (!std::isnan(t.score)) {
            sum += t.score;
            ++count;
        }
        if (&t != &run.front())
            joined += u' ';
        joined += t.word;
    }
    g.score = count ? sum / static_cast<float>(count) : std::nanf("");
    g.word = python_strip(joined.replace(QStringLiteral(" ##"), QString()));
    g.start = run.front().start;
    g.end = run.back().end;
    return g;
}

} // namespace

std::vector<EntityGroup> aggregate_simple(const QString& text, const Encoding& enc, const float* logits,
                                          const QStringList& labels, const Tokenizer& tokenizer) {
    const int n_labels = static_cast<int>(labels.size());
    std::vector<Tagged> tagged;
    // [CLS] and [SEP] are the first and the last entries; every piece between them is classified.
    for (std::size_t i = 1; i + 1 < enc.ids.size(); ++i) {
        const float* row = logits + static_cast<std::ptrdiff_t>(i) * n_labels;
        const float mx = *std::max_element(row, row + n_labels);
        std::vector<float> p(static_cast<std::size_t>(n_labels));
        float sum = 0.0f;
        for (int j = 0; j < n_labels; ++j) {
            p[static_cast<std::size_t>(j)] = std::exp(row[j] - mx);
            sum += p[static_cast<std::size_t>(j)];
        }
        int best = 0;
        for (int j = 0; j < n_labels; ++j) {
            p[static_cast<std::size_t>(j)] /= sum;
            if (p[static_cast<std::size_t>(j)] > p[static_cast<std::size_t>(best)])
                best = j;
        }
        const qsizetype start = enc.starts[i];
        const qsizetype end = enc.ends[i];
        const int id = enc.ids[i];
        const QString word = id == tokenizer.unk_id() ? text.mid(start, end - start) : tokenizer.token(id);
        tagged.push_back({labels[best], p[static_cast<std::size_t>(best)], word, start, end});
    }

    std::vector<EntityGroup> groups;
    std::vector<Tagged> run;
    for (Tagged& t : tagged) {
        if (!run.empty()) {
            const auto [begin, tag] = tag_of(t.label);
            if (begin || tag != tag_of(run.back().label).second) {
                groups.push_back(group_of(run));
                run.clear();
            }
        }
        run.push_back(std::move(t));
    }
    if (!run.empty())
        groups.push_back(group_of(run));
    std::erase_if(groups, [](const EntityGroup& g) { return g.entity_group == QStringLiteral("O"); });
    return groups;
}

} // namespace nlp::bert
