#pragma once
// Turns a text that uses a session's aliases (an assistant's answer to an anonymized text) back into the
// original values, longest alias first, leaving the aliases of excluded originals and entity types alone.

#include <QSet>
#include <QString>

#include <utility>
#include <vector>

namespace velarion {

class Session;

class DeAnonymizer {
public:
    // One alias and the original it gives back.
    using Replacement = std::pair<QString, QString>;

    // Holds a reference: aliases registered or changed later are used by the next call.
    explicit DeAnonymizer(const Session& session) : session(session) {}

    const Session& session;

    // Every occurrence of every non-empty alias (exact, case-sensitive, no word boundaries) becomes its
    // original, longest alias first. An original put back stays as put back: a shorter alias found inside
    // it is not replaced there. Aliases whose original is in `excluded_mappings` or `permanent_exclusions`,
    // or whose original's first row has an entity type in `excluded_categories`, stay. Never throws.
    QString deanonymize(const QString& text, const QSet<QString>& excluded_mappings = {},
                        const QSet<QString>& excluded_categories = {},
                        const QSet<QString>& permanent_exclusions = {}) const;

    // The (alias, original) pairs deanonymize puts back with these exclusions, in the order it tries them.
    // Empty when the session has no mapping.
    std::vector<Replacement> replacements(const QSet<QString>& excluded_mappings = {},
                                          const QSet<QString>& excluded_categories = {},
                                          const QSet<QString>& permanent_exclusions = {}) const;

    // deanonymize's replacement of one text with pairs made by replacements().
    static QString apply_replacements(const QString& text, const std::vector<Replacement>& pairs);
};

} // namespace velarion
