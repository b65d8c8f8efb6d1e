#pragma once
// The application's main window: the input panel on the left (typed, pasted or loaded documents), the
// Anonymize tab on the right (run, NER language, output in the chosen mode, the mapping views), the
// status footer below. The window owns the mapping session, the alias provider, the anonymizer and the
// de-anonymizer at stable addresses and replaces them together. Reading and detection run on a worker
// thread behind a modal busy indicator, so the window keeps painting.

#include "core/anonymizer.h"
#include "core/deanonymizer.h"
#include "core/detectors/alias_provider.h"
#include "core/detectors/presidio_detector.h"
#include "core/document_readers/document_models.h"
#include "core/document_writers/pdf_writer.h"
#include "core/models_manager.h"
#include "core/session.h"
#include "ui/preferences/services.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QAction;
class QCheckBox;
class QLabel;
class QMenu;
class QPoint;
class QPushButton;
class QSplitter;
class QStackedWidget;
class QTableWidget;
class QTabWidget;
class QTextEdit;
class QUrl;

namespace velarion::ui {

class UpdateController;

class StatusFooter;
class EmptyState;
class MappingViewer;
class DropZone;
class DocumentPreviewWindow;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The label of each language in the NER-language menu: its flag, a blank and its own name.
    static const QList<std::pair<QString, QString>>& ner_language_names();

    // `detector` is the shared detector when it could be built, `detector_error` the reason when it could
    // not (the window still opens; a run then reports what is missing). `initial_files` are loaded after
    // the window is built.
    MainWindow(std::optional<PresidioDetector> detector, const QString& detector_error,
               const QStringList& initial_files = {});
    ~MainWindow() override;

    // --- input (files, dropped text, editor) ---
    void load_files(const QStringList& paths);
    void on_input_text_dropped(const QString& text);
    void on_open_files();
    // Whether the editor's document carries formatting worth keeping (lists, tables, headings, links,
    // bold or italic text, colours, images).
    static bool document_has_rich_content(const QTextEdit& editor);
    static QString source_icon_for_format(const QString& source_format);

    // --- modes ---
    OutputMode selected_mode() const;
    void select_mode(OutputMode mode);

    // --- the run ---
    void on_anonymize();
    void on_apply_exclusions();
    void choose_ner_language(const std::optional<QString>& code);

    // --- session and views ---
    void new_session();
    void update_status();
    void refresh_mapping_views();
    // The mapping views area with the mapping viewer. Reachable whenever the session has rows.
    QWidget* mapping_views_container() const { return mapping_container_; }
    // The viewer's row and category exclusions and forced words are what every run excludes and forces.
    MappingViewer* mapping_viewer() const { return mapping_viewer_; }
    // Whether the session holds rows, or aliases, that differ from what was last saved or loaded; closing
    // then asks first.
    bool has_unsaved_mappings() const;
    void mark_session_saved();

    // --- copying and saving text ---
    // Sets the clipboard's plain text and says so in the status bar.
    void copy_to_clipboard(const QString& text);
    // Asks for a path (the proposed bare name `default_name`, the one filter `file_filter`) and writes `text`
    // there as UTF-8, replacing the file atomically; an empty text opens no dialog and the status bar says
    // why. A failed write is shown and leaves any earlier file as it was.
    void save_text_to_file(const QString& text, const QString& default_name,
                           const QString& file_filter = QStringLiteral("File di testo (*.txt)"));

