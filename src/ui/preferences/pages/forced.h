#pragma once
// The permanent forced-words page: words always anonymized. Works as the exclusions page, on its own key.

#include "ui/preferences/pages/exclusions.h"

namespace velarion::ui::preferences {

class ForcedPage : public ExclusionsPage {
    Q_OBJECT
public:
    explicit ForcedPage(QWidget* parent = nullptr);

    // The stored forced words, without blank entries (a blank one would match everywhere).
    static QSet<QString> get_permanent_forced();
};

} // namespace velarion::ui::preferences
