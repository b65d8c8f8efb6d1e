// The Anonymize tab: its toolbar (run, apply variations, NER language), the output in the selected mode
// beside the mapping views, and the anonymization run on a worker behind the busy indicator.

#include "core/detectors/entity_catalog.h"
#include "core/document_outputs.h"
#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/settings_store.h"
#include "ui/components/background_task.h"
#include "ui/components/empty_state.h"
#include "ui/components/user_prompt.h"
#include "ui/main_window.h"
#include "ui/mapping_viewer.h"
#include "ui/theme/icons.h"

#include <QActionGroup>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStyle>
#include <QTabWidget>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace velarion::ui {

namespace {

// Shared by the language button and the first menu entry, so both show the same wording for
// automatic detection.
QString auto_entry_text() {
    return QStringLiteral("\U0001F310 ") + t(QStringLiteral("settings.auto_detect"));
}

// Turns a string list from the settings into a set: repeated entries collapse into one, and a key
// that was never written gives an empty set, so callers need no check for a missing value.
QSet<QString> stored_set(const QString& key) {
    const QStringList list = QSettings().value(key).toStringList();
    return QSet<QString>(list.begin(), list.end());
}

} // namespace

// Building the tab widget also builds both pages, so the member pointers they fill are set once
// this returns. The anonymize page is added first and therefore has index 0.
QTabWidget* MainWindow::build_right_tabs() {
    right_tabs_ = new QTabWidget();
    right_tabs_->setObjectName(QStringLiteral("resultTabs"));
    right_tabs_->addTab(build_anon_tab(), Icon(QStringLiteral("lock"), 14),
                        t(QStringLiteral("tab.anonymize")));
    right_tabs_->addTab(build_deanon_tab(), Icon(QStringLiteral("unlock"), 14),
                        t(QStringLiteral("tab.deanonymize")));
    return right_tabs_;
}

