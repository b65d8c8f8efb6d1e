#pragma once
// Helpers shared by the mapping viewer's source files.

#include "pytext/text.h"

#include <QSet>
#include <QString>

namespace velarion::ui::mapping_viewer_detail {

// Sets the flag for the lifetime of the guard and clears it on every exit path.
class FlagGuard {
public:
    explicit FlagGuard(bool& flag) : flag_(flag) { flag_ = true; }
    ~FlagGuard() { flag_ = false; }
    FlagGuard(const FlagGuard&) = delete;
    FlagGuard& operator=(const FlagGuard&) = delete;

private:
    bool& flag_;
};

// The stored words and their trimmed forms: the commands store trimmed text, the preferences may have kept
// blanks, and a row is compared by its trimmed original, so each side meets the other in the same form.
inline QSet<QString> comparable_forms(const QSet<QString>& words) {
    QSet<QString> forms = words;
    for (const QString& word : words)
        forms.insert(pytext::strip(word));
    return forms;
}

} // namespace velarion::ui::mapping_viewer_detail
