/*
 * Offers the anonymized document for copying and saving, as text or in the format of its source.
 * The session controller holds the document, and its change signals decide which menu entries are
 * enabled. Text goes straight to the clipboard or through a file dialog to an atomic write. A DOCX
 * or PDF save first checks the destination, then writes in a background task whose callback
 * reports the result and records a success in the controller. A PDF attempt that fails for a
 * reason outside the file system can be repeated with another strategy, and the set of strategies
 * already tried travels with the save from attempt to attempt.
 */
#include "ui/output_actions.h"

#include "core/document_outputs.h"
#include "core/document_writers/docx_writer.h"
#include "core/document_writers/pdf_privacy.h"
#include "core/document_writers/pdf_strategy.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "core/utils/atomic_file.h"
#include "core/utils/paths.h"
#include "ui/access_keys.h"
#include "ui/components/background_task.h"
#include "ui/components/user_prompt.h"
#include "ui/session_controller.h"
#include "ui/theme/icons.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryFile>
#include <QTextEdit>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace velarion::ui {

namespace {

// The plain text as the content of a pre element: only &, < and > need their character references there.
QString plain_text_as_html(const QString& plain) {
    // A new string is built in a single pass over the input, so the ampersand of an inserted
    // reference is not escaped a second time. The 16 extra characters only spare a reallocation
    // when there are few references.
    QString escaped;
    escaped.reserve(plain.size() + 16);
    for (const QChar c : plain) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return QStringLiteral("<pre>") + escaped + QStringLiteral("</pre>");
}

// "auto" resolved through the stored preference: one of the four explicit strategies replaces it, anything
// else (also a stored value that is not text) leaves "auto".
QString resolved_pdf_strategy(const QString& requested) {
    // An explicit strategy wins over the stored preference, which is looked up only for "auto".
    if (requested != QStringLiteral("auto"))
        return requested;
    const QVariant stored = QSettings().value(settings_keys::PDF_SAVE_STRATEGY, QStringLiteral("auto"));
    if (stored.typeId() != QMetaType::QString)
        return requested;
    const QString value = stored.toString();
    // Only a known strategy value is accepted. Other text, including a stored "auto", falls
    // through and the request stays "auto".
    for (const PdfStrategy strategy : {PdfStrategy::STREAM_REPLACEMENT, PdfStrategy::VISUAL_OVERLAY,
                                       PdfStrategy::REMOVE_OVERLAY, PdfStrategy::CHAR_SCRAMBLER})
        if (value == pdf_strategy_value(strategy))
            return value;
    return requested;
}

// The strategies a failed PDF write offers, in this order; "auto" is never offered.
const QStringList& retry_strategies() {
    // These strings are compared with the entries of PdfSave's tried set, which come from the
    // menu, the stored preference or this list. The spelling must match pdf_strategy_value, or a
    // strategy that has just failed would be offered again.
    static const QStringList strategies{QStringLiteral("stream-replacement"),
                                        QStringLiteral("visual-overlay"), QStringLiteral("remove-overlay"),
                                        QStringLiteral("char-scrambler")};
    return strategies;
}

// Wording for the retry buttons. An unknown strategy comes back as its raw value, so a button
// still has a text.
QString retry_button_label(const QString& strategy) {
    if (strategy == QStringLiteral("stream-replacement"))
        return QStringLiteral("Stream Replacement");
    if (strategy == QStringLiteral("visual-overlay"))
        return QStringLiteral("Visual Overlay");
    if (strategy == QStringLiteral("remove-overlay"))
        return QStringLiteral("Rimuovi campi");
    if (strategy == QStringLiteral("char-scrambler"))
        return QStringLiteral("Character Scrambler");
    return strategy;
}

// Wording for the middle of a status text, hence the lower case. It also knows "reflow-fallback",
// which retry_strategies does not offer but a write result may name.
QString notice_label(const QString& strategy) {
    if (strategy == QStringLiteral("stream-replacement"))
        return QStringLiteral("stream replacement");
    if (strategy == QStringLiteral("visual-overlay"))
        return QStringLiteral("overlay visuale");
    if (strategy == QStringLiteral("remove-overlay"))
        return QStringLiteral("rimozione campi");
    if (strategy == QStringLiteral("char-scrambler"))
        return QStringLiteral("character scrambler");
    if (strategy == QStringLiteral("reflow-fallback"))
        return QStringLiteral("fallback riformattato");
    return strategy;
}

// Whether a writer's failure lies in the file system (no room left, no permission, the folder gone): the
// writers pass on the system's own description of such an error, and no other strategy would do better.
bool is_file_system_failure(const QString& message) {
    // The match looks for the system's text anywhere in the message, so it works only while the
    // writers keep that text in their exceptions. In an English locale on Linux, a message
    // containing "No space left on device" matches ENOSPC.
    for (const int code : {ENOSPC, EDQUOT, EFBIG, EACCES, EPERM, EROFS, ENOENT, ENOTDIR, EIO})
        if (message.contains(QString::fromLocal8Bit(std::strerror(code))))
            return true;
    return false;
}

} // namespace

