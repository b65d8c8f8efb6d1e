/*
 * Builds one selector and one description per working language, selects the stored variants, and
 * writes the choices back in save() after validate() has asked for any needed consent. The
 * constructor completes the runtime callbacks, then builds, then loads, since building already
 * asks whether the transformer variant can be offered. combos_ and descriptions_ hold the rows
 * under the same language codes, and update_description() joins the two. It runs on loading, on a
 * new selection and on a theme change, because the warning colour is written into the text.
 */
#include "ui/preferences/pages/ner_models.h"

#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/transformer_deps.h"
#include "ui/components/menu_button.h"
#include "ui/components/user_prompt.h"
#include "ui/preferences/pages/languages.h"
#include "ui/theme/qss.h"
#include "ui/theme/tokens.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velarion::ui::preferences {

namespace {

// The variant key that decides what is offered, when the extra download is mentioned and when
// validate() asks.
const QString kTrf = QStringLiteral("trf");

// A row of four: 3 gives three filled stars and one hollow. The limits keep both counts from going
// negative, so -1 gives four hollow stars and 5 gives five filled ones.
QString stars(int filled) {
    return QString(std::max(filled, 0), QChar(0x2605)) + QString(std::max(4 - filled, 0), QChar(0x2606));
}

// Counts 1000 MB to the gigabyte and keeps one decimal, so 2540 MB would read 2.5.
QString deps_gigabytes() {
    return format_fixed(TRANSFORMER_DEPS_SIZE_MB / 1000.0, 1);
}

// The warning colour of the theme whose sheet is installed (the light one without a sheet), readable on
// that theme's background.
QString warning_color() {
    // Built once, on first use, as the comparison needs the complete sheet text. Any sheet that
    // differs from it, even slightly, is treated as light.
    static const QString dark_sheet = build_qss(to_token_map(dark_tokens()));
    const bool dark = qApp && qApp->styleSheet() == dark_sheet;
    const TokenMap tokens = to_token_map(dark ? dark_tokens() : light_tokens());
    return tokens.value(dark ? QStringLiteral("color.warning") : QStringLiteral("color.warning-fg"));
}

// A box of `kind` with Yes and No, Yes the default; true for Yes.
bool yes_no(QWidget* parent, MessageKind kind, const QString& title, const QString& text) {
    MessageRequest request;
    request.kind = kind;
    request.title = title;
    request.text = text;
    request.buttons = QMessageBox::Yes | QMessageBox::No;
    request.default_button = QMessageBox::Yes;
    // Closing the box without choosing Yes counts as No.
    return user_prompt().message(parent, request).button == QMessageBox::Yes;
}

} // namespace

NerModelsPage::NerModelsPage(QWidget* parent, TransformerEnvironment transformer)
    : PreferencesPage(parent), transformer_(std::move(transformer)) {
    // Each missing callback takes its default separately, so a caller can replace one and keep the
    // others.
    const TransformerEnvironment defaults = default_services().transformer;
    if (!transformer_.is_trf_available)
        transformer_.is_trf_available = defaults.is_trf_available;
    if (!transformer_.libraries_installed)
        transformer_.libraries_installed = defaults.libraries_installed;
    if (!transformer_.has_gpu)
        transformer_.has_gpu = defaults.has_gpu;
    build_ui();
    load();
}

void NerModelsPage::build_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    // Tab goes to the controls inside (the area scrolls to each); the area itself shows no focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(12, 12, 12, 12);
    auto* intro = new QLabel(t(QStringLiteral("dialog.language_models.desc")), content);
    intro->setWordWrap(true);
    layout->addWidget(intro);
    layout->addSpacing(16);

    const QStringList working = get_working_languages();
    const bool trf = transformer_.is_trf_available();
    // Walking the table rather than the working list gives the rows the table's order, whatever
    // order the user's languages are stored in.
    for (const LanguageModel& language : available_languages_table()) {
        if (!working.contains(language.code))
            continue;
        layout->addWidget(
            new QLabel(QStringLiteral("<b>") + language.name + QStringLiteral("</b>"), content));
        auto* combo = new MenuButton(content);
        combo->setObjectName(QStringLiteral("variant_") + language.code);
        auto* description = new QLabel(content);
        description->setWordWrap(true);
        description->setTextFormat(Qt::RichText);
        // The style sheet draws muted labels in the theme's secondary text colour.
        description->setProperty("role", QStringLiteral("muted"));
        description->setContentsMargins(0, 0, 0, 12);
        for (const ModelVariant& variant : get_model_variants_for_language(language.code)) {
            // Without its runtime the transformer variant is left out, so it cannot be selected;
            // load() deals with a stored choice of it.
            if (variant.variant_key == kTrf && !trf)
                continue;
            combo->addItem(variant.label, variant.variant_key);
        }
        // The handler outlives this loop, so it captures its own copy of the code instead of a
        // reference to the table entry.
        const QString code = language.code;
        connect(combo, &MenuButton::currentIndexChanged, this,
                [this, code](int) { update_description(code); });
        layout->addWidget(combo);
        layout->addWidget(description);
        combos_.append({code, combo});
        descriptions_.append({code, description});
    }
    layout->addStretch();
    scroll->setWidget(content);
    outer->addWidget(scroll);
}

// Null for a language that had no row when the page was built; rows are not added later.
MenuButton* NerModelsPage::combo(const QString& code) const {
    for (const auto& [c, combo] : combos_)
        if (c == code)
            return combo;
    return nullptr;
}

