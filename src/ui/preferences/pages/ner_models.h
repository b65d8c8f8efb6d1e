#pragma once
// The recognition models page: for each working language, the model variant the detector loads, with a
// description of its accuracy, speed, size and needs. Stored on OK; choosing the transformer variant is
// confirmed first.

#include "ui/preferences/page.h"
#include "ui/preferences/services.h"

#include <QList>
#include <QString>
#include <utility>

class QLabel;

namespace velarion::ui {
class MenuButton;
}

namespace velarion::ui::preferences {

class NerModelsPage : public PreferencesPage {
    Q_OBJECT
public:
    explicit NerModelsPage(QWidget* parent = nullptr, TransformerEnvironment transformer = {});

    bool saves_on_ok() const override { return true; }
    // Asks before the transformer variant is kept; false when the user declines.
    bool validate() override;
    // Stores every language's variant.
    void save() override;

    // (language code, selector) in language-table order.
    const QList<std::pair<QString, MenuButton*>>& combos() const { return combos_; }
    MenuButton* combo(const QString& code) const;
    QLabel* description(const QString& code) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void build_ui();
    void load();
    void update_description(const QString& code);
    void refresh_descriptions();

    TransformerEnvironment transformer_;
    QList<std::pair<QString, MenuButton*>> combos_;
    QList<std::pair<QString, QLabel*>> descriptions_;
};

} // namespace velarion::ui::preferences