// Takes the notice as a callback, so a caller needs no OutputActions object to report the copy.
void copy_text_to_clipboard(const QString& text, const StatusNotice& notice) {
    // Plain text only: a copy "as HTML" puts the HTML source on the clipboard as text.
    QApplication::clipboard()->setText(text);
    notice(t(QStringLiteral("msg.copy_success")), 2000);
}

void save_text_with_dialog(QWidget* parent, const QString& text, const QString& default_name,
                           const QString& file_filter, const StatusNotice& notice) {
    if (text.isEmpty()) {
        // No dialog for nothing to save, but the user learns why nothing happened.
        notice(t(QStringLiteral("main.nothing_to_save")), 3000);
        return;
    }
    const QString path = save_file_name(parent, t(QStringLiteral("btn.save_as")), default_name, file_filter);
    // An empty path means the dialog was cancelled: nothing is written and no notice appears.
    if (path.isEmpty())
        return;
    try {
        // UTF-8 without byte-order mark, line feeds as they are (the platform's line end here); written
        // beside the destination and renamed over it, so a failed write leaves any earlier file intact.
        write_file_atomically(path, text.toUtf8());
        // Reached only when the write has returned without throwing, so the notice does not
        // announce a failed save.
        notice(QStringLiteral("\u2713 Salvato: ") + path, 3000);
    } catch (const std::exception& e) {
        critical(parent, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile salvare:\n") + QString::fromUtf8(e.what()));
    }
}

OutputActions::OutputActions(SessionController& controller, QWidget* window, QWidget* parent)
    : QWidget(parent), controller_(controller), window_(window) {
    // build() must come first: update_save_actions uses the buttons, actions and submenu it
    // creates.
    build();
    connect(&controller_, &SessionController::anonymized_document_changed, this,
            &OutputActions::update_save_actions);
    connect(&controller_, &SessionController::session_replaced, this, &OutputActions::update_save_actions);
    // Sets the first state by hand, since the signals connected above only report later changes.
    update_save_actions();
}

void OutputActions::build() {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);

    // The menu belongs to the window, but the connections below use this object as their context,
    // so they end when it is destroyed.
    copy_menu_ = new QMenu(window_);
    copy_menu_->setObjectName(QStringLiteral("copyOutputMenu"));
    const std::pair<const char*, const char*> copy_entries[] = {
        {"menu.output_plain", "plain"}, {"menu.output_markdown", "markdown"}, {"menu.output_html", "html"}};
    for (const auto& [key, fmt] : copy_entries) {
        // The lambda runs long after the loop has ended, so it captures its own copy of the
        // format.
        const QString format = QString::fromLatin1(fmt);
        connect(copy_menu_->addAction(t(QString::fromLatin1(key))), &QAction::triggered, this,
                [this, format] { copy_anon_as(format); });
    }
    copy_btn_ = new QPushButton(t(QStringLiteral("btn.copy_output")), this);
    copy_btn_->setObjectName(QStringLiteral("copyOutputButton"));
    copy_btn_->setIcon(Icon(QStringLiteral("copy"), 16));
    // Runs after the last entry is added, because it can only give keys to entries that are
    // already in the menu.
    assign_access_keys(copy_menu_);
    copy_btn_->setMenu(copy_menu_);
    row->addWidget(copy_btn_);

    save_menu_ = new QMenu(window_);
    save_menu_->setObjectName(QStringLiteral("saveOutputMenu"));
    const std::pair<const char*, const char*> text_entries[] = {
        {"menu.save_as_file_txt", "txt"}, {"menu.save_as_file_md", "md"}, {"menu.save_as_file_html", "html"}};
    for (const auto& [key, fmt] : text_entries) {
        const QString format = QString::fromLatin1(fmt);
        connect(save_menu_->addAction(t(QString::fromLatin1(key))), &QAction::triggered, this,
                [this, format] { save_anon_as(format); });
    }
    save_menu_->addSeparator();
    // Kept in a member because update_save_actions switches this entry apart from the text
    // formats, which depend only on there being a document.
    save_docx_action_ = save_menu_->addAction(QStringLiteral("Word (.docx)"));
    connect(save_docx_action_, &QAction::triggered, this, [this] { save_anon_as(QStringLiteral("docx")); });
    save_pdf_submenu_ = save_menu_->addMenu(QStringLiteral("PDF (.pdf)"));
    const std::pair<QString, PdfStrategy> pdf_entries[] = {
        {QStringLiteral("Auto (Intelligente)"), PdfStrategy::AUTO},
        {QStringLiteral("Preciso (Stream Replacement)"), PdfStrategy::STREAM_REPLACEMENT},
        {QStringLiteral("Visual Overlay (copertura testo)"), PdfStrategy::VISUAL_OVERLAY},
        {t(QStringLiteral("settings.pdf.remove_fields")), PdfStrategy::REMOVE_OVERLAY},
        {QStringLiteral("Character Scrambler (stessa lunghezza)"), PdfStrategy::CHAR_SCRAMBLER}};
    // The entries differ only in the strategy value they pass to save_anon_as. "Auto" is passed on
    // as it is and replaced by the stored preference at the time of the save, so a changed
    // preference needs no new menu.
    for (const auto& [text, strategy] : pdf_entries) {
        const QString value = pdf_strategy_value(strategy);
        QAction* action = save_pdf_submenu_->addAction(text);
        action->setData(value);
        connect(action, &QAction::triggered, this,
                [this, value] { save_anon_as(QStringLiteral("pdf"), value); });
        save_pdf_actions_ << action;
    }
    save_btn_ = new QPushButton(t(QStringLiteral("btn.save")), this);
    save_btn_->setObjectName(QStringLiteral("saveOutputButton"));
    save_btn_->setIcon(Icon(QStringLiteral("download"), 16));
    // As with the copy menu, the keys are assigned once the menu is complete, here including the
    // PDF submenu.
    assign_access_keys(save_menu_);
    save_btn_->setMenu(save_menu_);
    row->addWidget(save_btn_);
}

