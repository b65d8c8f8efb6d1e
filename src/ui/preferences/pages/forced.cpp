/*
 * Reuses the exclusions page's list handling and storage under another settings key and
 * description, and returns the stored words as a set, without order or duplicates.
 */
#include "ui/preferences/pages/forced.h"

#include "core/settings_store.h"

namespace velarion::ui::preferences {

ForcedPage::ForcedPage(QWidget* parent)
    : ExclusionsPage(parent, settings_keys::PERMANENT_FORCED_ANONYMIZATIONS,
                     QStringLiteral("dialog.forced_anonymizations.desc")) {}

QSet<QString> ForcedPage::get_permanent_forced() {
    const QStringList words = read_words(settings_keys::PERMANENT_FORCED_ANONYMIZATIONS);
    return QSet<QString>(words.begin(), words.end());
}

} // namespace velarion::ui::preferences
