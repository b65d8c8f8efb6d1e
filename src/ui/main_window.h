#pragma once
// The application's main window: the menus, the layout and the wiring of its parts. The session controller
// owns the working state (session, anonymizer, documents); the input panel on the left, the Anonymize and
// De-anonymize tabs on the right (with the output actions and the mapping viewer) read it and react to its
// signals; the status footer below names the session and the NER language. The File menu's session
// commands and the Tools and Help commands live here too.

#include "core/detectors/presidio_detector.h"
#include "core/models_manager.h"
#include "ui/preferences/services.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QAction;
class QSplitter;
class QTabWidget;
class QUrl;

namespace velarion::ui {

class AnonymizeTab;
class DeanonymizeTab;
class InputPanel;
class SessionController;
class StatusFooter;
class UpdateController;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // `detector` is the shared detector when it could be built, `detector_error` the reason when it could
    // not (the window still opens; a run then reports what is missing). `initial_files` are loaded after
    // the window is built.
    MainWindow(std::optional<PresidioDetector> detector, const QString& detector_error,
               const QStringList& initial_files = {});
    ~MainWindow() override;

    // The parts of the window.
    SessionController* controller() const { return controller_; }
    InputPanel* input_panel() const { return input_panel_; }
    AnonymizeTab* anonymize_tab() const { return anonymize_tab_; }
    DeanonymizeTab* deanonymize_tab() const { return deanonymize_tab_; }
    QTabWidget* right_tabs() const { return right_tabs_; }
    QSplitter* main_splitter() const { return main_splitter_; }
    StatusFooter* status_footer() const { return status_footer_; }

    // The footer names the session with its mappings and the NER language with its model variant.
    void update_status();

    // ---- The File menu's session commands
    // New session: asks first (default No); Yes replaces the session and empties input and outputs.
    void on_new_session();
    // Saves the session encrypted with the per-user key to the path the user picks, as it is given; whether
    // it was saved (false when the dialog was cancelled or the save failed, which is shown).
    bool on_save_session();
    // Loads a saved session in place of the current one (asking first when it has unsaved rows); the input
    // stays, the outputs are emptied. A file that cannot be read leaves everything as it was.
    void on_load_session();
    // Exports the session's rows as CSV or JSON (JSON for a ".json" name or the JSON filter).
    void on_export_mappings();

    // ---- The Tools and Help commands
    // Runs the preferences dialog; after OK the setup wizard when something is still missing, the offer to
    // delete obsolete models, then the shared detector is rebuilt behind the busy indicator (a failure is
    // shown and the previous detector stays).
    void on_preferences();
    void on_run_setup();
    // Offers to delete the installed models that the working languages no longer select.
    void check_and_cleanup_obsolete_models();
    // Opens the exclusion audit log with the desktop's opener; says where it is when that fails.
    void on_view_logs();
    void on_about();
    // The add-language flow the preferences' languages page runs: the setup wizard on its language step,
    // the pending components and the task dialog that installs them.
    static preferences::LanguageSetupFlow language_setup_flow();
    QAction* preferences_action() const { return preferences_action_; }
    // The window-wide shortcuts of Anonymize and De-anonymize.
    QAction* anonymize_action() const { return anonymize_action_; }
    QAction* deanonymize_action() const { return deanonymize_action_; }
    QAction* run_setup_action() const { return run_setup_action_; }
    UpdateController* update_controller() const { return updates_; }
    // What the tools reach outside the window, replaceable by tests: the obsolete models and their removal,
    // and the desktop's opener of a file.
    struct ToolServices {
        std::function<QList<ModelInfo>()> obsolete_models;
        std::function<bool(const QString&)> remove_model;
        std::function<bool(const QUrl&)> open_url;
    };
    static ToolServices real_tool_services();
    void set_tool_services(ToolServices services) { tool_services_ = std::move(services); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menu();
    void build_tools_menu();
    void build_central();
    QSplitter* build_splitter();
    QTabWidget* build_right_tabs();
    void connect_parts();
    void build_shortcuts();
    // Makes the starting size smaller where the screen is (the window is never larger than its screen).
    void fit_to_screen();
    // A document's warnings: a notice in the status bar every time, a dialog only for warnings that report
    // a failure and never twice in a row for the same list.
    void show_document_warnings(const QStringList& warnings, const QString& title);
    void rebuild_detector();

    SessionController* controller_ = nullptr;
    InputPanel* input_panel_ = nullptr;
    AnonymizeTab* anonymize_tab_ = nullptr;
    DeanonymizeTab* deanonymize_tab_ = nullptr;
    QSplitter* main_splitter_ = nullptr;
    QTabWidget* right_tabs_ = nullptr;
    StatusFooter* status_footer_ = nullptr;
    QAction* preferences_action_ = nullptr;
    QAction* run_setup_action_ = nullptr;
    QAction* anonymize_action_ = nullptr;
    QAction* deanonymize_action_ = nullptr;
    UpdateController* updates_ = nullptr; // owned as a child
    std::optional<QString> last_warning_fingerprint_;
    ToolServices tool_services_ = real_tool_services();
};

} // namespace velarion::ui