// Turns this object's status_message signal into the callback the free functions take. It captures
// this, so it must not be kept longer than the object lives.
StatusNotice OutputActions::notice() {
    return [this](const QString& text, int timeout_ms) { emit status_message(text, timeout_ms); };
}

void OutputActions::update_save_actions() {
    // Nothing to copy or save without an anonymized document.
    const bool has_output = controller_.anonymized_document().has_value();
    copy_btn_->setEnabled(has_output);
    save_btn_->setEnabled(has_output);
    // A document has one source format, so at most one of the DOCX entry and the PDF submenu is
    // enabled; for other sources both stay off while the text formats remain available.
    save_docx_action_->setEnabled(can_save_preserved_docx());
    const bool pdf = can_save_preserved_pdf();
    save_pdf_submenu_->setEnabled(pdf);
    for (QAction* action : save_pdf_actions_)
        action->setEnabled(pdf);
}

void OutputActions::copy_to_clipboard(const QString& text) {
    copy_text_to_clipboard(text, notice());
}

void OutputActions::save_text_to_file(const QString& text, const QString& default_name,
                                      const QString& file_filter) {
    save_text_with_dialog(window_, text, default_name, file_filter, notice());
}

// Falls back to plain text when the wanted form is empty or the format is unknown. Unlike
// save_anon_as, it does not wrap plain text in a pre element for HTML: the clipboard then gets the
// bare text.
void OutputActions::copy_anon_as(const QString& fmt) {
    const std::optional<AnonymizedDocument>& doc = controller_.anonymized_document();
    if (!doc)
        return;
    if (fmt == QStringLiteral("markdown") && !doc->markdown_text.isEmpty())
        copy_to_clipboard(doc->markdown_text);
    else if (fmt == QStringLiteral("html") && !doc->rich_text_html.isEmpty())
        copy_to_clipboard(doc->rich_text_html);
    else
        copy_to_clipboard(doc->plain_text);
}

