#pragma once
// The real analyzer over the program's recognizers, with a stand-in pipeline whose tokens are the runs of
// non-blank characters and whose lemmas are their lower-cased text, so that context words act as they do
// with a language model's tokens.

#include "analysis/analyzer_engine.h"
#include "core/detectors/country_specific_recognizers.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <memory>
#include <ostream>
#include <vector>

namespace velarion::testing {

class WhitespaceNlpEngine : public analysis::NlpEngine {
public:
    analysis::NlpArtifacts process(const QString& text, const QString& /*language*/) const override {
        analysis::NlpArtifacts a;
        qsizetype i = 0;
        while (i < text.size()) {
            if (text[i].isSpace()) {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < text.size() && !text[j].isSpace())
                ++j;
            analysis::ArtifactToken t;
            t.start = i;
            t.end = j;
            const QString word = text.mid(i, j - i);
            t.lemma = word.toLower();
            t.is_punct = std::all_of(word.begin(), word.end(), [](QChar c) { return c.isPunct(); });
            a.tokens.push_back(t);
            i = j;
        }
        return a;
    }
    bool supports(const QString&) const override { return true; }
};

struct Found {
    QString type;
    QString text;
    qsizetype start = 0;
    double score = 0.0;
    bool operator==(const Found& o) const {
        return type == o.type && text == o.text && start == o.start && std::abs(score - o.score) < 1e-9;
    }
};

inline std::ostream& operator<<(std::ostream& os, const Found& f) {
    return os << f.type.toStdString() << " '" << f.text.toStdString() << "'@" << f.start << " " << f.score;
}

// An engine holding the recognizers of all five languages, as the detector registers them.
inline std::shared_ptr<analysis::AnalyzerEngine> make_engine() {
    const QStringList languages{"it", "en", "de", "fr", "es"};
    auto engine =
        std::make_shared<analysis::AnalyzerEngine>(std::make_shared<WhitespaceNlpEngine>(), languages);
    for (const auto& r : recognizers_for_languages(languages))
        engine->registry().add_recognizer(r);
    return engine;
}

// The findings over the default threshold, ordered by start then type.
inline std::vector<Found> analyze(const analysis::AnalyzerEngine& engine, const QString& text,
                                  const QString& language, double threshold = 0.5) {
    std::vector<Found> out;
    for (const auto& r : engine.analyze(text, language, {}, threshold))
        out.push_back({r.entity_type, text.mid(r.start, r.end - r.start), r.start, r.score});
    std::sort(out.begin(), out.end(), [](const Found& a, const Found& b) {
        return a.start != b.start ? a.start < b.start : a.type < b.type;
    });
    return out;
}

} // namespace velarion::testing