// Creates the widgets of the page and keeps in members those that other methods update later.
// Those methods test the members for null, so they can be called before the page exists. The last
// two calls need the menu, the stack and the output editor, which is why they stand at the end.
QWidget* MainWindow::build_anon_tab() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* toolbar = new QWidget(page);
    auto* bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(8, 8, 8, 0);
    anon_btn_ = new QPushButton(t(QStringLiteral("btn.anonymize")), toolbar);
    anon_btn_->setObjectName(QStringLiteral("anonymizeButton"));
    anon_btn_->setIcon(Icon(QStringLiteral("lock"), 16, QStringLiteral("#ffffff")));
    anon_btn_->setProperty("role", QStringLiteral("primary"));
    connect(anon_btn_, &QPushButton::clicked, this, [this] { on_anonymize(); });
    bar->addWidget(anon_btn_);
    bar->addSpacing(12);
    bar->addWidget(new QLabel(t(QStringLiteral("label.ner_language")), toolbar));
    ner_lang_btn_ = new QPushButton(auto_entry_text(), toolbar);
    ner_lang_btn_->setObjectName(QStringLiteral("nerLanguageButton"));
    // The window is the parent because QPushButton::setMenu does not take ownership of the menu.
    ner_lang_menu_ = new QMenu(this);
    ner_lang_btn_->setMenu(ner_lang_menu_);
    bar->addWidget(ner_lang_btn_);
    bar->addWidget(build_anon_copy_save_buttons(toolbar));
    // The stretch takes up the free width, so the mode label added after it sits at the right
    // edge.
    bar->addStretch(1);
    output_mode_label_ = new QLabel(toolbar);
    bar->addWidget(output_mode_label_);
    layout->addWidget(toolbar);

    anon_stack_ = new QStackedWidget(page);
    anon_empty_ = new EmptyState(QStringLiteral("file-text"), t(QStringLiteral("empty.title")),
                                 t(QStringLiteral("empty.subtitle")),
                                 {t(QStringLiteral("empty.step1")), t(QStringLiteral("empty.step2")),
                                  t(QStringLiteral("empty.step3"))});
    // The order of the two addWidget calls matters: update_anon_stack() selects by number, 0 for
    // the empty state and 1 for the output pane.
    anon_stack_->addWidget(anon_empty_);
    auto* output_pane = new QWidget();
    auto* output_layout = new QVBoxLayout(output_pane);
    output_layout->setContentsMargins(8, 8, 8, 4);
    auto* output_header = new QLabel(t(QStringLiteral("label.anonymized_output")), output_pane);
    output_header->setProperty("role", QStringLiteral("panel-header"));
    output_layout->addWidget(output_header);
    anon_output_ = new QTextEdit(output_pane);
    anon_output_->setObjectName(QStringLiteral("anonOutput"));
    anon_output_->setReadOnly(true);
    anon_output_->setPlaceholderText(t(QStringLiteral("label.anonymized_output")) + QStringLiteral("..."));
    // With this policy Qt emits customContextMenuRequested instead of opening the editor's
    // built-in menu; without it the connection below would not fire.
    anon_output_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(anon_output_, &QTextEdit::customContextMenuRequested, this,
            [this](const QPoint& pos) { anon_output_context_menu(pos); });
    output_layout->addWidget(anon_output_, 1);
    anon_stack_->addWidget(output_pane);

    // The mapping views sit beside the output, outside the stack: they stay reachable when the session
    // has rows and there is no output (a loaded session, a new input).
    mapping_container_ = new QWidget();
    mapping_container_->setObjectName(QStringLiteral("mappingViews"));
    auto* mapping_layout = new QVBoxLayout(mapping_container_);
    mapping_layout->setContentsMargins(8, 4, 8, 8);
    auto* mapping_header = new QWidget(mapping_container_);
    auto* header_row = new QHBoxLayout(mapping_header);
    header_row->setContentsMargins(0, 0, 0, 0);
    auto* mappings_label = new QLabel(t(QStringLiteral("label.mappings")), mapping_header);
    mappings_label->setProperty("role", QStringLiteral("panel-header"));
    header_row->addWidget(mappings_label);
    header_row->addStretch(1);
    apply_btn_ = new QPushButton(t(QStringLiteral("btn.apply_variations")), mapping_header);
    apply_btn_->setObjectName(QStringLiteral("applyVariationsButton"));
    apply_btn_->setIcon(Icon(QStringLiteral("refresh-ccw"), 16));
    apply_btn_->setToolTip(t(QStringLiteral("tooltip.apply_variations")));
    connect(apply_btn_, &QPushButton::clicked, this, [this] { on_apply_exclusions(); });
    header_row->addWidget(apply_btn_);
    mapping_layout->addWidget(mapping_header);
    mapping_viewer_ = new MappingViewer(mapping_container_);
    mapping_viewer_->setObjectName(QStringLiteral("mappingViewer"));
    mapping_layout->addWidget(mapping_viewer_, 1);
    // Called once mapping_viewer_ is set, not earlier.
    connect_mapping_viewer();

    auto* content = new QSplitter(Qt::Vertical, page);
    content->addWidget(anon_stack_);
    content->addWidget(mapping_container_);
    // The splitter treats these as proportions when the real height differs: two thirds go to the
    // output and one third to the mappings.
    content->setSizes({600, 300});
    layout->addWidget(content, 1);
    populate_ner_language_menu();
    update_anon_stack();
    return page;
}

// Rebuilds the menu as the automatic entry followed by the working languages that the detector
// supports. The automatic entry comes out checked whatever override the detector holds, and the
// button text is not touched, so apply_saved_ner_override() corrects both after calling this.
void MainWindow::populate_ner_language_menu() {
    if (!ner_lang_menu_)
        return;
    // Clearing deletes the actions the menu owns, and their connections go with them, so repeated
    // calls do not pile up handlers.
    ner_lang_menu_->clear();
    QAction* automatic = ner_lang_menu_->addAction(auto_entry_text());
    automatic->setCheckable(true);
    automatic->setChecked(true);
    // This action gets no data, and that is how the other methods recognise it. Passing no value
    // asks for automatic detection.
    connect(automatic, &QAction::triggered, this, [this] { choose_ner_language(std::nullopt); });
    // Without a detector the list stays empty, every code is skipped in the loop, and the
    // automatic entry is all the menu offers.
    QStringList supported;
    if (detector_)
        supported = detector_->supported_languages();
    // The order follows the working languages, not the detector. With working languages it, en, de
    // and a detector that supports en and it, the menu shows the automatic entry, it, en.
    for (const QString& code : get_working_languages()) {
        if (!supported.contains(code))
            continue;
        // The bare code serves as the label when ner_language_names() has no name for it.
        QString label = code;
        for (const auto& [known, name] : ner_language_names())
            if (known == code)
                label = name;
        QAction* action = ner_lang_menu_->addAction(label);
        // The code is stored as the action's data, because the label is a display name and cannot
        // be compared with an override.
        action->setData(code);
        action->setCheckable(true);
        // The code is captured by value: the loop variable is a reference into a list that is gone
        // when the action is triggered.
        connect(action, &QAction::triggered, this, [this, code] { choose_ner_language(code); });
    }
}