// Chooses the text or the writer for a format; an unknown format does nothing. The strategy
// matters only for "pdf". Markdown falls back to the plain text, and HTML to the plain text
// escaped inside a pre element, so the saved file is still valid to open in a browser.
void OutputActions::save_anon_as(const QString& fmt, const QString& strategy) {
    if (!controller_.anonymized_document())
        return;
    // A copy: the dialogs may let the document change meanwhile.
    const AnonymizedDocument doc = *controller_.anonymized_document();
    if (fmt == QStringLiteral("txt")) {
        save_text_to_file(doc.plain_text, QStringLiteral("anonimizzato.txt"),
                          QStringLiteral("File di testo (*.txt)"));
    } else if (fmt == QStringLiteral("md")) {
        save_text_to_file(doc.markdown_text.isEmpty() ? doc.plain_text : doc.markdown_text,
                          QStringLiteral("anonimizzato.md"), QStringLiteral("Markdown (*.md)"));
    } else if (fmt == QStringLiteral("html")) {
        save_text_to_file(doc.rich_text_html.isEmpty() ? plain_text_as_html(doc.plain_text)
                                                       : doc.rich_text_html,
                          QStringLiteral("anonimizzato.html"), QStringLiteral("File HTML (*.html)"));
    } else if (fmt == QStringLiteral("docx")) {
        save_preserved_output();
    } else if (fmt == QStringLiteral("pdf")) {
        // The preference is resolved before the save starts, so it counts as the requested
        // strategy. With "visual-overlay" stored, choosing Auto makes the first attempt with that
        // strategy and, if it fails, leaves it out of the retry offers.
        save_preserved_output(resolved_pdf_strategy(strategy));
    }
}

void OutputActions::show_context_menu(QTextEdit* view, const QPoint& pos) {
    // The menu lives on the stack. That works because exec() below runs its own event loop and
    // returns only once the menu has closed.
    QMenu menu(window_);
    menu.setObjectName(QStringLiteral("anonOutputContextMenu"));
    // These two entries act on the view and its selection; the copy and save entries below use the
    // controller's whole document, whatever is selected.
    connect(menu.addAction(QStringLiteral("Copia selezione")), &QAction::triggered, view, &QTextEdit::copy);
    connect(menu.addAction(QStringLiteral("Seleziona tutto")), &QAction::triggered, view,
            &QTextEdit::selectAll);
    menu.addSeparator();
    const std::pair<const char*, const char*> copies[] = {
        {"Copia come testo", "plain"}, {"Copia come Markdown", "markdown"}, {"Copia come HTML", "html"}};
    for (const auto& [text, fmt] : copies) {
        const QString format = QString::fromLatin1(fmt);
        connect(menu.addAction(QString::fromUtf8(text)), &QAction::triggered, this,
                [this, format] { copy_anon_as(format); });
    }
    menu.addSeparator();
    const std::pair<const char*, const char*> saves[] = {
        {"Salva come .txt", "txt"}, {"Salva come .md", "md"}, {"Salva come .html", "html"}};
    for (const auto& [text, fmt] : saves) {
        const QString format = QString::fromLatin1(fmt);
        connect(menu.addAction(QString::fromUtf8(text)), &QAction::triggered, this,
                [this, format] { save_anon_as(format); });
    }
    // The position comes in the view's coordinates, while exec() expects global ones.
    menu.exec(view->mapToGlobal(pos));
}

// ---- Saving in the source format ------------------------------------------------------------------------

OutputActions::PdfWriteFunction& OutputActions::pdf_writer() {
    // One writer shared by all instances, returned by reference so that it can be replaced.
    // attempt_pdf copies it before starting its task, so a replacement affects later attempts, not
    // one already running.
    static PdfWriteFunction writer = [](const QString& source, const AnonymizedDocument& anonymized,
                                        const QString& output, const MappingRows& mappings,
                                        const QString& strategy, const TextAnonymizer& outside) {
        return write_anonymized_pdf(source, anonymized, output, mappings, strategy, outside);
    };
    return writer;
}

