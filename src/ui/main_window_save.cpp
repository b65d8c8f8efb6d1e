// Saving the anonymized document in the format it came from: a DOCX rebuilt from the anonymized text, or the
// source PDF rewritten by one of the PDF strategies, with a retry over the strategies not yet tried when one
// fails. The PDF is written on a worker thread behind the busy indicator; every question stays on the GUI
// thread.

#include "core/document_writers/docx_writer.h"
#include "core/document_writers/pdf_writer.h"
#include "core/i18n.h"
#include "core/utils/paths.h"
#include "ui/components/background_task.h"
#include "ui/components/user_prompt.h"
#include "ui/main_window.h"

#include <QFileInfo>
#include <QSet>
#include <QStatusBar>

#include <filesystem>
#include <stdexcept>

namespace velarion::ui {

namespace {

// The strategies a failed PDF write offers, in this order; "auto" is never offered.
const QStringList& retry_strategies() {
    // Built once, on the first call. The order here becomes the order of the retry buttons, and
    // the spelling must match the keys in retry_button_label() and notice_label().
    static const QStringList strategies{QStringLiteral("stream-replacement"),
                                        QStringLiteral("visual-overlay"), QStringLiteral("remove-overlay"),
                                        QStringLiteral("char-scrambler")};
    return strategies;
}

QString retry_button_label(const QString& strategy) {
    if (strategy == QStringLiteral("stream-replacement"))
        return QStringLiteral("Stream Replacement");
    if (strategy == QStringLiteral("visual-overlay"))
        return QStringLiteral("Visual Overlay");
    if (strategy == QStringLiteral("remove-overlay"))
        return QStringLiteral("Rimuovi campi");
    if (strategy == QStringLiteral("char-scrambler"))
        return QStringLiteral("Character Scrambler");
    // An unknown strategy is shown under its own name, so a newly added one still gets a readable
    // button.
    return strategy;
}

QString notice_label(const QString& strategy) {
    if (strategy == QStringLiteral("stream-replacement"))
        return QStringLiteral("stream replacement");
    if (strategy == QStringLiteral("visual-overlay"))
        return QStringLiteral("overlay visuale");
    if (strategy == QStringLiteral("remove-overlay"))
        return QStringLiteral("rimozione campi");
    if (strategy == QStringLiteral("char-scrambler"))
        return QStringLiteral("character scrambler");
    // A label for the status message only: retry_strategies() does not offer this name, but a
    // write result may carry it.
    if (strategy == QStringLiteral("reflow-fallback"))
        return QStringLiteral("fallback riformattato");
    return strategy;
}

} // namespace

// Hands out a reference to one writer shared by all windows, so assigning through it replaces the
// function for later saves. A running save is unaffected, because save_preserved_output() works on
// its own copy.
MainWindow::PdfWriteFunction& MainWindow::pdf_writer() {
    static PdfWriteFunction writer = [](const QString& source, const AnonymizedDocument& anonymized,
                                        const QString& output, const MappingRows& mappings,
                                        const QString& strategy) {
        return write_anonymized_pdf(source, anonymized, output, mappings, strategy);
    };
    return writer;
}

void MainWindow::remember_output_rows(const AnonymizeOptions& options) {
    // The Markdown and HTML outputs replay the session's rows without the excluded originals and
    // categories; the preserved PDF replaces exactly those rows, as they were when the output was made (an
    // alias edited since shows in the output only after the next run).
    output_rows_.clear();
    // The rows were cleared first, so without a session the list stays empty instead of keeping
    // those of an earlier output.
    if (!session_)
        return;
    // Union of the two sets: an original listed in either is left out. Of three rows, one excluded
    // by its original and one by its category, a single row remains.
    const QSet<QString> excluded = options.excluded_mappings + options.permanent_exclusions;
    for (const MappingTriple& row : session_->iter_mappings())
        if (!excluded.contains(row.original) && !options.excluded_categories.contains(row.entity_type))
            output_rows_.push_back(row);
}

// The pointer-like members are tested before they are dereferenced, so the order of the conditions
// matters. No source path is required, because the DOCX writer is given just the anonymized
// document.
bool MainWindow::can_save_preserved_docx() const {
    return current_loaded_ && current_anonymized_ &&
           current_loaded_->source_format == QStringLiteral("docx") &&
           current_anonymized_->available_outputs.contains(OutputMode::PRESERVED);
}

// Unlike the DOCX case this needs a source path, since the writer works from the original PDF.
bool MainWindow::can_save_preserved_pdf() const {
    return current_loaded_ && current_anonymized_ &&
           current_loaded_->source_format == QStringLiteral("pdf") &&
           current_loaded_->source_path.has_value() &&
           current_anonymized_->available_outputs.contains(OutputMode::PRESERVED);
}

bool MainWindow::can_save_preserved_output() const {
    return can_save_preserved_docx() || can_save_preserved_pdf();
}

// Runs in order: check, file dialog, write, status message, and finally the path recorded on the
// document. For a DOCX the strategy is ignored. Cancelling the dialog or the retry question leaves
// preserved_output_path as it was.
void MainWindow::save_preserved_output(const QString& strategy) {
    if (!can_save_preserved_output()) {
        inform(this, t(QStringLiteral("msg.preview_not_available")),
               QStringLiteral("Il salvataggio preservato è disponibile solo per file DOCX/PDF caricati."));
        return;
    }
    // Path and format are read before the dialog opens, because the window's state may change
    // while the dialog handles events.
    const std::optional<QString> source_path = current_loaded_->source_path;
    // Only the last extension is dropped: "report.v2.pdf" proposes "report.v2-anonimizzato.pdf".
    const QString stem =
        source_path ? QFileInfo(*source_path).completeBaseName() : QStringLiteral("anonimizzato");
    const bool is_pdf = current_loaded_->source_format == QStringLiteral("pdf");
    const QString proposed =
        stem + (is_pdf ? QStringLiteral("-anonimizzato.pdf") : QStringLiteral("-anonimizzato.docx"));
    const QString filter =
        is_pdf ? QStringLiteral("Documento PDF (*.pdf)") : QStringLiteral("Documento Word (*.docx)");
    const QString chosen =
        save_file_name(this, t(QStringLiteral("dialog.save_preserved.title")), proposed, filter);
    if (chosen.isEmpty())
        return;
    try {
        // Checked again after the dialog, for the same reason; dereferencing an empty value would
        // be undefined.
        if (!current_anonymized_)
            return;
        // The document as it is now: nothing the worker reads is touched by the GUI thread meanwhile.
        const AnonymizedDocument anonymized = *current_anonymized_;
        QString destination;
        if (!is_pdf) {
            // The source is what the originals come back from: never replaced by its anonymized copy.
            if (source_path && same_file(*source_path, chosen))
                throw std::runtime_error("Il documento di destinazione coincide con il documento di origine: "
                                         "scegli un altro file.");
            // The path the writer returns, not the chosen one, is what gets shown and recorded.
            destination = write_anonymized_docx(anonymized, chosen);
            statusBar()->showMessage(QStringLiteral("\u2713 Salvato: ") + destination, 3000);
        } else {
            if (!source_path || !session_)
                throw std::runtime_error("Sessione o percorso PDF sorgente non disponibile.");
            const QString source = *source_path;
            const MappingRows mappings = output_rows_;
            const PdfWriteFunction writer = pdf_writer();
            QSet<QString> tried;
            QString current = strategy;
            std::optional<PreservedPdfWriteResult> result;
            // Each failed round asks for another strategy, and each explicit one is struck off, so
            // the loop must end. Starting from "auto" there are at most five attempts: "auto"
            // itself, then the four explicit ones. Starting from "visual-overlay", the first
            // question offers the other three.
            while (!result) {
                const QString attempted = current;
                if (attempted != QStringLiteral("auto"))
                    tried.insert(attempted);
                try {
                    // The lambda captures locals by reference, among them the result, so it relies
                    // on this call returning only when the work is finished.
                    run_with_busy_indicator(this, QStringLiteral("Salvataggio del PDF in corso..."), [&] {
                        result = writer(source, anonymized, chosen, mappings, attempted);
                    });
                } catch (const std::runtime_error& e) {
                    QStringList remaining;
                    for (const QString& candidate : retry_strategies())
                        if (!tried.contains(candidate))
                            remaining << candidate;
                    const std::optional<QString> next =
                        ask_pdf_retry_strategy(QString::fromUtf8(e.what()), remaining);
                    if (!next) {
                        statusBar()->showMessage(QStringLiteral("Salvataggio PDF annullato."), 3000);
                        return;
                    }
                    current = *next;
                }
            }
            destination = result->destination;
            const QString used = notice_label(result->strategy);
            QString details;
            // The fallback is named only when an explicit choice was not the one used. Asking for
            // "visual-overlay" and ending with "char-scrambler" after 12 replacements gives
            // "strategia usata: character scrambler (fallback da overlay visuale), sostituzioni:
            // 12".
            if (strategy != QStringLiteral("auto") && strategy != result->strategy)
                details = QStringLiteral("strategia usata: %1 (fallback da %2), sostituzioni: %3")
                              .arg(used, notice_label(strategy))
                              .arg(result->replaced_count);
            else
                details = QStringLiteral("strategia usata: %1, sostituzioni: %2")
                              .arg(used)
                              .arg(result->replaced_count);
            // Both values go into one arg() call, so a "%2" or similar inside the file path is not
            // taken for a placeholder.
            statusBar()->showMessage(QStringLiteral("\u2713 Salvato PDF (%1): %2").arg(details, destination),
                                     5000);
        }
        // Set on the window's document, since the local one is a copy that ends with this block.
        // The document may have been cleared during the write, hence the test.
        if (current_anonymized_)
            current_anonymized_->preserved_output_path = destination;
    } catch (const std::exception& e) {
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile salvare il documento preservato:\n") +
                     QString::fromUtf8(e.what()));
    } catch (...) {
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile salvare il documento preservato:\nerrore sconosciuto"));
    }
}

