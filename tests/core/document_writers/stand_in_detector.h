#pragma once
// A stand-in for the detector in the tests of the writers and the document outputs.

#include "core/anonymizer.h"

#include <QString>

#include <algorithm>
#include <utility>
#include <vector>

namespace velarion::testing {

// Reports every occurrence of a few known (entity type, value) pairs, written exactly so, by start.
inline Anonymizer::DetectFunction finds(std::vector<std::pair<QString, QString>> values) {
    return [values](const QString& text, const QString&) {
        std::vector<DetectedEntity> found;
        for (const auto& [type, value] : values)
            for (qsizetype at = text.indexOf(value); at >= 0; at = text.indexOf(value, at + value.size()))
                found.push_back({type, at, at + value.size(), value, 0.9});
        std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.start < b.start; });
        return found;
    };
}

} // namespace velarion::testing
