/*
 * Fills menus, path fields and language boxes from the settings, holds edits in the widgets, and
 * writes them back in save(), which relies on validate() having passed. The constructor completes
 * the OCR callbacks first, because building the widgets already calls them.
 * compute_new_working_languages() merges the stored working languages with the ticks in boxes_ and
 * serves both validate() and save(). The two setup buttons do not wait for OK: they run the setup
 * flow with the OCR skip flag lifted, and adding a language then rebuilds the boxes and the
 * recognition menu from the settings.
 */
#include "ui/preferences/pages/languages.h"

#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/settings_store.h"
#include "pytext/text.h"
#include "ui/components/menu_button.h"
#include "ui/components/user_prompt.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QVBoxLayout>

#include <charconv>
#include <exception>
#include <optional>

namespace velarion::ui::preferences {

namespace {

// Maps an OCR code back to a language by scanning the table and returns a copy of the first match.
// A code the table lacks gives nullopt, which both callers test before they use the language.
std::optional<LanguageModel> language_of_ocr_code(const QString& ocr_code) {
    for (const LanguageModel& language : available_languages_table())
        if (language.tesseract_code == ocr_code)
            return language;
    return std::nullopt;
}

QString stored_text(const QString& key, const QString& fallback = QString()) {
    return app_settings()->value(key, fallback).toString();
}

// "ocr/skipped" lifted for a while: the setup tasks include no OCR component while it is set. The stored
// value comes back when the lift ends, on every path (an exception too), unless it is kept lifted.
class OcrSkipLift {
public:
    OcrSkipLift() {
        const auto settings = app_settings();
        // An absent key leaves previous_ empty, so the destructor does not create an entry that
        // was not there before.
        if (settings->contains(settings_keys::OCR_SKIPPED))
            previous_ = settings->value(settings_keys::OCR_SKIPPED);
        settings->remove(settings_keys::OCR_SKIPPED);
        // Writes the removal out at once, so that code reading the settings through another object
        // sees it too.
        settings->sync();
    }
    ~OcrSkipLift() {
        // Nothing is written when the flag was absent at the start or keep_lifted() was called;
        // the key then stays removed.
        if (keep_ || !previous_)
            return;
        const auto settings = app_settings();
        settings->setValue(settings_keys::OCR_SKIPPED, *previous_);
        settings->sync();
    }
    // A copy would restore the value a second time at the end of its own life, even after
    // keep_lifted() on the original.
    OcrSkipLift(const OcrSkipLift&) = delete;
    OcrSkipLift& operator=(const OcrSkipLift&) = delete;
    void keep_lifted() { keep_ = true; }

private:
    std::optional<QVariant> previous_;
    bool keep_ = false;
};

} // namespace

QString format_fixed(double value, int decimals) {
    // The text must fit in these 64 characters, sign, point and decimals included. to_chars
    // ignores the locale and writes no terminating zero, so the length is taken from the returned
    // end pointer. For example, 2.25 with one decimal gives 2.2, and 1536.7 with none gives 1537.
    char buffer[64];
    const auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

LanguagesPage::LanguagesPage(QWidget* parent, OcrEnvironment ocr, LanguageSetupFlow setup)
    : PreferencesPage(parent), ocr_(std::move(ocr)), setup_(std::move(setup)) {
    // Each callback is replaced on its own, so a caller may supply just some of them and still get
    // working defaults for the others. This has to come before build_ui(), which asks for
    // installed languages and the engine.
    const OcrEnvironment defaults = default_services().ocr;
    if (!ocr_.configured_languages)
        ocr_.configured_languages = defaults.configured_languages;
    if (!ocr_.is_language_installed)
        ocr_.is_language_installed = defaults.is_language_installed;
    if (!ocr_.is_engine_installed)
        ocr_.is_engine_installed = defaults.is_engine_installed;
    if (!ocr_.engine_download_url)
        ocr_.engine_download_url = defaults.engine_download_url;
    // The list is read once and kept. Rebuilding the boxes asks again whether each entry is
    // installed, so language data added by the setup flow can gain a box later.
    available_ocr_languages_ = ocr_.configured_languages();
    build_ui();
    load();
}

void LanguagesPage::build_ui() {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto* inner = new QWidget(scroll);
    auto* layout = new QVBoxLayout(inner);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(10);

    auto* top = new QFormLayout;
    ui_language_combo_ = new MenuButton(inner);
    for (const auto& [code, name] : available_languages())
        ui_language_combo_->addItem(name, code);
    top->addRow(t(QStringLiteral("label.language")), ui_language_combo_);
    ner_language_combo_ = new MenuButton(inner);
    // Needs the menu to exist already, since it reads the current choice before refilling.
    rebuild_ner_items();
    top->addRow(t(QStringLiteral("settings.ner_language_doc")), ner_language_combo_);
    layout->addLayout(top);

    auto* header = new QLabel(t(QStringLiteral("settings.section.ocr")), inner);
    header->setProperty("role", QStringLiteral("panel-header"));
    layout->addWidget(header);

    auto* form = new QFormLayout;
    tesseract_cmd_edit_ = new QLineEdit(inner);
    auto* cmd_row = new QHBoxLayout;
    cmd_row->addWidget(tesseract_cmd_edit_);
    auto* browse_cmd = new QPushButton(t(QStringLiteral("btn.browse")), inner);
    connect(browse_cmd, &QPushButton::clicked, this, &LanguagesPage::browse_tesseract);
    cmd_row->addWidget(browse_cmd);
    form->addRow(t(QStringLiteral("settings.tesseract_exe")), cmd_row);
    tessdata_edit_ = new QLineEdit(inner);
    auto* data_row = new QHBoxLayout;
    data_row->addWidget(tessdata_edit_);
    auto* browse_data = new QPushButton(t(QStringLiteral("btn.browse")), inner);
    connect(browse_data, &QPushButton::clicked, this, &LanguagesPage::browse_tessdata);
    data_row->addWidget(browse_data);
    form->addRow(t(QStringLiteral("settings.tessdata_dir")), data_row);

    auto* boxes = new QWidget(inner);
    // The grid is given its parent widget here, before the boxes are built, because
    // rebuild_ocr_checkboxes() takes the parent of new boxes from the layout.
    ocr_langs_layout_ = new QGridLayout(boxes);
    ocr_langs_layout_->setContentsMargins(0, 0, 0, 0);
    ocr_langs_layout_->setHorizontalSpacing(14);
    ocr_langs_layout_->setVerticalSpacing(6);
    rebuild_ocr_checkboxes();
    form->addRow(t(QStringLiteral("settings.ocr_languages_installed")), boxes);

    add_language_button_ = new QPushButton(t(QStringLiteral("btn.add_language")), inner);
    add_language_button_->setEnabled(setup_.connected());
    connect(add_language_button_, &QPushButton::clicked, this, &LanguagesPage::on_add_language);
    form->addRow(QString(), add_language_button_);

    // Decided once, when the page is built; otherwise install_engine_button_ stays null. The
    // address is tested only for being non-empty: a click starts the setup flow and does not open
    // it.
    if (!ocr_.is_engine_installed() && !ocr_.engine_download_url().isEmpty()) {
        install_engine_button_ = new QPushButton(QStringLiteral("Scarica motore OCR"), inner);
        install_engine_button_->setProperty("role", QStringLiteral("primary"));
        install_engine_button_->setEnabled(setup_.connected());
        connect(install_engine_button_, &QPushButton::clicked, this,
                &LanguagesPage::on_install_tesseract_download);
        form->addRow(QString(), install_engine_button_);
    }
    layout->addLayout(form);
    layout->addStretch();
    scroll->setWidget(inner);
}

// A stored code that its menu does not offer gives index -1, and the menu keeps the entry it
// already shows. Without a stored interface language, the one in use is selected.
void LanguagesPage::load() {
    const int ui = ui_language_combo_->findData(stored_text(settings_keys::UI_LANGUAGE, get_language()));
    if (ui >= 0)
        ui_language_combo_->setCurrentIndex(ui);
    const int ner = ner_language_combo_->findData(stored_text(settings_keys::NER_LANGUAGE_OVERRIDE));
    if (ner >= 0)
        ner_language_combo_->setCurrentIndex(ner);
    tesseract_cmd_edit_->setText(stored_text(settings_keys::TESSERACT_CMD));
    tessdata_edit_->setText(stored_text(settings_keys::TESSDATA_DIR));
}

void LanguagesPage::rebuild_ner_items() {
    // The choice is remembered by its code, not its position, because the refilled menu may hold
    // other languages in other places. It is invalid while nothing has been selected yet.
    const QVariant previous = ner_language_combo_->currentData();
    // Clearing and refilling would otherwise report selection changes that the user did not make.
    const QSignalBlocker blocker(ner_language_combo_);
    ner_language_combo_->clear();
    ner_language_combo_->addItem(t(QStringLiteral("settings.auto_detect")), QString());
    for (const LanguageModel& language : working_language_objects())
        ner_language_combo_->addItem(language.name, language.code);
    const int index = previous.isValid() ? ner_language_combo_->findData(previous) : -1;
    if (index >= 0)
        ner_language_combo_->setCurrentIndex(index);
}

void LanguagesPage::rebuild_ocr_checkboxes() {
    // Emptied before the widgets go, so that no lookup can return a box that is about to be
    // deleted. Ticks are then taken from the stored working languages, not from the old boxes.
    boxes_.clear();
    while (QLayoutItem* item = ocr_langs_layout_->takeAt(0)) {
        // Taking an item out of a layout passes its ownership to the caller, but deleting the item
        // does not delete its widget. The widget is therefore disposed of separately, once control
        // is back in the event loop.
        if (QWidget* widget = item->widget())
            widget->deleteLater();
        delete item;
    }
    QWidget* container = ocr_langs_layout_->parentWidget();
    const QStringList working_list = get_working_languages();
    const QSet<QString> working(working_list.begin(), working_list.end());
    auto place = [&](const QString& code, const QString& text, bool ticked) {
        auto* box = new QCheckBox(text, container);
        box->setToolTip(code);
        box->setChecked(ticked);
        // The size before appending is the new box's position. With two columns, the third box has
        // index 2 and lands in row 1, column 0.
        const int idx = static_cast<int>(boxes_.size());
        ocr_langs_layout_->addWidget(box, idx / 2, idx % 2);
        boxes_.append({code, box});
    };
    for (const OCRLanguageConfig& entry : available_ocr_languages_) {
        // "osd" is Tesseract's orientation and script detection data, not a language to read. The
        // lookup in boxes_ drops a repeated code, since place() has already recorded the first
        // one.
        if (entry.code == QLatin1String("osd") || ocr_checkbox(entry.code) ||
            !ocr_.is_language_installed(entry))
            continue;
        // An installed OCR language that the table does not know still gets a box, but starts
        // unticked.
        const auto match = language_of_ocr_code(entry.code);
        place(entry.code, entry.display_name + " (" + entry.code + ")",
              match && working.contains(match->code));
    }
    // A working language whose OCR data is not installed gets a box too, so that it can be removed.
    for (const QString& code : working_list) {
        const auto language = get_language_by_code(code);
        if (!language || ocr_checkbox(language->tesseract_code))
            continue;
        // The OCR list's display name is preferred, so that the label reads like those of
        // installed languages; the table's name serves when the list has no such code.
        QString name = language->name;
        for (const OCRLanguageConfig& entry : available_ocr_languages_)
            if (entry.code == language->tesseract_code)
                name = entry.display_name;
        place(language->tesseract_code, name + " (" + language->tesseract_code + ")", true);
    }
}

// Returns null when no box has the code. Rebuilding uses that to avoid duplicates, and merging
// uses it to tell a language without a box from an unticked one.
QCheckBox* LanguagesPage::ocr_checkbox(const QString& ocr_code) const {
    for (const auto& [code, box] : boxes_)
        if (code == ocr_code)
            return box;
    return nullptr;
}

// Two passes keep the order stable: stored languages first, then new ticks. With it and en stored,
// en unticked and fr newly ticked, the first pass keeps it and the second adds fr, giving it, fr.
QStringList LanguagesPage::compute_new_working_languages() const {
    QStringList result;
    QSet<QString> taken;
    for (const QString& code : get_working_languages()) {
        const auto language = get_language_by_code(code);
        // Stored codes that the table no longer knows, and repeated ones, are dropped from the
        // result.
        if (!language || taken.contains(code))
            continue;
        const QCheckBox* box = ocr_checkbox(language->tesseract_code);
        // Only an unticked box removes a language; one without a box is kept, as the user had no
        // means of choosing.
        if (!box || box->isChecked()) {
            result << code;
            taken << code;
        }
    }
    for (const auto& [ocr_code, box] : boxes_) {
        if (!box->isChecked())
            continue;
        const auto match = language_of_ocr_code(ocr_code);
        // Languages kept by the first pass are ticked as well, so taken stops them from being
        // added twice. A ticked code without a table language adds nothing.
        if (match && !taken.contains(match->code)) {
            result << match->code;
            taken << match->code;
        }
    }
    return result;
}

bool LanguagesPage::validate() {
    if (!compute_new_working_languages().isEmpty())
        return true;
    warn(this, t(QStringLiteral("msg.error")), t(QStringLiteral("msg.keep_one_language")));
    return false;
}

void LanguagesPage::save() {
    // Must be computed before WORKING_LANGUAGES is written, because the merge starts from the
    // stored list. The result is not checked for being empty here; validate() does that.
    const QStringList working = compute_new_working_languages();
    // Read before the new value is stored, or the comparison below would find no change.
    const QString previous_ui = stored_text(settings_keys::UI_LANGUAGE, get_language());
    const QString ui = ui_language_combo_->currentData().toString();
    const auto settings = app_settings();
    settings->setValue(settings_keys::UI_LANGUAGE, ui);
    settings->setValue(settings_keys::NER_LANGUAGE_OVERRIDE, ner_language_combo_->currentData().toString());
    settings->setValue(settings_keys::TESSERACT_CMD, pytext::strip(tesseract_cmd_edit_->text()));
    settings->setValue(settings_keys::TESSDATA_DIR, pytext::strip(tessdata_edit_->text()));
    settings->setValue(settings_keys::WORKING_LANGUAGES, working);
    // The values are written out before the notice appears, so they are already stored when the
    // user is told to restart.
    settings->sync();
    if (ui != previous_ui)
        inform(this, t(QStringLiteral("msg.restart_required")), t(QStringLiteral("msg.restart_message")));
}

// The total adds the unrounded sizes and is rounded once. Sizes of 10.26 and 20.26 are listed as
// 10.3 and 20.3, and their sum of 30.52 is shown as 31.
QString LanguagesPage::pending_downloads_text(const QList<PendingTask>& tasks) {
    double total = 0.0;
    QStringList lines;
    for (const PendingTask& task : tasks) {
        total += task.size_mb;
        lines << QStringLiteral("  \u2022 ") + task.name + QStringLiteral("  (~") +
                     format_fixed(task.size_mb, 1) + QStringLiteral(" MB)");
    }
    return QStringLiteral("Velarion deve scaricare/installare i seguenti componenti:\n\n") +
           lines.join('\n') + QStringLiteral("\n\nDimensione totale: ~") + format_fixed(total, 0) +
           QStringLiteral(" MB\n\nProcedere?");
}

// The tasks are asked for at the time of the call, so components installed meanwhile are not
// offered. An empty list ends it without a question, and any answer but Yes counts as declined.
LanguagesPage::DownloadOutcome LanguagesPage::run_pending_downloads() {
    const QList<PendingTask> tasks = setup_.pending_tasks();
    if (tasks.isEmpty())
        return DownloadOutcome::NothingPending;
    if (ask(this, QStringLiteral("Velarion - Setup"), pending_downloads_text(tasks),
            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) != QMessageBox::Yes)
        return DownloadOutcome::Declined;
    return setup_.run_pending_tasks(this) ? DownloadOutcome::Finished : DownloadOutcome::Failed;
}

void LanguagesPage::show_failure(const QString& key, const std::exception& e) {
    critical(this, t(QStringLiteral("msg.error")),
             t(key, {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
}

LanguagesPage::DownloadOutcome LanguagesPage::run_pending_downloads_with_ocr() {
    // Has to exist before the tasks are listed, or the OCR ones would be missing. NothingPending,
    // Declined and an exception all leave the flag to be restored when this object goes out of
    // scope.
    OcrSkipLift lift;
    const DownloadOutcome outcome = run_pending_downloads();
    // Components the user let be downloaded are wanted, the OCR ones among them.
    if (outcome == DownloadOutcome::Finished || outcome == DownloadOutcome::Failed)
        lift.keep_lifted();
    return outcome;
}

void LanguagesPage::on_add_language() {
    // The button is disabled without a setup flow, but this method is public and can be called
    // directly.
    if (!setup_.connected())
        return;
    // Qt does not support exceptions leaving a slot, so failures end in an error box here.
    try {
        setup_.run_language_wizard(this);
        run_pending_downloads_with_ocr();
    } catch (const std::exception& e) {
        show_failure(QStringLiteral("prefs.languages.add_failed"), e);
    }
    // A separate block, so that the page is refreshed even when the wizard or a download failed or
    // was declined: the wizard may already have changed the working languages.
    try {
        rebuild_ocr_checkboxes();
        rebuild_ner_items();
    } catch (const std::exception& e) {
        show_failure(QStringLiteral("prefs.languages.refresh_failed"), e);
    }
}

void LanguagesPage::on_install_tesseract_download() {
    if (!setup_.connected())
        return;
    try {
        // Only a finished download asks for a restart; after the other outcomes this method shows
        // nothing further.
        if (run_pending_downloads_with_ocr() == DownloadOutcome::Finished)
            inform(this, t(QStringLiteral("msg.restart_required")), t(QStringLiteral("msg.restart_message")));
    } catch (const std::exception& e) {
        show_failure(QStringLiteral("prefs.languages.engine_download_failed"), e);
    }
}

void LanguagesPage::browse_tesseract() {
    const QString path =
        open_file_name(this, t(QStringLiteral("dialog.tesseract.select_exe")), QString(), QString());
    // An empty path means the dialog was cancelled, and the typed text stays. A chosen path only
    // fills the field; save() stores it.
    if (!path.isEmpty())
        tesseract_cmd_edit_->setText(path);
}

void LanguagesPage::browse_tessdata() {
    const QString path =
        existing_directory(this, t(QStringLiteral("dialog.tesseract.select_tessdata")), QString());
    if (!path.isEmpty())
        tessdata_edit_->setText(path);
}

} // namespace velarion::ui::preferences
