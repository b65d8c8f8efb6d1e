#pragma once
// The anonymization page: the alias style, the PDF save strategy and one switch per entity type of the
// working languages. Stored on OK; unticking every type is confirmed first.

#include "ui/preferences/page.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

class QCheckBox;

namespace velarion::ui {
class MenuButton;
}

namespace velarion::ui::preferences {

class AnonymizationPage : public PreferencesPage {
    Q_OBJECT
public:
    explicit AnonymizationPage(QWidget* parent = nullptr);

    bool saves_on_ok() const override { return true; }
    // With no entity type ticked, asks whether to anonymize only the forced words.
    bool validate() override;
    void save() override;

    // (stored value, label key) of the two selectors, in menu order.
    static const QList<std::pair<QString, QString>>& alias_styles();
    static const QList<std::pair<QString, QString>>& pdf_strategies();

    MenuButton* style_combo() const { return style_combo_; }
    MenuButton* pdf_combo() const { return pdf_combo_; }
    const QStringList& entity_types() const { return entity_types_; }
    // The switch of `type`, or null when the page does not show it.
    QCheckBox* entity_checkbox(const QString& type) const;

private:
    void build_ui();
    void load();

    QStringList entity_types_;
    QList<QCheckBox*> checkboxes_; // in the order of entity_types_
    MenuButton* style_combo_ = nullptr;
    MenuButton* pdf_combo_ = nullptr;
};

} // namespace velarion::ui::preferences