// Needs a loaded DOCX and an anonymized document that lists the preserved output. A source path is
// not required here: without one, save_preserved_output just proposes a generic file name.
bool OutputActions::can_save_preserved_docx() const {
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    const std::optional<AnonymizedDocument>& anonymized = controller_.anonymized_document();
    return loaded && anonymized && loaded->source_format == QStringLiteral("docx") &&
           anonymized->available_outputs.contains(OutputMode::PRESERVED);
}

// Has one condition more than the DOCX check: the source path, because the PDF is written from the
// original file.
bool OutputActions::can_save_preserved_pdf() const {
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    const std::optional<AnonymizedDocument>& anonymized = controller_.anonymized_document();
    return loaded && anonymized && loaded->source_format == QStringLiteral("pdf") &&
           loaded->source_path.has_value() && anonymized->available_outputs.contains(OutputMode::PRESERVED);
}

bool OutputActions::can_save_preserved_output() const {
    return can_save_preserved_docx() || can_save_preserved_pdf();
}

// Returns the message to show, or an empty string when the destination passes. The checks run from
// cheap to costly, and each relies on the one before: the probe is only tried in a folder that
// exists.
QString OutputActions::destination_problem(const std::optional<QString>& source, const QString& destination) {
    // The source is what the originals come back from: never replaced by its anonymized copy.
    if (source && same_file(*source, destination))
        return t(QStringLiteral("main.save.same_as_source"));
    // Only the folder is tested, since the destination itself need not exist yet. For
    // /docs/out.pdf the probe is made in /docs.
    const QFileInfo target(destination);
    const QString folder = QDir::toNativeSeparators(target.absolutePath());
    if (!QFileInfo(target.absolutePath()).isDir())
        return t(QStringLiteral("main.save.folder_missing"), {{QStringLiteral("folder"), folder}});
    // A file made there and removed at once: the only sure test of a permission, a read-only file system or
    // an access list.
    QTemporaryFile probe(target.absolutePath() + QStringLiteral("/.velarion-XXXXXX"));
    // The probe closes and removes its file when it goes out of scope, on each return from here.
    if (!probe.open())
        return t(QStringLiteral("main.save.folder_not_writable"),
                 {{QStringLiteral("folder"), folder}, {QStringLiteral("error"), probe.errorString()}});
    return QString();
}

// Runs on the way from the menu to a writer: check, file dialog, destination check, a copy of the
// document, then the task. Only a PDF uses the strategy.
void OutputActions::save_preserved_output(const QString& strategy) {
    if (!can_save_preserved_output()) {
        inform(window_, t(QStringLiteral("msg.preview_not_available")),
               QStringLiteral("Il salvataggio preservato è disponibile solo per file DOCX/PDF caricati."));
        return;
    }
    // This reference points into the controller, and the dialog below may let the document be
    // replaced. What is needed from it is therefore copied first; do not use it after
    // save_file_name.
    const LoadedDocument& loaded = *controller_.loaded_document();
    const std::optional<QString> source_path = loaded.source_path;
    // completeBaseName drops only the last suffix: report.v2.pdf is proposed as
    // report.v2-anonimizzato.pdf.
    const QString stem =
        source_path ? QFileInfo(*source_path).completeBaseName() : QStringLiteral("anonimizzato");
    const bool is_pdf = loaded.source_format == QStringLiteral("pdf");
    const QString proposed =
        stem + (is_pdf ? QStringLiteral("-anonimizzato.pdf") : QStringLiteral("-anonimizzato.docx"));
    const QString filter =
        is_pdf ? QStringLiteral("Documento PDF (*.pdf)") : QStringLiteral("Documento Word (*.docx)");
    const QString chosen =
        save_file_name(window_, t(QStringLiteral("dialog.save_preserved.title")), proposed, filter);
    // The document is checked again because it may have gone while the dialog was open;
    // dereferencing the empty optional would be undefined.
    if (chosen.isEmpty() || !controller_.anonymized_document())
        return;
    // Refused once, before any writer runs: no strategy could write there.
    if (const QString problem = destination_problem(source_path, chosen); !problem.isEmpty()) {
        report_save_failure(problem);
        return;
    }
    // The document as it is now: the writers work on this copy.
    const AnonymizedDocument anonymized = *controller_.anonymized_document();
    if (!is_pdf) {
        save_docx(anonymized, chosen);
        return;
    }
    if (!source_path) {
        report_save_failure(QStringLiteral("Sessione o percorso PDF sorgente non disponibile."));
        return;
    }
    // The PDF's texts outside its page text go through the detector and the session here, on the GUI
    // thread, with the last run's options: the writer gets the answers, and a new finding a new alias.
    TextAnonymizer outside;
    // The row count shows whether preparing the texts added aliases to the session. From 12 rows
    // to 14, the controller is told that the mappings were edited; a finding that reuses an
    // existing row leaves the count alone.
    const qsizetype rows_before = controller_.session().mapping_count();
    try {
        outside = pdf_privacy::prepare_text_anonymizer(
            *source_path, text_anonymizer_for(controller_.anonymizer(), controller_.last_run_options()));
    } catch (const std::exception& e) {
        report_save_failure(QString::fromUtf8(e.what()));
        return;
    }
    // This comes before the rows are collected for the writer, so output_rows() is asked once the
    // new aliases are in the session.
    if (controller_.session().mapping_count() != rows_before)
        controller_.mappings_edited();
    // The strategy is passed twice on purpose: inside the save it stays the one first requested,
    // for the final message, while the second argument changes with each retry. The tried set
    // starts empty.
    attempt_pdf({*source_path, anonymized, chosen, controller_.output_rows(), outside, strategy, {}},
                strategy);
}

