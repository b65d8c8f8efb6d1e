// The window as a whole: construction, menu bar, central splitter, the wiring of its parts, the status
// footer, the document warnings and closing.

#include "ui/main_window.h"

#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/settings_store.h"
#include "core/utils/paths.h"
#include "ui/access_keys.h"
#include "ui/anonymize_tab.h"
#include "ui/components/status_footer.h"
#include "ui/components/user_prompt.h"
#include "ui/deanonymize_tab.h"
#include "ui/input_panel.h"
#include "ui/session_controller.h"
#include "ui/theme/icons.h"
#include "ui/updater.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace velarion::ui {

// Builds the window around one session controller, which the input panel and both tabs share, and
// then lets signals drive it. The construction steps depend on each other: the controller comes
// first, the panel and tabs are built on it, and the signals are connected once the parts and the
// footer exist. From then on the footer is recomputed from the controller and the settings at each
// relevant signal, and warnings from the panel and the Anonymize tab meet in one method. Closing
// can be refused while mappings are unsaved.
MainWindow::MainWindow(std::optional<PresidioDetector> detector, const QString& detector_error,
                       const QStringList& initial_files)
    : QMainWindow(nullptr), controller_(new SessionController(std::move(detector), detector_error, this)) {
    setWindowTitle(t(QStringLiteral("app.title")));
    resize(1400, 900);
    if (!QApplication::windowIcon().isNull())
        setWindowIcon(QApplication::windowIcon());
    const QString icon_file = application_dir() + QStringLiteral("/resources/icon.png");
    // When this file exists it replaces the application icon set just above.
    if (QFileInfo::exists(icon_file))
        setWindowIcon(QIcon(icon_file));

    // The menu can come before the central widget because its handlers read input_panel_ when they
    // are triggered, not while the menu is built; the pointer is still null here.
    build_menu();
    build_central();
    status_footer_ = new StatusFooter();
    // A normal widget, not a permanent one: a temporary message takes the bar for its few seconds (over
    // a permanent widget that fills the bar it would have no room and never show), then the footer is back.
    statusBar()->addWidget(status_footer_, 1);
    // Needs the panel and tabs from build_central, and the footer too, since the slots connected
    // here end in update_status, which uses status_footer_ without a null test.
    connect_parts();
    build_shortcuts();
    update_status();
    fit_to_screen();
    // Loaded only after connect_parts, so that notices and warnings about these files reach the
    // status bar and the dialog.
    if (!initial_files.isEmpty())
        input_panel_->load_files(initial_files);
    // Last step of construction: the automatic update check, answered once the event loop runs.
    updates_ = new UpdateController(this);
    // The Help entry passes true where this start-up check passes false. Until the line above has
    // run, updates_ is null, which is why that entry and closeEvent test it.
    updates_->check_for_updates(false);
}

// Nothing is deleted by hand: the actions and the widgets placed in the window belong to Qt's
// parent-child tree and go with it.
MainWindow::~MainWindow() = default;

void MainWindow::build_menu() {
    QMenu* file = menuBar()->addMenu(t(QStringLiteral("menu.file")));
    // A null shortcut means the entry has none. The window is the connection's context object, so
    // a handler capturing `this` is disconnected when the window is destroyed.
    const auto add = [this](QMenu* menu, const QString& text, const char* shortcut, auto handler) {
        auto* action = new QAction(text, this);
        if (shortcut != nullptr)
            action->setShortcut(QKeySequence(QString::fromLatin1(shortcut)));
        connect(action, &QAction::triggered, this, handler);
        // QMenu::addAction does not take ownership; the action lives as long as the window, its
        // parent.
        menu->addAction(action);
        return action;
    };
    add(file, t(QStringLiteral("menu.new_session")), "Ctrl+N", [this] { on_new_session(); });
    file->addSeparator();
    add(file, t(QStringLiteral("menu.open_file")), "Ctrl+O", [this] { input_panel_->on_open_files(); });
    file->addSeparator();
    add(file, t(QStringLiteral("menu.save_session")), "Ctrl+Shift+S", [this] { on_save_session(); });
    add(file, t(QStringLiteral("menu.load_session")), "Ctrl+Shift+O", [this] { on_load_session(); });
    add(file, t(QStringLiteral("menu.export_mappings")), nullptr, [this] { on_export_mappings(); });
    file->addSeparator();
    // Goes through closeEvent, so quitting from the menu asks about unsaved mappings too.
    add(file, t(QStringLiteral("menu.quit")), "Ctrl+Q", [this] { close(); });
    build_tools_menu();
    QMenu* help = menuBar()->addMenu(t(QStringLiteral("menu.help")));
    add(help, QStringLiteral("Verifica aggiornamenti..."), nullptr, [this] {
        if (updates_)
            updates_->check_for_updates(true);
    });
    help->addSeparator();
    add(help, t(QStringLiteral("menu.about")), nullptr, [this] { on_about(); });
    // Comes after the last entry, when all the menus are in place.
    assign_access_keys(menuBar());
}