    // --- de-anonymization (the De-anonymize tab) ---
    // Puts the originals back into the answer in the response editor and shows the result: a formatted
    // answer as HTML (its markup kept), otherwise as plain text. Refusals and failures are shown.
    void on_deanonymize();
    // Enabled exactly while the session has mappings; the tooltip says why when it is not.
    void update_deanon_button_state();
    // The text of the first file (through the reader factory) replaces the answer; a failure is shown
    // and the answer stays as it was.
    void load_response_files(const QStringList& paths);
    // Empties the answer and the result (a new or loaded session).
    void clear_deanonymization();
    QTabWidget* right_tabs() const { return right_tabs_; }
    DropZone* response_drop() const { return response_drop_; }
    QTextEdit* response_edit() const { return response_edit_; }
    QTableWidget* deanon_mapping_table() const { return deanon_mapping_table_; }
    QPushButton* deanonymize_button() const { return deanon_btn_; }
    QPushButton* deanon_copy_button() const { return deanon_copy_btn_; }
    QPushButton* deanon_save_button() const { return deanon_save_btn_; }
    QTextEdit* final_output() const { return final_output_; }
    // --- copying and saving the anonymized output ---
    // Copies the last anonymized document as "plain", "markdown" or "html" (the plain text when that form
    // is empty); nothing without a document.
    void copy_anon_as(const QString& fmt);
    // Saves the last anonymized document as "txt", "md", "html", or in its source format ("docx", "pdf";
    // a PDF asked as "auto" takes the strategy stored under "pdf/save_strategy").
    void save_anon_as(const QString& fmt, const QString& strategy = QStringLiteral("auto"));
    // Builds the output view's context menu (copy selection, select all, copy as, save as) and shows it at
    // `pos` of the output view.
    void anon_output_context_menu(const QPoint& pos);
    // Whether the last anonymized document can be saved as the DOCX, respectively the PDF, it came from.
    bool can_save_preserved_docx() const;
    bool can_save_preserved_pdf() const;
    bool can_save_preserved_output() const;
    // Saves in the source format; a PDF strategy that fails offers each strategy not yet tried.
    void save_preserved_output(const QString& strategy = QStringLiteral("auto"));
    // The retry question after a failed PDF write: the strategy chosen, or none (cancelled, none left).
    std::optional<QString> ask_pdf_retry_strategy(const QString& error_message,
                                                  const QStringList& available_strategies);
    // The PDF writer the preserved save calls: write_anonymized_pdf unless a test has put another in.
    using PdfWriteFunction = std::function<PreservedPdfWriteResult(
        const QString& source, const AnonymizedDocument& anonymized, const QString& output,
        const MappingRows& mappings, const QString& strategy)>;
    static PdfWriteFunction& pdf_writer();
    // The rows the preserved PDF replaces: the session's rows as the last run's text output used them.
    const MappingRows& output_rows() const { return output_rows_; }
    QMenu* copy_menu() const { return copy_menu_; }
    QMenu* save_menu() const { return save_menu_; }
    QAction* save_docx_action() const { return save_docx_action_; }
    QMenu* save_pdf_submenu() const { return save_pdf_submenu_; }
    // auto, precise (stream replacement), visual overlay, remove overlay, character scrambler.
    QList<QAction*> save_pdf_actions() const { return save_pdf_actions_; }

    // --- tools ---
    // Runs the preferences dialog; after OK the setup wizard when something is still missing, then the
    // shared detector is rebuilt (a failure is shown and the previous detector stays).
    void on_preferences();
    void on_run_setup();
    // The add-language flow the preferences' languages page runs: the setup wizard on its language step,
    // the pending components and the task dialog that installs them.
    static preferences::LanguageSetupFlow language_setup_flow();
    QAction* preferences_action() const { return preferences_action_; }
    QAction* run_setup_action() const { return run_setup_action_; }
    UpdateController* update_controller() const { return updates_; }