void OutputActions::save_docx(const AnonymizedDocument& anonymized, const QString& destination) {
    // The work outlives this call, so it owns copies of the document and the path instead of
    // references to the parameters.
    auto work = [anonymized, destination](TaskControl&) {
        return write_anonymized_docx(anonymized, destination);
    };
    auto done = [this](TaskResult<QString>& result) {
        // The error is tested first, because the value is only dereferenced when there is none.
        if (result.error) {
            report_save_failure(result.error_text());
            return;
        }
        // Reports the path the writer returned, not the one it was asked for.
        report_saved(*result.value, QStringLiteral("\u2713 Salvato: ") + *result.value, 3000);
    };
    BackgroundTask* task = BackgroundTask::start(this, std::move(work), std::move(done));
    show_busy_indicator(window_, task, t(QStringLiteral("main.busy.save_docx")));
}

// Starts one attempt and returns at once. The save is taken by value, so each attempt extends its
// own copy of the tried set and hands it to the next.
void OutputActions::attempt_pdf(PdfSave save, const QString& strategy) {
    // "auto" is not in the retry list and so need not be recorded: when it fails, all four
    // explicit strategies are offered. When "stream-replacement" fails, three are left, and after
    // "visual-overlay" fails too, two.
    if (strategy != QStringLiteral("auto"))
        save.tried.insert(strategy);
    const PdfWriteFunction writer = pdf_writer();
    auto work = [writer, save, strategy](TaskControl&) {
        return writer(save.source, save.anonymized, save.destination, save.mappings, strategy, save.outside);
    };
    auto done = [this, save](TaskResult<PreservedPdfWriteResult>& result) {
        if (result.error) {
            try {
                // Rethrown to sort it by type: a std::runtime_error is taken as a failure of the
                // strategy, anything else is only reported.
                std::rethrow_exception(result.error);
            } catch (const std::runtime_error& e) {
                const QString message = QString::fromUtf8(e.what());
                // Ends the save here, since another strategy would meet the same full disk or
                // refused permission.
                if (is_file_system_failure(message)) {
                    report_save_failure(message);
                    return;
                }
                // The strategy could not produce its output: the ones not yet tried are offered.
                QStringList remaining;
                for (const QString& candidate : retry_strategies())
                    if (!save.tried.contains(candidate))
                        remaining << candidate;
                // The answer is empty both when the user cancels and when no strategy is left; in
                // both cases the save ends with the cancelled notice.
                const std::optional<QString> next = ask_pdf_retry_strategy(message, remaining);
                // This does not nest deeper with each retry: the call starts a new task, and this
                // callback then returns.
                if (next)
                    attempt_pdf(save, *next);
                else
                    emit status_message(QStringLiteral("Salvataggio PDF annullato."), 3000);
            } catch (...) {
                report_save_failure(result.error_text());
            }
            return;
        }
        const PreservedPdfWriteResult& written = *result.value;
        const QString used = notice_label(written.strategy);
        QString details;
        // The origin is named only if an explicit strategy was requested and another one wrote the
        // file. If "stream-replacement" was requested and "visual-overlay" wrote it with 7
        // replacements, the text reads "strategia usata: overlay visuale (fallback da stream
        // replacement), sostituzioni: 7". This also holds when the user picked the second strategy
        // in the retry dialog.
        if (save.requested != QStringLiteral("auto") && save.requested != written.strategy)
            details = QStringLiteral("strategia usata: %1 (fallback da %2), sostituzioni: %3")
                          .arg(used, notice_label(save.requested))
                          .arg(written.replaced_count);
        else
            details =
                QStringLiteral("strategia usata: %1, sostituzioni: %2").arg(used).arg(written.replaced_count);
        // Both arguments go into one arg() call, which replaces them in a single pass, so a "%2"
        // in the details or a "%1" in the file name stays as text. The save is recorded before the
        // warnings dialog opens and waits for the user.
        report_saved(written.destination,
                     QStringLiteral("\u2713 Salvato PDF (%1): %2").arg(details, written.destination), 5000,
                     written.warnings);
        // What the writer says about the file (pages turned into pictures, what it left out) is read
        // with the strategy that wrote it.
        QStringList lines;
        // Blank warnings are dropped, and if nothing is left no dialog appears; the status message
        // is then the only notice.
        for (const QString& warning : written.warnings)
            if (!warning.trimmed().isEmpty())
                lines << QStringLiteral("- ") + warning.trimmed();
        if (!lines.isEmpty())
            inform(window_, t(QStringLiteral("main.pdf_saved.title")),
                   t(QStringLiteral("main.pdf_saved.text"),
                     {{QStringLiteral("strategy"), used}, {QStringLiteral("warnings"), lines.join(u'\n')}}));
    };
    BackgroundTask* task = BackgroundTask::start(this, std::move(work), std::move(done));
    show_busy_indicator(window_, task, t(QStringLiteral("main.busy.save_pdf")));
}

