// The window as a whole: construction, menu bar, central splitter, session ownership, status footer and
// closing.

#include "ui/main_window.h"

#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/settings_store.h"
#include "core/utils/paths.h"
#include "ui/components/status_footer.h"
#include "ui/components/user_prompt.h"
#include "ui/mapping_viewer.h"
#include "ui/updater.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTextEdit>
#include <QVBoxLayout>

namespace velarion::ui {

const QList<std::pair<QString, QString>>& MainWindow::ner_language_names() {
    static const QList<std::pair<QString, QString>> names{
        {QStringLiteral("it"), QStringLiteral("\U0001F1EE\U0001F1F9 Italiano")},
        {QStringLiteral("en"), QStringLiteral("\U0001F1EC\U0001F1E7 English")},
        {QStringLiteral("de"), QStringLiteral("\U0001F1E9\U0001F1EA Deutsch")},
        {QStringLiteral("fr"), QStringLiteral("\U0001F1EB\U0001F1F7 Fran\u00e7ais")},
        {QStringLiteral("es"), QStringLiteral("\U0001F1EA\U0001F1F8 Espa\u00f1ol")}};
    return names;
}

MainWindow::MainWindow(std::optional<PresidioDetector> detector, const QString& detector_error,
                       const QStringList& initial_files)
    : QMainWindow(nullptr), detector_(std::move(detector)), detector_error_(detector_error) {
    setWindowTitle(t(QStringLiteral("app.title")));
    resize(1400, 900);
    if (!QApplication::windowIcon().isNull())
        setWindowIcon(QApplication::windowIcon());
    const QString icon_file = application_dir() + QStringLiteral("/resources/icon.png");
    if (QFileInfo::exists(icon_file))
        setWindowIcon(QIcon(icon_file));

    make_session(std::make_unique<Session>());
    build_menu();
    build_central();
    status_footer_ = new StatusFooter();
    // A normal widget, not a permanent one: a temporary message takes the bar for its few seconds (over
    // a permanent widget that fills the bar it would have no room and never show), then the footer is back.
    statusBar()->addWidget(status_footer_, 1);
    apply_saved_ner_override();
    update_status();
    refresh_mapping_views();
    if (!initial_files.isEmpty())
        load_files(initial_files);
    // Last step of construction: the automatic update check, answered once the event loop runs.
    updates_ = new UpdateController(this);
    updates_->check_for_updates(false);
}

MainWindow::~MainWindow() = default;

void MainWindow::make_session(std::unique_ptr<Session> session) {
    // The anonymizer and de-anonymizer keep references to the session and the alias provider: drop them
    // first, then replace the two they refer to, then build them again over the new ones.
    deanonymizer_.reset();
    anonymizer_.reset();
    session_ = std::move(session);
    AliasStyle style = AliasStyle::PLAUSIBLE;
    try {
        style = alias_style_from_value(
            QSettings().value(QStringLiteral("anon/alias_style"), QStringLiteral("plausible")).toString());
    } catch (const std::exception&) {
        style = AliasStyle::PLAUSIBLE; // an unknown stored value: the default style
    }
    alias_provider_ = std::make_unique<AliasProvider>(style);
    if (detector_) {
        anonymizer_ = std::make_unique<Anonymizer>(*session_, *alias_provider_, *detector_);
    } else {
        // Without a detector the window still works; a run asks for the shared detector and so reports
        // what is missing (or uses the models installed since).
        anonymizer_ = std::make_unique<Anonymizer>(
            *session_, *alias_provider_, [](const QString& text, const QString& language) {
                return PresidioDetector::instance().detect(text, language);
            });
    }
    deanonymizer_ = std::make_unique<DeAnonymizer>(*session_);
    saved_rows_.clear();
}

void MainWindow::new_session() {
    // A new empty session with the alias style stored now, the saved NER language, free text as input.
    make_session(std::make_unique<Session>());
    if (mapping_viewer_) {
        // The viewer must not keep the old session's address past this point; its forced words belong
        // to the old session too.
        mapping_viewer_->reset_forced_words();
        mapping_viewer_->refresh(*session_);
    }
    apply_saved_ner_override();
    current_loaded_.reset();
    current_anonymized_.reset();
    last_warning_fingerprint_.reset();
    input_plain_source_.clear();
    input_rich_html_source_.clear();
    input_has_rich_source_ = false;
    set_banner_for_text();
    if (force_plain_checkbox_)
        force_plain_checkbox_->setChecked(false);
    // The editor's change handling runs as for any edit: the input follows the empty editor.
    if (input_edit_)
        input_edit_->clear();
    if (anon_output_)
        anon_output_->clear();
    clear_deanonymization();
    refresh_mapping_views();
    // The change handling has taken the empty editor's HTML form: the input is empty free text again.
    current_loaded_.reset();
    current_anonymized_.reset();
    input_plain_source_.clear();
    input_rich_html_source_.clear();
    input_has_rich_source_ = false;
    input_widget_mode_ = OutputMode::PLAIN;
    update_input_mode_selector();
    render_input_preview();
    update_docx_save_action();
    update_anon_stack();
    update_status();
}

bool MainWindow::has_unsaved_mappings() const {
    // Rows compared whole: an alias edited or an import that keeps the count is a change too.
    return session_ && session_->mapping_count() > 0 && session_->iter_mappings() != saved_rows_;
}

void MainWindow::mark_session_saved() {
    saved_rows_ = session_ ? session_->iter_mappings() : std::vector<MappingTriple>();
}

void MainWindow::build_menu() {
    QMenu* file = menuBar()->addMenu(t(QStringLiteral("menu.file")));
    auto* new_session_action = new QAction(t(QStringLiteral("menu.new_session")), this);
    new_session_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+N")));
    connect(new_session_action, &QAction::triggered, this, [this] { on_new_session(); });
    file->addAction(new_session_action);
    file->addSeparator();
    auto* open_action = new QAction(t(QStringLiteral("menu.open_file")), this);
    open_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+O")));
    connect(open_action, &QAction::triggered, this, [this] { on_open_files(); });
    file->addAction(open_action);
    file->addSeparator();
    auto* save_session_action = new QAction(t(QStringLiteral("menu.save_session")), this);
    save_session_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+S")));
    connect(save_session_action, &QAction::triggered, this, [this] { on_save_session(); });
    file->addAction(save_session_action);
    auto* load_session_action = new QAction(t(QStringLiteral("menu.load_session")), this);
    load_session_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+O")));
    connect(load_session_action, &QAction::triggered, this, [this] { on_load_session(); });
    file->addAction(load_session_action);
    auto* export_action = new QAction(t(QStringLiteral("menu.export_mappings")), this);
    connect(export_action, &QAction::triggered, this, [this] { on_export_mappings(); });
    file->addAction(export_action);
    file->addSeparator();
    auto* quit_action = new QAction(t(QStringLiteral("menu.quit")), this);
    quit_action->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
    connect(quit_action, &QAction::triggered, this, [this] { close(); });
    file->addAction(quit_action);
    build_tools_menu();
    QMenu* help = menuBar()->addMenu(t(QStringLiteral("menu.help")));
    auto* check_updates = new QAction(QStringLiteral("Verifica aggiornamenti..."), this);
    connect(check_updates, &QAction::triggered, this, [this] {
        if (updates_)
            updates_->check_for_updates(true);
    });
    help->addAction(check_updates);
    help->addSeparator();
    auto* about_action = new QAction(t(QStringLiteral("menu.about")), this);
    connect(about_action, &QAction::triggered, this, [this] { on_about(); });
    help->addAction(about_action);
}

void MainWindow::build_central() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_splitter(), 1);
    setCentralWidget(central);
}