QLabel* NerModelsPage::description(const QString& code) const {
    for (const auto& [c, label] : descriptions_)
        if (c == code)
            return label;
    return nullptr;
}

void NerModelsPage::load() {
    const QStringList working = get_working_languages();
    for (const auto& [code, combo] : combos_) {
        if (!working.contains(code))
            continue;
        const auto selected = get_selected_variant(code);
        // -1 stands both for no stored variant and for one that is not in the menu. With trf
        // stored but not offered, the search fails and the index of lg is used instead; if lg is
        // missing too, the menu keeps its current entry.
        int index = selected ? combo->findData(selected->variant_key) : -1;
        // A variant that is not offered here (the transformer one without its runtime) falls back to the
        // large model, so that OK does not quietly store the small one.
        if (index < 0)
            index = combo->findData(QStringLiteral("lg"));
        if (index >= 0)
            combo->setCurrentIndex(index);
        // Called directly so that the description is filled in even if the selection did not move
        // and no change was signalled.
        update_description(code);
    }
}

// An event that arrives before the rows are built finds combos_ empty and does nothing more than
// the base class does.
void NerModelsPage::changeEvent(QEvent* event) {
    PreferencesPage::changeEvent(event);
    // A new theme's sheet re-polishes the page: the warning colour follows it.
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::PaletteChange)
        refresh_descriptions();
}

void NerModelsPage::refresh_descriptions() {
    for (const auto& pair : combos_)
        update_description(pair.first);
}

// Finds the selected variant by its key among the language's variants and composes the text anew.
// When the row or the variant is not found, the label keeps its previous text.
void NerModelsPage::update_description(const QString& code) {
    MenuButton* selector = combo(code);
    QLabel* label = description(code);
    if (!selector || !label)
        return;
    const QString key = selector->currentData().toString();
    for (const ModelVariant& variant : get_model_variants_for_language(code)) {
        if (variant.variant_key != key)
            continue;
        QString text = variant.description + QStringLiteral("<br><br><b>Accuracy:</b> ") +
                       stars(variant.accuracy_stars) + QStringLiteral(" | <b>Speed:</b> ") +
                       stars(variant.speed_stars) + QStringLiteral(" | <b>Size:</b> ") +
                       QString::number(variant.size_mb) + QStringLiteral(" MB");
        // Depends on the variant alone: the advice is shown even where a GPU is present, while
        // validate() checks the machine.
        if (variant.requires_gpu)
            text += QStringLiteral(" | <b>\u26a0\ufe0f Molto lento su CPU, consigliata GPU</b>");
        // The libraries are checked at each update, so the notice disappears from the next text
        // composed after they are installed. arg() applies to the first literal only, before the
        // size and the rest are appended.
        if (variant.variant_key == kTrf && !transformer_.libraries_installed())
            text += QStringLiteral(
                        "<br><br><span style='color: %1;'>\u26a0\ufe0f <b>Download aggiuntivo:</b> La prima "
                        "installazione di un modello AI Avanzato richiede il download di ~")
                        .arg(warning_color()) +
                    deps_gigabytes() +
                    QStringLiteral(
                        " GB di dipendenze aggiuntive (motore AI avanzato). Le installazioni successive "
                        "di modelli TRF non richiedono questo download.</span>");
        label->setText(text);
        return;
    }
}

// One language set to the transformer variant is enough to ask, and further ones add no questions.
// At most one box appears: with the libraries missing and no GPU, only the download question is
// asked and its answer is final.
bool NerModelsPage::validate() {
    bool trf_selected = false;
    for (const auto& pair : combos_)
        if (pair.second->currentData().toString() == kTrf) {
            trf_selected = true;
            break;
        }
    if (!trf_selected)
        return true;
    // Agreeing only lets the choice be stored; nothing is downloaded from here.
    if (!transformer_.libraries_installed())
        return yes_no(
            this, MessageKind::Warning, QStringLiteral("Download componenti AI"),
            QStringLiteral("I modelli ad Intelligenza Artificiale richiedono il download di circa ") +
                deps_gigabytes() +
                QStringLiteral(" GB di componenti aggiuntivi (motore AI avanzato), che questa versione "
                               "del programma non scarica da sé.\n\nVuoi procedere?"));
    // Reached only with the libraries present, when speed is the remaining concern. Declining
    // returns false and leaves the selection in the menu for the user to change.
    if (!transformer_.has_gpu())
        return yes_no(
            this, MessageKind::Information, QStringLiteral("Prestazioni modelli AI"),
            QStringLiteral("Non è stata rilevata una GPU compatibile nel sistema.\n\nI modelli ad "
                           "Intelligenza Artificiale (AI) funzioneranno comunque, ma saranno "
                           "significativamente più lenti rispetto ai modelli standard.\n\nPer documenti "
                           "lunghi, l'analisi potrebbe richiedere diversi minuti anziché secondi.\n\nVuoi "
                           "continuare con il modello AI selezionato?"));
    return true;
}

// Stores what the menus show, including an lg that load() put in place of a variant not offered.
// It asks nothing itself, so validate() has to come first. Languages without a row keep their
// stored variant.
void NerModelsPage::save() {
    for (const auto& [code, combo] : combos_)
        set_selected_variant(code, combo->currentData().toString());
}

} // namespace velarion::ui::preferences