// The common end of DOCX and PDF saves: the user gets the status text, and the controller keeps
// the destination with the writer's warnings.
void OutputActions::report_saved(const QString& destination, const QString& text, int timeout_ms,
                                 const QStringList& warnings) {
    emit status_message(text, timeout_ms);
    controller_.record_preserved_output(destination, warnings);
}

void OutputActions::report_save_failure(const QString& error) {
    critical(window_, t(QStringLiteral("msg.error")),
             QStringLiteral("Impossibile salvare il documento preservato:\n") + error);
}

// Only builds the request and shows nothing. The custom buttons follow the order of the
// strategies, because ask_pdf_retry_strategy uses the index of the pressed button to find the
// strategy in the same list.
MessageRequest OutputActions::pdf_retry_request(const QString& error_message,
                                                const QStringList& available_strategies) {
    MessageRequest request;
    request.kind = MessageKind::Warning;
    request.title = t(QStringLiteral("msg.save_pdf_failed"));
    request.text = error_message;
    request.informative_text = t(QStringLiteral("msg.save_pdf_retry"));
    for (const QString& strategy : available_strategies)
        request.custom_buttons << QStringLiteral("Prova ") + retry_button_label(strategy);
    request.buttons = QMessageBox::Cancel;
    // Cancel is the default, so pressing Enter without reading does not start another write.
    request.default_button = QMessageBox::Cancel;
    request.button_texts = {{QMessageBox::Cancel, QStringLiteral("Annulla")}};
    return request;
}

std::optional<QString> OutputActions::ask_pdf_retry_strategy(const QString& error_message,
                                                             const QStringList& available_strategies) {
    // With nothing left to try, a plain warning replaces the question, and the empty result ends
    // the chain of attempts.
    if (available_strategies.isEmpty()) {
        warn(window_, t(QStringLiteral("msg.save_pdf_failed")),
             error_message + QStringLiteral("\n\nNessun altro metodo disponibile."));
        return std::nullopt;
    }
    const MessageAnswer answer =
        user_prompt().message(window_, pdf_retry_request(error_message, available_strategies));
    // An index outside the list counts as no choice. With three strategies offered, 0 to 2 select
    // one; any other value returns nothing.
    if (answer.custom_index >= 0 && answer.custom_index < available_strategies.size())
        return available_strategies.at(answer.custom_index);
    return std::nullopt;
}

} // namespace velarion::ui
