#pragma once
// What can be done with the anonymized document: copied as plain text, Markdown or HTML; saved as a text,
// Markdown or HTML file; saved in its source format, a Word document or the source PDF rewritten by one of
// the PDF strategies, with a retry over the strategies not yet tried when one fails. The widget is the copy
// and save buttons of the Anonymize tab's toolbar with their menus; the output view's context menu comes
// from here too. The Word and PDF writers run off the GUI thread; every question stays on it.

#include "core/document_readers/document_models.h"
#include "core/document_writers/mapping_rows.h"
#include "core/document_writers/pdf_writer.h"
#include "ui/components/user_prompt.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QPoint;
class QPushButton;
class QTextEdit;

namespace velarion::ui {

class SessionController;

// Where a notice for the status bar goes.
using StatusNotice = std::function<void(const QString& text, int timeout_ms)>;

// Sets the clipboard's plain text (a copy "as HTML" puts the HTML source there as text) and says so.
void copy_text_to_clipboard(const QString& text, const StatusNotice& notice);
// Asks for a path over `parent` (the proposed bare name `default_name`, the one filter `file_filter`) and
// writes `text` there as UTF-8, replacing the file atomically; an empty text opens no dialog and the notice
// says why. A failed write is shown and leaves any earlier file as it was.
void save_text_with_dialog(QWidget* parent, const QString& text, const QString& default_name,
                           const QString& file_filter, const StatusNotice& notice);

class OutputActions : public QWidget {
    Q_OBJECT
public:
    // `window` is the main window: the parent of the menus, the questions and the busy indicator.
    OutputActions(SessionController& controller, QWidget* window, QWidget* parent = nullptr);

    // Copies the anonymized document as "plain", "markdown" or "html" (the plain text when that form is
    // empty); nothing without a document.
    void copy_anon_as(const QString& fmt);
    // Saves the anonymized document as "txt", "md", "html", or in its source format ("docx", "pdf"; a PDF
    // asked as "auto" takes the strategy stored under "pdf/save_strategy"). Nothing without a document.
    void save_anon_as(const QString& fmt, const QString& strategy = QStringLiteral("auto"));
    void copy_to_clipboard(const QString& text);
    void save_text_to_file(const QString& text, const QString& default_name,
                           const QString& file_filter = QStringLiteral("File di testo (*.txt)"));

    // Whether the anonymized document can be saved as the DOCX, respectively the PDF, it came from.
    bool can_save_preserved_docx() const;
    bool can_save_preserved_pdf() const;
    bool can_save_preserved_output() const;
    // Saves in the source format after asking where; the writer runs behind the busy indicator. A
    // destination that is the source itself, or in a folder that is missing or cannot be written, is refused
    // before anything is written. A PDF strategy that fails offers each strategy not yet tried; a failure of
    // the file system (no room, no permission) is shown as such, since no other strategy would do better.
    // A PDF's texts outside its page text (comments, links, attachments, forms) go through the session's
    // detector and aliases, as the last run's text did: the session may grow.
    void save_preserved_output(const QString& strategy = QStringLiteral("auto"));
    // The question a failed PDF write asks, as the program's prompt is handed it.
    static MessageRequest pdf_retry_request(const QString& error_message,
                                            const QStringList& available_strategies);
    // The retry question after a failed PDF write: the strategy chosen, or none (cancelled, none left).
    std::optional<QString> ask_pdf_retry_strategy(const QString& error_message,
                                                  const QStringList& available_strategies);
    // Copy and Save are enabled while there is an anonymized document; its Word and PDF entries follow the
    // two tests (at every change of the anonymized document).
    void update_save_actions();

    // The output view's context menu (copy selection, select all, copy as, save as) at `pos` of `view`.
    void show_context_menu(QTextEdit* view, const QPoint& pos);

    // The PDF writer the preserved save calls: write_anonymized_pdf unless a test has put another in.
    // Called off the GUI thread.
    using PdfWriteFunction = std::function<PreservedPdfWriteResult(
        const QString& source, const AnonymizedDocument& anonymized, const QString& output,
        const MappingRows& mappings, const QString& strategy, const TextAnonymizer& outside)>;
    static PdfWriteFunction& pdf_writer();

    QPushButton* copy_button() const { return copy_btn_; }
    QPushButton* save_button() const { return save_btn_; }
    QMenu* copy_menu() const { return copy_menu_; }
    QMenu* save_menu() const { return save_menu_; }
    QAction* save_docx_action() const { return save_docx_action_; }
    QMenu* save_pdf_submenu() const { return save_pdf_submenu_; }
    // auto, precise (stream replacement), visual overlay, remove overlay, character scrambler.
    QList<QAction*> save_pdf_actions() const { return save_pdf_actions_; }

signals:
    void status_message(const QString& text, int timeout_ms);

private:
    // What a PDF save keeps from one attempt to the next.
    struct PdfSave {
        QString source;
        AnonymizedDocument anonymized;
        QString destination;
        MappingRows mappings;
        TextAnonymizer outside; // answers made on the GUI thread before the first attempt
        QString requested;
        QSet<QString> tried;
    };
    void build();
    StatusNotice notice();
    void save_docx(const AnonymizedDocument& anonymized, const QString& destination);
    void attempt_pdf(PdfSave save, const QString& strategy);
    void report_saved(const QString& destination, const QString& text, int timeout_ms,
                      const QStringList& warnings = {});
    void report_save_failure(const QString& error);
    // Why `destination` cannot take the anonymized copy of `source` ("" when it can).
    static QString destination_problem(const std::optional<QString>& source, const QString& destination);

    SessionController& controller_;
    QWidget* window_;
    QPushButton* copy_btn_ = nullptr;
    QPushButton* save_btn_ = nullptr;
    QMenu* copy_menu_ = nullptr;
    QMenu* save_menu_ = nullptr;
    QAction* save_docx_action_ = nullptr;
    QMenu* save_pdf_submenu_ = nullptr;
    QList<QAction*> save_pdf_actions_;
};

} // namespace velarion::ui