// Applies a choice from the menu to the detector first, and then brings the menu, the button, the
// stored setting and the status into line with what the detector accepted. No value stands for
// automatic detection.
void MainWindow::choose_ner_language(const std::optional<QString>& code) {
    if (!detector_)
        return;
    // A working copy, because a refused language turns the choice into the automatic one and all
    // later steps must follow that result, not the argument.
    std::optional<QString> chosen = code;
    try {
        if (chosen)
            detector_->set_override_language(*chosen);
        else
            detector_->clear_override_language();
    } catch (const std::invalid_argument&) {
        // The detector refused the language. The method goes on after the message, so the
        // automatic entry is checked, shown on the button and saved.
        detector_->clear_override_language();
        chosen.reset();
        warn(this, t(QStringLiteral("msg.error")), t(QStringLiteral("msg.ner_language_not_available")));
    } catch (const std::exception& e) {
        // Anything else leaves the choice as it was and says why.
        critical(this, t(QStringLiteral("msg.error")), QString::fromUtf8(e.what()));
        return;
    }
    // The actions belong to no exclusive group, and a click toggles the clicked one by itself.
    // Setting every mark here leaves one entry checked, even when the user picks the entry that
    // was already active.
    for (QAction* action : ner_lang_menu_->actions()) {
        // An action with invalid data is the automatic entry; the others carry their language
        // code.
        const bool match = chosen ? action->data().toString() == *chosen : !action->data().isValid();
        action->setChecked(match);
        if (match)
            ner_lang_btn_->setText(action->text());
    }
    // Automatic is saved as an empty string, which apply_saved_ner_override() reads back as no
    // override.
    QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE, chosen.value_or(QString()));
    update_status();
}

// Restores the saved language in the detector and then in the menu. The detector part comes first
// and does not need the menu, so the method also works before the tab is built. Exceptions other
// than std::invalid_argument pass on to the caller.
void MainWindow::apply_saved_ner_override() {
    if (!detector_)
        return;
    QString saved = QSettings().value(settings_keys::NER_LANGUAGE_OVERRIDE, QString()).toString();
    if (!saved.isEmpty()) {
        try {
            detector_->set_override_language(saved);
        } catch (const std::invalid_argument&) {
            // A saved code that the detector no longer accepts is erased from the settings without
            // a message, and the rest of the method continues as if automatic had been saved.
            detector_->clear_override_language();
            QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE, QString());
            saved.clear();
        }
    } else {
        detector_->clear_override_language();
    }
    if (!ner_lang_menu_)
        return;
    // The supported languages come from the detector, so the menu is filled again before the marks
    // are set; marking first would be undone by the rebuild.
    populate_ner_language_menu();
    for (QAction* action : ner_lang_menu_->actions()) {
        const bool match = saved.isEmpty() ? !action->data().isValid() : action->data().toString() == saved;
        action->setChecked(match);
        if (match)
            ner_lang_btn_->setText(action->text());
    }
}

void MainWindow::on_anonymize() {
    anonymize_with_options(false);
}

void MainWindow::on_apply_exclusions() {
    anonymize_with_options(true);
}

