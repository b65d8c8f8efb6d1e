#pragma once
// Turns a text that uses a session's aliases (an assistant's answer to an anonymized text) back into the
// original values, longest alias first, leaving the aliases of excluded originals and entity types alone.

#include <QSet>
#include <QString>

namespace velarion {

class Session;

class DeAnonymizer {
public:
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
};

} // namespace velarion