void MainWindow::build_shortcuts() {
    // Window-wide: each brings its tab to the front and runs there, from whatever control has the focus.
    anonymize_action_ = new QAction(this);
    anonymize_action_->setShortcuts(AnonymizeTab::anonymize_shortcuts());
    connect(anonymize_action_, &QAction::triggered, this, [this] {
        right_tabs_->setCurrentWidget(anonymize_tab_);
        anonymize_tab_->on_anonymize();
    });
    // This action sits in no menu, so adding it to the window is what makes its shortcuts work.
    addAction(anonymize_action_);
    deanonymize_action_ = new QAction(this);
    deanonymize_action_->setShortcuts(DeanonymizeTab::deanonymize_shortcuts());
    connect(deanonymize_action_, &QAction::triggered, this, [this] {
        right_tabs_->setCurrentWidget(deanonymize_tab_);
        deanonymize_tab_->on_deanonymize();
    });
    addAction(deanonymize_action_);
}

void MainWindow::fit_to_screen() {
    // The starting size, made smaller where the screen the window opens on is smaller, frame included.
    const QScreen* on = screen();
    if (on == nullptr)
        return;
    const QRect available = on->availableGeometry();
    // Room for the window manager's frame and title bar, which are not known before the window is shown.
    const QSize frame(16, 48);
    // The smaller value wins for each dimension: 1366x768 available leaves 1350x720 after the
    // frame, and that is the result; 1920x1080 leaves 1904x1032, so 1400x900 stays.
    const QSize fitted = QSize(1400, 900).boundedTo(available.size() - frame);
    // The minimum hint is cut to the fitted size first, so it cannot push the window beyond the
    // screen.
    resize(fitted.expandedTo(minimumSizeHint().boundedTo(fitted)));
    // Only a reduced window is moved, to the top left of the available area and 8 pixels in for
    // the left border; a full-size one keeps the position the platform gives it.
    if (fitted != QSize(1400, 900))
        move(available.topLeft() + QPoint(frame.width() / 2, 0));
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
    // Must exist before build_right_tabs, which dereferences it for the Anonymize tab.
    input_panel_ = new InputPanel(*controller_, this);
    QWidget* right = build_right_tabs();
    for (QWidget* pane : {static_cast<QWidget*>(input_panel_), right}) {
        pane->setMinimumSize(0, 0);
        pane->setMinimumWidth(0);
        // With the Ignored policy the splitter disregards the panes' width hints, so wide content
        // cannot block the handle or override the sizes set below.
        pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        splitter->addWidget(pane);
    }
    splitter->setChildrenCollapsible(true);
    splitter->setCollapsible(0, true);
    splitter->setCollapsible(1, true);
    splitter->setOpaqueResize(true);
    // Adds up to the 1400 starting width; at another width QSplitter shares out the space in the
    // same proportion.
    splitter->setSizes({450, 950});
    main_splitter_ = splitter;
    return splitter;
}

QTabWidget* MainWindow::build_right_tabs() {
    right_tabs_ = new QTabWidget();
    right_tabs_->setObjectName(QStringLiteral("resultTabs"));
    anonymize_tab_ = new AnonymizeTab(*controller_, *input_panel_, this);
    // The order is fixed: this tab borrows the mapping viewer that the Anonymize tab owns access
    // to.
    deanonymize_tab_ = new DeanonymizeTab(*controller_, *anonymize_tab_->mapping_viewer(), this);
    right_tabs_->addTab(anonymize_tab_, Icon(QStringLiteral("lock"), 14), t(QStringLiteral("tab.anonymize")));
    right_tabs_->addTab(deanonymize_tab_, Icon(QStringLiteral("unlock"), 14),
                        t(QStringLiteral("tab.deanonymize")));
    return right_tabs_;
}