// Returns the strategy to try next, or nothing when the user cancels or no strategy is left; the
// caller ends the save in both cases.
std::optional<QString> MainWindow::ask_pdf_retry_strategy(const QString& error_message,
                                                          const QStringList& available_strategies) {
    if (available_strategies.isEmpty()) {
        warn(this, t(QStringLiteral("msg.save_pdf_failed")),
             error_message + QStringLiteral("\n\nNessun altro metodo disponibile."));
        return std::nullopt;
    }
    MessageRequest request;
    request.kind = MessageKind::Warning;
    request.title = t(QStringLiteral("msg.save_pdf_failed"));
    request.text = error_message;
    request.informative_text = t(QStringLiteral("msg.save_pdf_retry"));
    for (const QString& strategy : available_strategies)
        request.custom_buttons << QStringLiteral("Prova ") + retry_button_label(strategy);
    request.buttons = QMessageBox::Cancel;
    // Cancel is the default, so pressing Enter does not start another write.
    request.default_button = QMessageBox::Cancel;
    request.cancel_text = QStringLiteral("Annulla");
    const MessageAnswer answer = user_prompt().message(this, request);
    // The buttons were added in list order, so the index of the pressed one is also the index of
    // its strategy: with three offered, 0 to 2 are valid. Any other index counts as cancelling.
    if (answer.custom_index >= 0 && answer.custom_index < available_strategies.size())
        return available_strategies.at(answer.custom_index);
    return std::nullopt;
}

} // namespace velarion::ui