// The whole run, used by both buttons: read the input and options, work behind the busy indicator,
// then store and show the result. The flag only decides whether the status bar confirms the
// applied exclusions at the end; the exclusions themselves are read either way.
void MainWindow::anonymize_with_options(bool apply_exclusions) {
    if (!anonymizer_ || !session_) {
        critical(this, t(QStringLiteral("msg.error")), t(QStringLiteral("msg.session_not_initialized")));
        return;
    }
    // A loaded document takes precedence over the editor, whose text may be a rendered view of it.
    // A document whose plain text is blank counts as absent, and the editor's text is used.
    const QString source_text = current_loaded_ && !current_loaded_->plain_text.trimmed().isEmpty()
                                    ? current_loaded_->plain_text
                                    : input_edit_->toPlainText();
    if (source_text.trimmed().isEmpty()) {
        warn(this, t(QStringLiteral("msg.input_empty_title")),
             t(QStringLiteral("msg.input_empty_anonymize")));
        return;
    }
    try {
        // A copy, kept local until the run has succeeded. If the work throws, current_loaded_ and
        // current_anonymized_ still hold what they held before.
        const LoadedDocument loaded = resolve_loaded_document_for_input(source_text);
        // Settings and widgets are read here, before the job starts, because Qt widgets may be
        // used only on the GUI thread.
        QSettings settings;
        AnonymizeOptions options;
        // An entity type without a stored switch counts as enabled, so a type that was never
        // configured is still detected.
        QStringList enabled;
        for (const QString& name : get_entity_types_for_selected_languages())
            if (settings.value(QStringLiteral("entities/%1_enabled").arg(name), true).toBool())
                enabled << name;
        options.enabled_entity_types = enabled;
        // What the mapping viewer shows as excluded is excluded from every run, not only from a re-run.
        if (mapping_viewer_) {
            options.excluded_mappings = mapping_viewer_->get_excluded_mappings();
            options.excluded_categories = mapping_viewer_->get_excluded_categories();
            options.forced_words = mapping_viewer_->get_forced_words();
        }
        options.permanent_exclusions = stored_set(settings_keys::PERMANENT_EXCLUSIONS);
        options.permanent_forced_words = stored_set(settings_keys::PERMANENT_FORCED_ANONYMIZATIONS);
        const QStringList working = get_working_languages();
        // The first working language is passed to detection and also serves when detection fails;
        // with no working language it is "it".
        const QString primary = working.isEmpty() ? QStringLiteral("it") : working.first();

        // The job fills these locals by reference, so the code relies on run_with_busy_indicator()
        // not returning before the job has ended.
        std::optional<AnonymizedDocument> result;
        QString language = primary;
        QString language_error;
        Anonymizer& anonymizer = *anonymizer_;
        std::optional<PresidioDetector> detector = detector_;
        run_with_busy_indicator(this, QStringLiteral("Anonimizzazione in corso..."), [&] {
            if (detector) {
                // A language chosen in the menu skips detection altogether.
                const std::optional<QString> forced = detector->get_override_language();
                if (forced && !forced->isEmpty()) {
                    language = *forced;
                } else {
                    try {
                        language = detector->detect_language(source_text, primary);
                    } catch (const std::exception& e) {
                        // A failed detection does not stop the run. The error text is kept and
                        // shown after the job, since a dialog cannot be opened from the worker.
                        language = primary;
                        language_error = QString::fromUtf8(e.what());
                    }
                }
            }
            // Known only at this point of the job. The options are captured by reference, so
            // remember_output_rows() below also sees the language.
            options.language = language;
            result = anonymize_loaded_document(loaded, anonymizer, options);
        });
        // Typed text is stored as a loaded document too. Later mode changes and runs then use it
        // until an edit in the input editor resets it.
        current_loaded_ = loaded;
        current_anonymized_ = result;
        remember_output_rows(options);
        last_run_language_ = language;
        // The input views are refreshed as well as the output, because they now read from the
        // document stored above.
        update_input_mode_selector();
        render_input_preview();
        render_anonymized_output();
        show_document_warnings(current_anonymized_->warnings,
                               t(QStringLiteral("dialog.anon_warnings.title")));
        refresh_mapping_views();
        update_status();
        // Shown after rendering, so the result is already in place behind the dialog.
        if (!language_error.isEmpty())
            warn(this, t(QStringLiteral("msg.warning")),
                 QStringLiteral("La lingua del documento non è stata riconosciuta; il testo è stato letto "
                                "come \"%1\".\n%2")
                     .arg(language, language_error));
        if (apply_exclusions)
            statusBar()->showMessage(
                QStringLiteral("\u2713 Variazioni applicate all'anonimizzazione (%1 esclusioni)")
                    .arg(options.excluded_mappings.size()),
                3000);
    } catch (const std::exception& e) {
        critical(this, t(QStringLiteral("msg.anonymize_error_title")),
                 t(QStringLiteral("msg.anonymize_error"),
                   {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
        // The views are refreshed after a failure too, so they show the session as the failed run
        // left it.
        refresh_mapping_views();
        update_status();
    } catch (...) {
        critical(this, t(QStringLiteral("msg.anonymize_error_title")),
                 t(QStringLiteral("msg.anonymize_error"),
                   {{QStringLiteral("error"), QStringLiteral("errore sconosciuto")}}));
        refresh_mapping_views();
        update_status();
    }
}

// Shows the stored result in the selected mode without running anything. When the result has no
// Markdown or no HTML for that mode, the plain text is shown instead.
void MainWindow::render_anonymized_output() {
    if (!anon_output_)
        return;
    const OutputMode mode = selected_mode();
    if (!current_anonymized_) {
        anon_output_->clear();
    } else if (mode == OutputMode::MARKDOWN && !current_anonymized_->markdown_text.isEmpty()) {
        anon_output_->setMarkdown(current_anonymized_->markdown_text);
    } else if (mode == OutputMode::PRESERVED && !current_anonymized_->rich_text_html.isEmpty()) {
        anon_output_->setHtml(current_anonymized_->rich_text_html);
    } else {
        anon_output_->setPlainText(current_anonymized_->plain_text);
    }
    anon_output_->setProperty("mode", output_mode_value(mode));
    // Qt does not re-evaluate style sheet rules that depend on a property when the property
    // changes; removing and reapplying the style makes the new mode take effect.
    anon_output_->style()->unpolish(anon_output_);
    anon_output_->style()->polish(anon_output_);
    if (output_mode_label_)
        output_mode_label_->setText(mode_label(mode));
    update_docx_save_action();
    // Must follow the text changes above, because the page is chosen from what the editor
    // contains.
    update_anon_stack();
}

void MainWindow::update_anon_stack() {
    if (!anon_stack_)
        return;
    // Judged by the visible text, so a result of nothing but spaces and line breaks shows the
    // empty state as well.
    anon_stack_->setCurrentIndex(anon_output_ && !anon_output_->toPlainText().trimmed().isEmpty() ? 1 : 0);
}

// Reports warnings at two levels: the first one briefly in the status bar, and the full list in a
// dialog when at least one of them speaks of a failure. Blank entries are dropped first, so a list
// of blanks reports nothing.
void MainWindow::show_document_warnings(const QStringList& warnings, const QString& title) {
    QStringList normalised;
    for (const QString& warning : warnings)
        if (!warning.trimmed().isEmpty())
            normalised << warning.trimmed();
    if (normalised.isEmpty())
        return;
    statusBar()->showMessage(QStringLiteral("\u26A0 ") + normalised.first(), 8000);
    // Only warnings that report a failure open a dialog, and the same list not twice in a row.
    static const QStringList failure_words{QStringLiteral("errore"),       QStringLiteral("fallito"),
                                           QStringLiteral("non riuscito"), QStringLiteral("impossibile"),
                                           QStringLiteral("failed"),       QStringLiteral("error")};
    // Matches parts of words without regard to case: "Errore a pagina 3" becomes "errore a pagina
    // 3" and matches "errore".
    const bool error_like = std::any_of(normalised.begin(), normalised.end(), [](const QString& warning) {
        const QString lower = warning.toLower();
        return std::any_of(failure_words.begin(), failure_words.end(),
                           [&lower](const QString& word) { return lower.contains(word); });
    });
    if (!error_like)
        return;
    // The whole trimmed list is compared, in order. Loading and anonymizing share this memory, so
    // a list already shown at loading does not open a second dialog when the run returns the same
    // one. Lists without a failure word return earlier and leave the remembered list unchanged.
    const QString fingerprint = normalised.join(u'\n');
    if (fingerprint == last_warning_fingerprint_)
        return;
    last_warning_fingerprint_ = fingerprint;
    QStringList lines;
    for (const QString& warning : normalised)
        lines << QStringLiteral("- ") + warning;
    inform(this, title, lines.join(u'\n'));
}

} // namespace velarion::ui
