#pragma once
// The left pane of the main window, where every input arrives: files dropped or opened (read off the GUI
// thread and combined into one document), text dropped, typed or pasted into the editor. A banner names
// the source; a tool bar holds the output-mode selector that the Anonymize tab follows too, the
// force-plain switch and the large preview. The panel keeps the input's source (its plain text, its HTML,
// whether it came from files) and hands the loaded document to the session controller.

#include "core/document_readers/document_models.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

class QCheckBox;
class QLabel;
class QMenu;
class QPushButton;
class QTextEdit;

namespace velarion::ui {

class DocumentPreviewWindow;
class DropZone;
class SessionController;
enum class SessionOrigin;

class InputPanel : public QWidget {
    Q_OBJECT
public:
    // `window` is the main window: the parent of the panel's menu, questions and preview windows.
    InputPanel(SessionController& controller, QWidget* window);
    ~InputPanel() override;

    // ---- The ways in
    // Reads the files behind the busy indicator (Cancel stops before the next file) and makes them the
    // input: one file alone is its own document; several, or files added to typed text, one combined
    // document. Files not read are listed in one warning. No file with text changes nothing.
    void load_files(const QStringList& paths);
    // Dropped text becomes the free-text input, shown as plain text; an output already shown stays.
    void on_input_text_dropped(const QString& text);
    // The open dialog for several files, then load_files.
    void on_open_files();

    // ---- The output mode shared with the Anonymize tab
    // Plain while force plain is on, else the mode chosen in the selector.
    OutputMode selected_mode() const;
    // As the user picks an entry of the selector.
    void select_mode(OutputMode mode);
    bool force_plain() const;
    static QString mode_label(OutputMode mode);

    // ---- The input of a run
    // The text a run anonymizes: the loaded document's plain text unless it is blank, else the typed text
    // as the user wrote it (not a rendered view of it).
    QString run_source_text() const;
    // The document a run anonymizes for `text` (as run_source_text gives it): the document loaded from
    // files when `text` is its plain text, else one made for the typed text in the selected mode (its
    // Markdown form is the text unless the mode is plain and the text has no rich form).
    LoadedDocument document_for_run(const QString& text) const;

    // ---- The large previews
    // Opens a new large preview of the input in the selected mode; earlier ones stay open.
    DocumentPreviewWindow* open_input_preview();
    // The large previews still open (closed ones are released at the next opening).
    QList<DocumentPreviewWindow*> preview_windows() const;

    // Whether the editor's document carries formatting worth keeping (lists, tables, headings, links,
    // bold or italic text, colours, images).
    static bool document_has_rich_content(const QTextEdit& editor);
    // The name of the kit's icon for a source format (compared in lower case): "file-pdf", "file-word",
    // "file-markdown", "file-text", "files" for several documents, else "folder".
    static QString source_icon_for_format(const QString& source_format);

    // ---- The input's source, and the widgets (for the window's layout and for tests)
    QString input_source_kind() const { return input_source_kind_; }
    QString input_source_label_text() const { return input_source_label_text_; }
    // The banner's icon ("" for free text, which has none).
    QString input_source_icon_name() const { return input_source_icon_name_; }
    QLabel* input_source_icon() const { return input_source_icon_; }
    bool input_has_rich_source() const { return input_has_rich_source_; }
    QTextEdit* input_edit() const { return input_edit_; }
    QLabel* input_source_label() const { return input_source_label_; }
    QWidget* input_drop_slot() const { return input_drop_slot_; }
    DropZone* input_drop() const { return input_drop_; }
    QPushButton* input_mode_button() const { return input_mode_btn_; }
    QMenu* input_mode_menu() const { return input_mode_menu_; }
    QCheckBox* force_plain_checkbox() const { return force_plain_checkbox_; }
    QPushButton* large_preview_button() const { return large_preview_btn_; }

signals:
    // The selected mode may have changed (a choice, force plain): the outputs follow.
    void mode_changed();
    // A notice for the status bar.
    void status_message(const QString& text, int timeout_ms);
    // A document's warnings to report (status bar, and a dialog when they say something failed).
    void document_warnings(const QStringList& warnings, const QString& title);

private:
    void build();
    void on_session_replaced(SessionOrigin origin);
    void on_loaded_document_changed();
    void on_input_editor_text_changed();
    void on_force_plain_toggled();
    void set_banner_for_document(const QList<LoadedDocument>& docs, const QStringList& paths);
    void set_banner_for_text();
    void update_input_mode_selector();
    void render_input_preview();
    void capture_input_source_if_plain();
    // The typed text as the user wrote it: the editor's text while it shows plain text, else the source kept.
    QString typed_source() const;

    SessionController& controller_;
    QWidget* window_;

    QString input_plain_source_;
    QString input_rich_html_source_;
    bool input_has_rich_source_ = false;
    QString input_source_kind_ = QStringLiteral("text");
    QString input_source_label_text_;
    QString input_source_icon_name_;
    bool rendering_input_ = false;
    // True while the panel itself hands the controller a document: it shows the change itself.
    bool handing_document_ = false;
    OutputMode input_widget_mode_ = OutputMode::PLAIN;
    OutputMode mode_ = OutputMode::PLAIN;

    QLabel* input_source_icon_ = nullptr;
    QLabel* input_source_label_ = nullptr;
    QWidget* input_drop_slot_ = nullptr;
    DropZone* input_drop_ = nullptr;
    QPushButton* input_mode_btn_ = nullptr;
    QMenu* input_mode_menu_ = nullptr;
    QCheckBox* force_plain_checkbox_ = nullptr;
    QPushButton* large_preview_btn_ = nullptr;
    QTextEdit* input_edit_ = nullptr;
    QList<QPointer<DocumentPreviewWindow>> preview_windows_;
};

} // namespace velarion::ui