void MainWindow::connect_parts() {
    const auto notice = [this](const QString& text, int timeout_ms) {
        statusBar()->showMessage(text, timeout_ms);
    };
    connect(input_panel_, &InputPanel::status_message, this, notice);
    connect(anonymize_tab_, &AnonymizeTab::status_message, this, notice);
    connect(deanonymize_tab_, &DeanonymizeTab::status_message, this, notice);
    // Both sources share one slot and so one fingerprint: a list already shown for one is a repeat
    // when the other sends it.
    connect(input_panel_, &InputPanel::document_warnings, this, &MainWindow::show_document_warnings);
    connect(anonymize_tab_, &AnonymizeTab::document_warnings, this, &MainWindow::show_document_warnings);
    // The footer names the session and the NER language of the moment.
    for (const auto signal : {&SessionController::mappings_changed, &SessionController::ner_language_changed})
        connect(controller_, signal, this, &MainWindow::update_status);
    // A run can change the last run's language, which the footer shows in automatic mode.
    connect(controller_, &SessionController::run_finished, this, &MainWindow::update_status);
    connect(controller_, &SessionController::session_replaced, this, [this] {
        // A replaced session starts its warnings afresh.
        last_warning_fingerprint_.reset();
        update_status();
    });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (controller_->has_unsaved_mappings()) {
        // Save (then close once it is saved), close without saving, or stay.
        MessageRequest request;
        request.kind = MessageKind::Question;
        request.title = t(QStringLiteral("msg.confirm_title"));
        request.text =
            t(QStringLiteral("main.close.unsaved"),
              {{QStringLiteral("count"), static_cast<qlonglong>(controller_->session().mapping_count())}});
        request.buttons = QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel;
        request.default_button = QMessageBox::Save;
        request.button_texts = {{QMessageBox::Save, t(QStringLiteral("btn.save"))},
                                {QMessageBox::Discard, t(QStringLiteral("main.close.discard"))},
                                {QMessageBox::Cancel, t(QStringLiteral("btn.cancel"))}};
        const QMessageBox::StandardButton answer = user_prompt().message(this, request).button;
        // The save runs only for the Save answer. If it returns false, because its dialog was
        // cancelled or writing failed, the window stays open and the mappings are kept.
        const bool close_now =
            answer == QMessageBox::Discard || (answer == QMessageBox::Save && on_save_session());
        if (!close_now) {
            // Returning here also skips the shutdown below, so the update tasks go on while the
            // window stays.
            event->ignore();
            return;
        }
    }
    event->accept();
    // A running download is cancelled and both update tasks get a bounded time to end.
    if (updates_)
        updates_->shutdown();
}

void MainWindow::update_status() {
    const Session& session = controller_->session();
    status_footer_->set_session(session.id, static_cast<int>(session.mapping_count()));
    // Read from the settings at each call, so a changed override shows at the next update.
    const QString override_language =
        QSettings().value(settings_keys::NER_LANGUAGE_OVERRIDE, QString()).toString();
    const QString& last_run = controller_->last_run_language();
    QString code = override_language;
    QString engine;
    if (code.isEmpty()) {
        // Detected per document: say so, with the language the last run found.
        code =
            last_run.isEmpty() ? QStringLiteral("auto") : QStringLiteral("auto (%1)").arg(last_run.toUpper());
    }
    // An exception must not leave this method, because it runs as a slot and Qt does not support
    // throwing through signal delivery. The language code is already set and is still shown.
    try {
        // The override wins here as well: with "de" set and a last run in "en", the footer shows
        // "de" and its variant. Without an override it shows "auto (EN)" and the variant for "en";
        // before any run, "auto" and no engine.
        const QString variant_language = override_language.isEmpty() ? last_run : override_language;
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
    // One match is enough for the whole list. The test looks for a substring in lower case, so
    // "Import Failed: page 3" matches "failed".
    const bool error_like = std::any_of(normalised.begin(), normalised.end(), [](const QString& warning) {
        const QString lower = warning.toLower();
        return std::any_of(failure_words.begin(), failure_words.end(),
                           [&lower](const QString& word) { return lower.contains(word); });
    });
    // Leaves the fingerprint alone, so a harmless list between two identical failure lists does
    // not make the second one open a dialog again.
    if (!error_like)
        return;
    // The order counts: the same warnings in another sequence are a new list.
    const QString fingerprint = normalised.join(u'\n');
    // An empty optional equals no string, so the first failure list after a start or a session
    // change passes.
    if (fingerprint == last_warning_fingerprint_)
        return;
    // Stored before the dialog opens, so the same list arriving meanwhile already counts as a
    // repeat.
    last_warning_fingerprint_ = fingerprint;
    QStringList lines;
    for (const QString& warning : normalised)
        lines << QStringLiteral("- ") + warning;
    // Shows the whole list, including warnings that matched no failure word.
    inform(this, title, lines.join(u'\n'));
}

} // namespace velarion::ui
