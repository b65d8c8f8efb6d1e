/*
 * Shows the stored anonymization choices in two selectors and a scrolling column of check boxes,
 * and writes them back on OK. The constructor fixes the entity types, builds the widgets from them
 * and then loads the stored values. entity_types_ and checkboxes_ run in parallel: loading, saving
 * and lookup rely on the same index in both. Edits stay in the widgets until save(), so leaving
 * the dialog without OK stores none of them.
 */
#include "ui/preferences/pages/anonymization.h"

#include "core/detectors/entity_catalog.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "ui/components/menu_button.h"
#include "ui/components/user_prompt.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

namespace velarion::ui::preferences {

// The first of each pair is what save() stores and load() searches for, so renaming one would
// leave settings stored under the old value unmatched.
const QList<std::pair<QString, QString>>& AnonymizationPage::alias_styles() {
    static const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("plausible"), QStringLiteral("settings.style.plausible")},
        {QStringLiteral("placeholder"), QStringLiteral("settings.style.placeholder")},
        {QStringLiteral("char_scrambler"), QStringLiteral("settings.style.scrambler")},
        {QStringLiteral("remove"), QStringLiteral("settings.style.remove")},
    };
    return rows;
}

// auto is also the value load() assumes when no strategy is stored.
const QList<std::pair<QString, QString>>& AnonymizationPage::pdf_strategies() {
    static const QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("auto"), QStringLiteral("settings.pdf.auto")},
        {QStringLiteral("stream-replacement"), QStringLiteral("settings.pdf.stream")},
        {QStringLiteral("visual-overlay"), QStringLiteral("settings.pdf.visual")},
        {QStringLiteral("remove-overlay"), QStringLiteral("settings.pdf.remove_fields")},
        {QStringLiteral("char-scrambler"), QStringLiteral("settings.pdf.scrambler")},
    };
    return rows;
}

AnonymizationPage::AnonymizationPage(QWidget* parent) : PreferencesPage(parent) {
    const auto settings = app_settings();
    // Read once per page, so a later change of the working languages does not alter its boxes. It
    // must precede build_ui(), which makes one box per type.
    entity_types_ = get_entity_types_for_selected_languages(settings.get());
    build_ui();
    load();
}

void AnonymizationPage::build_ui() {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(16, 16, 16, 16);
    page->setSpacing(10);

    auto* form = new QFormLayout;
    style_combo_ = new MenuButton(this);
    // The label is translated while the data carries the stored value, so the settings do not
    // depend on the interface language.
    for (const auto& [value, key] : alias_styles())
        style_combo_->addItem(t(key), value);
    form->addRow(t(QStringLiteral("settings.replacement_style")), style_combo_);
    pdf_combo_ = new MenuButton(this);
    for (const auto& [value, key] : pdf_strategies())
        pdf_combo_->addItem(t(key), value);
    form->addRow(t(QStringLiteral("settings.pdf_save_strategy")), pdf_combo_);
    page->addLayout(form);

    auto* header = new QLabel(t(QStringLiteral("settings.section.entities")), this);
    header->setProperty("role", QStringLiteral("panel-header"));
    page->addWidget(header);

    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setMaximumHeight(200);
    auto* list = new QWidget(scroll);
    auto* boxes = new QVBoxLayout(list);
    boxes->setContentsMargins(0, 0, 0, 0);
    for (const QString& type : entity_types_) {
        auto* box = new QCheckBox(get_entity_label(type), list);
        box->setToolTip(type);
        box->setObjectName(type);
        boxes->addWidget(box);
        // Appended once per type in loop order, which keeps checkboxes_[i] paired with
        // entity_types_[i].
        checkboxes_.append(box);
    }
    scroll->setWidget(list);
    page->addWidget(scroll);
    page->addStretch();
}

void AnonymizationPage::load() {
    const auto settings = app_settings();
    const int style =
        style_combo_->findData(settings->value(settings_keys::ALIAS_STYLE, "plausible").toString());
    // A negative index, for a stored value that is not in the menu, leaves the selector as it was
    // built.
    if (style >= 0)
        style_combo_->setCurrentIndex(style);
    const int pdf =
        pdf_combo_->findData(settings->value(settings_keys::PDF_SAVE_STRATEGY, "auto").toString());
    if (pdf >= 0)
        pdf_combo_->setCurrentIndex(pdf);
    // A type with no stored switch counts as enabled, so one met for the first time starts ticked.
    for (int i = 0; i < entity_types_.size(); ++i)
        checkboxes_[i]->setChecked(
            settings->value(settings_keys::entity_enabled(entity_types_[i]), true).toBool());
}

QCheckBox* AnonymizationPage::entity_checkbox(const QString& type) const {
    const int i = entity_types_.indexOf(type);
    return i < 0 ? nullptr : checkboxes_[i];
}

bool AnonymizationPage::validate() {
    const bool any =
        std::any_of(checkboxes_.begin(), checkboxes_.end(), [](QCheckBox* b) { return b->isChecked(); });
    // With no boxes at all there is nothing the user could tick, so the question is skipped and OK
    // goes through.
    if (any || checkboxes_.isEmpty())
        return true;
    // The answer is the result: declining returns false, which makes the dialog's on_save() stop
    // before anything is saved.
    return confirm(this, QStringLiteral("Velarion"), t(QStringLiteral("prefs.no_entity_types")),
                   QMessageBox::No);
}

void AnonymizationPage::save() {
    const auto settings = app_settings();
    settings->setValue(settings_keys::ALIAS_STYLE, style_combo_->currentData().toString());
    settings->setValue(settings_keys::PDF_SAVE_STRATEGY, pdf_combo_->currentData().toString());
    // Writes just the types shown; switches stored earlier for types of other languages keep their
    // values.
    for (int i = 0; i < entity_types_.size(); ++i)
        settings->setValue(settings_keys::entity_enabled(entity_types_[i]), checkboxes_[i]->isChecked());
    settings->sync();
}

} // namespace velarion::ui::preferences
