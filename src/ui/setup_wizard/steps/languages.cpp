/*
 * Fills a scrolling list with one checkbox per catalogue language and turns the checked boxes into
 * the stored working languages. The rows are built once, in the constructor, from the catalogue,
 * the set of installed languages and a size computed per language; the initial checks follow
 * afterwards from the settings or the defaults. Both steps, and the later queries, go through
 * boxes_, which keeps catalogue order. Toggling a box only announces a change through
 * step_complete; nothing reaches the settings until commit() runs.
 */
#include "ui/setup_wizard/steps/languages.h"

#include "config/settings.h"
#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/ocr_components_manager.h"
#include "core/ocr_components_manager_install.h"
#include "core/settings_store.h"
#include "core/utils/logging.h"
#include "ui/setup_wizard/download_runner.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <cfenv>
#include <cmath>
#include <exception>

namespace velarion::ui {

// nearbyint() follows the thread's current rounding mode, so the mode is set to nearest for this
// one call and then put back, leaving other floating-point code unaffected. Ties go to the even
// neighbour: 46.5 gives "46" and 47.5 gives "48".
QString format_rounded_half_even(double value) {
    const int previous = std::fegetround();
    std::fesetround(FE_TONEAREST);
    const double rounded = std::nearbyint(value);
    std::fesetround(previous);
    return QString::number(rounded, 'f', 0);
}

// Starts from the effective model's own size, which stays in use when the configuration has no row
// for that package. With a model size of 40, a configured size of 43.5 and an OCR file of 4, the
// result is 43.5 + 4 = 47.5. A code without an effective model gives 0.
double language_download_size_mb(const QString& code) {
    double size = 0.0;
    if (const auto model = effective_language_model(code)) {
        size = model->size_mb;
        // The match is by package name, not by language, so the figure belongs to the variant that
        // is in effect. It replaces the model's size, whereas the OCR file below is added to it.
        for (const SpacyModelConfig& row : current_config()->spacy_models)
            if (row.name == model->spacy_model_name) {
                size = row.size_mb;
                break;
            }
        for (const TesseractLanguage& lang : default_languages())
            if (lang.code == model->tesseract_code) {
                size += lang.size_mb;
                break;
            }
    }
    return size;
}

// The boxes must exist before the defaults are applied, because load_defaults() only walks boxes_.
LanguagesStep::LanguagesStep(QWidget* parent) : WizardStep(parent) {
    build_ui();
    load_defaults();
}

void LanguagesStep::build_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 16, 24, 16);
    outer->setSpacing(10);
    auto* desc = new QLabel(t(QStringLiteral("dialog.working_languages.desc")), this);
    desc->setWordWrap(true);
    outer->addWidget(desc);

    auto* scroll = new QScrollArea(this);
    // Tab goes to the controls inside (the area scrolls to each); the area itself shows no focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    auto* inner = new QWidget(scroll);
    auto* list = new QVBoxLayout(inner);
    list->setContentsMargins(8, 4, 8, 4);
    list->setSpacing(6);

    QSet<QString> installed;
    try {
        installed = setup_services().installed_languages();
    } catch (const std::exception& e) {
        // The rows then read "download required"; the components step reports the failure itself.
        velarion::logging::get_logger(QStringLiteral("ui.setup_wizard.steps.languages"))
            .warning(QStringLiteral("Modelli installati non determinabili: ") + QString::fromUtf8(e.what()));
    }
    for (const LanguageModel& row : available_languages_table()) {
        const QString status = installed.contains(row.code)
                                   ? t(QStringLiteral("dialog.working_languages.status_installed"))
                                   : t(QStringLiteral("dialog.working_languages.status_download"));
        const QString text = row.name + QStringLiteral(" (~") +
                             format_rounded_half_even(language_download_size_mb(row.code)) +
                             QStringLiteral(" MB) \u2014 ") + status;
        auto* box = new QCheckBox(text, inner);
        // The tooltip names the package of the effective variant, which can differ from the
        // catalogue row's; the row's name serves when there is no effective model.
        const auto model = effective_language_model(row.code);
        box->setToolTip(QStringLiteral("spaCy: ") + (model ? model->spacy_model_name : row.spacy_model_name) +
                        QStringLiteral("  /  Tesseract: ") + row.tesseract_code);
        // The signal goes out on unchecking too, so it means "ask is_complete() again" rather than
        // "the page is complete".
        connect(box, &QCheckBox::toggled, this, [this] { emit step_complete(); });
        boxes_.append({row.code, box});
        list->addWidget(box);
    }
    list->addStretch();
    scroll->setWidget(inner);
    outer->addWidget(scroll);

    auto* note = new QLabel(t(QStringLiteral("dialog.working_languages.note")), this);
    note->setWordWrap(true);
    note->setProperty("role", QStringLiteral("muted"));
    outer->addWidget(note);
}

void LanguagesStep::load_defaults() {
    QSet<QString> selection;
    if (app_settings()->contains(settings_keys::WORKING_LANGUAGES)) {
        // The stored choice, whether or not its models are installed yet: a language whose download failed
        // stays chosen, so the next setup offers it again.
        for (const QString& code : get_working_languages())
            selection.insert(code);
    } else {
        for (const QString& code : default_working_languages())
            selection.insert(code);
    }
    for (const auto& [code, box] : boxes_) {
        // Preselecting is not a user action: without the blocker each changed box would emit
        // step_complete while the page is still being constructed. A selected code that has no box
        // has no effect here, and the list commit() writes later leaves it out.
        const QSignalBlocker block(box);
        box->setChecked(selection.contains(code));
    }
}

// Returns null for a code that has no row, so the caller has to check.
QCheckBox* LanguagesStep::checkbox(const QString& code) const {
    for (const auto& [c, box] : boxes_)
        if (c == code)
            return box;
    return nullptr;
}

bool LanguagesStep::is_complete() const {
    for (const auto& entry : boxes_)
        if (entry.second->isChecked())
            return true;
    return false;
}

void LanguagesStep::commit() {
    QStringList codes;
    for (const auto& [code, box] : boxes_)
        if (box->isChecked())
            codes << code;
    // An empty selection leaves the previously stored choice as it was instead of overwriting it
    // with an empty list.
    if (codes.isEmpty())
        return;
    auto settings = app_settings();
    settings->setValue(settings_keys::WORKING_LANGUAGES, codes);
    // Writes the choice out at once instead of leaving it to the settings object's own later
    // flush.
    settings->sync();
}

} // namespace velarion::ui