QSplitter* MainWindow::build_splitter() {
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setObjectName(QStringLiteral("mainSplitter"));
    QWidget* left = build_left_panel();
    QWidget* right = build_right_tabs();
    for (QWidget* pane : {left, right}) {
        pane->setMinimumSize(0, 0);
        pane->setMinimumWidth(0);
        pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        splitter->addWidget(pane);
    }
    splitter->setChildrenCollapsible(true);
    splitter->setCollapsible(0, true);
    splitter->setCollapsible(1, true);
    splitter->setOpaqueResize(true);
    splitter->setSizes({450, 950});
    main_splitter_ = splitter;
    return splitter;
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (has_unsaved_mappings()) {
        const QString text =
            QStringLiteral(
                "La sessione contiene %1 mappature non salvate, che andranno perse alla chiusura.\n"
                "Chiudere comunque?")
                .arg(session_->mapping_count());
        if (!confirm(this, t(QStringLiteral("msg.confirm_title")), text, QMessageBox::No)) {
            event->ignore();
            return;
        }
    }
    event->accept();
    // A running download is cancelled and both update threads get a bounded time to end.
    if (updates_)
        updates_->shutdown();
}

void MainWindow::report_failure(const QString& title, const QString& text) {
    critical(this, title, text);
}

void MainWindow::update_status() {
    if (!session_)
        return;
    update_deanon_button_state();
    if (!status_footer_)
        return;
    status_footer_->set_session(session_->id, static_cast<int>(session_->mapping_count()));
    const QString override_language =
        QSettings().value(settings_keys::NER_LANGUAGE_OVERRIDE, QString()).toString();
    QString code = override_language;
    QString engine;
    if (code.isEmpty()) {
        // Detected per document: say so, with the language the last run found.
        code = last_run_language_.isEmpty() ? QStringLiteral("auto")
                                            : QStringLiteral("auto (%1)").arg(last_run_language_.toUpper());
    }
    try {
        const QString variant_language = override_language.isEmpty() ? last_run_language_ : override_language;
        if (!variant_language.isEmpty()) {
            if (const auto variant = get_selected_variant(variant_language))
                engine = variant->variant_key == QStringLiteral("trf") ? QStringLiteral("trf (HF)")
                                                                       : variant->variant_key;
        }
    } catch (const std::exception&) {
        engine.clear(); // the footer then names no engine
    }
    status_footer_->set_ner_lang(code, engine);
}