    // --- mapping-session commands (File menu) and the tools and help commands ---
    // New session: asks first (default No); Yes replaces the session and empties input and outputs.
    void on_new_session();
    // Saves the session encrypted with the per-user key to the path the user picks, as it is given.
    void on_save_session();
    // Loads a saved session in place of the current one (asking first when it has unsaved rows); the input
    // stays, the outputs are emptied. A file that cannot be read leaves everything as it was.
    void on_load_session();
    // Exports the session's rows as CSV or JSON (JSON for a ".json" name or the JSON filter).
    void on_export_mappings();
    // Offers to delete the installed models that the working languages no longer select.
    void check_and_cleanup_obsolete_models();
    // Opens the exclusion audit log with the desktop's opener; says where it is when that fails.
    void on_view_logs();
    void on_about();
    // What the tools reach outside the window, replaceable by tests: the obsolete models and their removal,
    // and the desktop's opener of a file.
    struct ToolServices {
        std::function<QList<ModelInfo>()> obsolete_models;
        std::function<bool(const QString&)> remove_model;
        std::function<bool(const QUrl&)> open_url;
    };
    static ToolServices real_tool_services();
    void set_tool_services(ToolServices services) { tool_services_ = std::move(services); }

    // --- state, for the views and the tests ---
    Session& session() const { return *session_; }
    Anonymizer& anonymizer() const { return *anonymizer_; }
    const std::optional<LoadedDocument>& current_loaded_document() const { return current_loaded_; }
    const std::optional<AnonymizedDocument>& current_anonymized_document() const {
        return current_anonymized_;
    }
    QString input_source_kind() const { return input_source_kind_; }
    QString input_source_label_text() const { return input_source_label_text_; }
    bool input_has_rich_source() const { return input_has_rich_source_; }
    QTextEdit* input_edit() const { return input_edit_; }
    QTextEdit* anon_output() const { return anon_output_; }
    QLabel* input_source_label() const { return input_source_label_; }
    QPushButton* input_mode_button() const { return input_mode_btn_; }
    QMenu* input_mode_menu() const { return input_mode_menu_; }
    QCheckBox* force_plain_checkbox() const { return force_plain_checkbox_; }
    QPushButton* anonymize_button() const { return anon_btn_; }
    QPushButton* apply_variations_button() const { return apply_btn_; }
    QPushButton* ner_language_button() const { return ner_lang_btn_; }
    QMenu* ner_language_menu() const { return ner_lang_menu_; }
    QStackedWidget* anon_stack() const { return anon_stack_; }
    QSplitter* main_splitter() const { return main_splitter_; }
    StatusFooter* status_footer() const { return status_footer_; }
    QWidget* input_drop_slot() const { return input_drop_slot_; }
    DropZone* input_drop() const { return input_drop_; }
    QPushButton* large_preview_button() const { return large_preview_btn_; }
    // Opens a new large preview of the input in the selected mode; earlier ones stay open.
    DocumentPreviewWindow* open_input_preview();
    // The large previews still open (closed ones are released at the next opening).
    QList<DocumentPreviewWindow*> preview_windows() const;
    // The language of the last run ("" before any run).
    QString last_run_language() const { return last_run_language_; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void build_menu();
    void build_tools_menu();
    bool rebuild_detector();
    void build_central();
    QSplitter* build_splitter();
    QWidget* build_left_panel();
    QTabWidget* build_right_tabs();
    QWidget* build_anon_tab();
    // De-anonymization
    QWidget* build_deanon_tab();
    void fill_deanon_mapping_table();

    void set_banner_for_document(const QList<LoadedDocument>& docs, const QStringList& paths);
    void set_banner_for_text();
    void on_input_editor_text_changed();
    void on_force_plain_toggled();
    bool force_plain() const;

    void update_input_mode_selector();
    LoadedDocument resolve_loaded_document_for_input(const QString& text) const;
    void render_input_preview();
    void capture_input_source_if_plain();

    void render_anonymized_output();
    void update_anon_stack();
    void show_document_warnings(const QStringList& warnings, const QString& title);
    static QString mode_label(OutputMode mode);

    void anonymize_with_options(bool apply_exclusions);
    void populate_ner_language_menu();
    void apply_saved_ner_override();

    // copying and saving the anonymized output
    QWidget* build_anon_copy_save_buttons(QWidget* parent);
    void update_docx_save_action();
    void remember_output_rows(const AnonymizeOptions& options);

    void make_session(std::unique_ptr<Session> session);
    void connect_mapping_viewer();
    void on_exclusion_changed();
    void on_alias_changed(const QString& original, const QString& alias);
    void on_permanent_exclusions_updated();
    void on_mappings_imported();
    void report_failure(const QString& title, const QString& text);

    // Mapping-session commands and tools.
    void apply_loaded_session(Session loaded);
    // What a loaded session empties besides the Anonymize tab: the De-anonymize tab's editors.
    void reset_after_session_load();

    // Session, alias provider, anonymizer and de-anonymizer: replaced together, in this order of life.
    std::unique_ptr<Session> session_;
    std::unique_ptr<AliasProvider> alias_provider_;
    std::unique_ptr<Anonymizer> anonymizer_;
    std::unique_ptr<DeAnonymizer> deanonymizer_;
    std::optional<PresidioDetector> detector_;
    QString detector_error_;
    std::vector<MappingTriple> saved_rows_; // the rows as last saved or loaded

    std::optional<LoadedDocument> current_loaded_;
    std::optional<AnonymizedDocument> current_anonymized_;
    QString input_plain_source_;
    QString input_rich_html_source_;
    bool input_has_rich_source_ = false;
    QString input_source_kind_ = QStringLiteral("text");
    QString input_source_label_text_;
    bool rendering_input_ = false;
    OutputMode input_widget_mode_ = OutputMode::PLAIN;
    OutputMode mode_ = OutputMode::PLAIN;
    QString last_run_language_;
    std::optional<QString> last_warning_fingerprint_;

    QSplitter* main_splitter_ = nullptr;
    QLabel* input_source_label_ = nullptr;
    QWidget* input_drop_slot_ = nullptr;
    DropZone* input_drop_ = nullptr;
    QPushButton* large_preview_btn_ = nullptr;
    QList<QPointer<DocumentPreviewWindow>> preview_windows_;
    QPushButton* input_mode_btn_ = nullptr;
    QMenu* input_mode_menu_ = nullptr;
    QCheckBox* force_plain_checkbox_ = nullptr;
    QTextEdit* input_edit_ = nullptr;
    QTabWidget* right_tabs_ = nullptr;
    QPushButton* anon_btn_ = nullptr;
    QPushButton* apply_btn_ = nullptr;
    QPushButton* ner_lang_btn_ = nullptr;
    QMenu* ner_lang_menu_ = nullptr;
    QStackedWidget* anon_stack_ = nullptr;
    EmptyState* anon_empty_ = nullptr;
    QTextEdit* anon_output_ = nullptr;
    QWidget* mapping_container_ = nullptr;
    MappingViewer* mapping_viewer_ = nullptr;
    QLabel* output_mode_label_ = nullptr;
    StatusFooter* status_footer_ = nullptr;
    QAction* preferences_action_ = nullptr;
    QAction* run_setup_action_ = nullptr;
    UpdateController* updates_ = nullptr; // owned as a child
    // De-anonymization
    DropZone* response_drop_ = nullptr;
    QTextEdit* response_edit_ = nullptr;
    QTableWidget* deanon_mapping_table_ = nullptr;
    QPushButton* deanon_btn_ = nullptr;
    QPushButton* deanon_copy_btn_ = nullptr;
    QPushButton* deanon_save_btn_ = nullptr;
    QTextEdit* final_output_ = nullptr;
    // copying and saving the anonymized output
    QMenu* copy_menu_ = nullptr;
    QMenu* save_menu_ = nullptr;
    QAction* save_docx_action_ = nullptr;
    QMenu* save_pdf_submenu_ = nullptr;
    QList<QAction*> save_pdf_actions_;
    MappingRows output_rows_;
    ToolServices tool_services_ = real_tool_services();
};

} // namespace velarion::ui