void MainWindow::refresh_mapping_views() {
    fill_deanon_mapping_table();
    if (!session_ || !mapping_container_)
        return;
    if (mapping_viewer_)
        mapping_viewer_->refresh(*session_);
    // The mapping views are reachable whenever the session has rows, with or without output.
    mapping_container_->setVisible(session_->mapping_count() > 0);
}

void MainWindow::connect_mapping_viewer() {
    connect(mapping_viewer_, &MappingViewer::exclusion_changed, this, [this] { on_exclusion_changed(); });
    connect(mapping_viewer_, &MappingViewer::category_exclusion_changed, this,
            [this] { on_exclusion_changed(); });
    // The viewer delivers alias_changed after the cell's edit has ended, so rebuilding its table here is
    // safe.
    connect(mapping_viewer_, &MappingViewer::alias_changed, this,
            [this](const QString& original, const QString& alias) { on_alias_changed(original, alias); });
    connect(mapping_viewer_, &MappingViewer::permanent_exclusions_changed, this,
            [this] { on_permanent_exclusions_updated(); });
    connect(mapping_viewer_, &MappingViewer::mappings_changed, this, [this] { on_mappings_imported(); });
}

void MainWindow::on_exclusion_changed() {
    update_status();
    statusBar()->showMessage(t(QStringLiteral("msg.variations_updated")), 3500);
}

void MainWindow::on_alias_changed(const QString& original, const QString& alias) {
    refresh_mapping_views();
    update_status();
    statusBar()->showMessage(
        QStringLiteral("Alias aggiornato per '%1' -> '%2'. Premi 'Applica variazioni' per "
                       "rigenerare l'output.")
            .arg(original, alias),
        4500);
}

void MainWindow::on_permanent_exclusions_updated() {
    refresh_mapping_views();
    update_status();
    statusBar()->showMessage(t(QStringLiteral("msg.exclusions_permanent_updated")), 3000);
}

void MainWindow::on_mappings_imported() {
    // The viewer has already shown the imported rows; the footer's count, the views' visibility and the
    // de-anonymization table follow.
    fill_deanon_mapping_table();
    if (mapping_container_ && session_)
        mapping_container_->setVisible(session_->mapping_count() > 0);
    update_status();
}

} // namespace velarion::ui
