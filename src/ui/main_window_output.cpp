// Putting a text on the clipboard and saving a text to a file the user chooses, shared by the Anonymize and
// De-anonymize tabs; the Anonymize tab's copy and save menus and the output view's context menu.

#include "core/document_writers/pdf_strategy.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "core/utils/atomic_file.h"
#include "ui/components/user_prompt.h"
#include "ui/main_window.h"
#include "ui/theme/icons.h"

#include <QApplication>
#include <QClipboard>
#include <QFrame>
#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTextEdit>

namespace velarion::ui {

namespace {

// The plain text as the content of a pre element: only &, < and > need their character references there.
QString plain_text_as_html(const QString& plain) {
    QString escaped;
    // Each reference adds three or four characters, so the 16 spare ones cover four ampersands or
    // five angle brackets; a text with more just makes the string grow again.
    escaped.reserve(plain.size() + 16);
    // One pass over the source, with the result built apart, keeps the ampersand of an inserted
    // reference from being escaped a second time: "a<b & c" becomes "a&lt;b &amp; c".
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
    // An explicit strategy from the menu wins over the stored preference, which is not even read
    // then.
    if (requested != QStringLiteral("auto"))
        return requested;
    // A missing key yields "auto", which matches nothing in the loop below and so ends in the same
    // result as an unusable value.
    const QVariant stored = QSettings().value(settings_keys::PDF_SAVE_STRATEGY, QStringLiteral("auto"));
    if (stored.typeId() != QMetaType::QString)
        return requested;
    const QString value = stored.toString();
    // The comparison is exact, including case, so a value that differs in any character counts as
    // unknown and does not reach the PDF writer.
    for (const PdfStrategy strategy : {PdfStrategy::STREAM_REPLACEMENT, PdfStrategy::VISUAL_OVERLAY,
                                       PdfStrategy::REMOVE_OVERLAY, PdfStrategy::CHAR_SCRAMBLER})
        if (value == pdf_strategy_value(strategy))
            return value;
    return requested;
}

} // namespace

// Builds the row and fills the members that update_docx_save_action() works on later: the DOCX
// action, the PDF submenu and the list of PDF actions. Meant to run once per window, since another
// call would append five more entries to save_pdf_actions_ and redirect the other pointers to the
// new menus. The returned widget belongs to parent, the menus to the window.
QWidget* MainWindow::build_anon_copy_save_buttons(QWidget* parent) {
    auto* items = new QWidget(parent);
    auto* row = new QHBoxLayout(items);
    row->setContentsMargins(0, 0, 0, 0);
    auto* separator = new QFrame(items);
    separator->setFrameShape(QFrame::VLine);
    separator->setFrameShadow(QFrame::Sunken);
    row->addWidget(separator);

    copy_menu_ = new QMenu(this);
    copy_menu_->setObjectName(QStringLiteral("copyOutputMenu"));
    const std::pair<const char*, const char*> copy_entries[] = {
        {"menu.output_plain", "plain"}, {"menu.output_markdown", "markdown"}, {"menu.output_html", "html"}};
    for (const auto& [key, fmt] : copy_entries) {
        // The handler runs long after this array is gone, so it captures its own QString by value
        // instead of the loop's references.
        const QString format = QString::fromLatin1(fmt);
        connect(copy_menu_->addAction(t(QString::fromLatin1(key))), &QAction::triggered, this,
                [this, format] { copy_anon_as(format); });
    }
    auto* copy_btn = new QPushButton(t(QStringLiteral("btn.copy_output")), items);
    copy_btn->setObjectName(QStringLiteral("copyOutputButton"));
    copy_btn->setIcon(Icon(QStringLiteral("copy"), 16));
    // The button does not take ownership of its menu, which is why the menu was given the window
    // as parent.
    copy_btn->setMenu(copy_menu_);
    row->addWidget(copy_btn);

    save_menu_ = new QMenu(this);
    save_menu_->setObjectName(QStringLiteral("saveOutputMenu"));
    const std::pair<const char*, const char*> text_entries[] = {
        {"menu.save_as_file_txt", "txt"}, {"menu.save_as_file_md", "md"}, {"menu.save_as_file_html", "html"}};
    for (const auto& [key, fmt] : text_entries) {
        const QString format = QString::fromLatin1(fmt);
        connect(save_menu_->addAction(t(QString::fromLatin1(key))), &QAction::triggered, this,
                [this, format] { save_anon_as(format); });
    }
    save_menu_->addSeparator();
    save_docx_action_ = save_menu_->addAction(QStringLiteral("Word (.docx)"));
    // Starts disabled because nothing is loaded yet; update_docx_save_action() enables it once a
    // DOCX source has a preserved output.
    save_docx_action_->setEnabled(false);
    connect(save_docx_action_, &QAction::triggered, this, [this] { save_anon_as(QStringLiteral("docx")); });
    save_pdf_submenu_ = save_menu_->addMenu(QStringLiteral("PDF (.pdf)"));
    // QString rather than const char* here, because one label comes from the translation table
    // while the others are fixed text.
    const std::pair<QString, PdfStrategy> pdf_entries[] = {
        {QStringLiteral("Auto (Intelligente)"), PdfStrategy::AUTO},
        {QStringLiteral("Preciso (Stream Replacement)"), PdfStrategy::STREAM_REPLACEMENT},
        {QStringLiteral("Visual Overlay (copertura testo)"), PdfStrategy::VISUAL_OVERLAY},
        {t(QStringLiteral("settings.pdf.remove_fields")), PdfStrategy::REMOVE_OVERLAY},
        {QStringLiteral("Character Scrambler (stessa lunghezza)"), PdfStrategy::CHAR_SCRAMBLER}};
    for (const auto& [text, strategy] : pdf_entries) {
        // The same value is stored as the action's data and captured by its handler, so what the
        // menu entry carries and what gets saved cannot differ.
        const QString value = pdf_strategy_value(strategy);
        QAction* action = save_pdf_submenu_->addAction(text);
        action->setData(value);
        action->setEnabled(false);
        connect(action, &QAction::triggered, this,
                [this, value] { save_anon_as(QStringLiteral("pdf"), value); });
        // Kept in a list so that all strategies can be switched on and off together.
        save_pdf_actions_ << action;
    }
    auto* save_btn = new QPushButton(t(QStringLiteral("btn.save")), items);
    save_btn->setObjectName(QStringLiteral("saveOutputButton"));
    save_btn->setIcon(Icon(QStringLiteral("download"), 16));
    save_btn->setMenu(save_menu_);
    row->addWidget(save_btn);
    return items;
}

// Recomputes the state from current_loaded_ and current_anonymized_, so it has to run after either
// changes or the menu shows the previous document's options. The null checks and the empty list
// let it run before the buttons are built.
void MainWindow::update_docx_save_action() {
    if (save_docx_action_)
        save_docx_action_->setEnabled(can_save_preserved_docx());
    const bool pdf = can_save_preserved_pdf();
    if (save_pdf_submenu_)
        save_pdf_submenu_->setEnabled(pdf);
    for (QAction* action : save_pdf_actions_)
        action->setEnabled(pdf);
}

// A format whose text is empty falls back to the plain text, and so does an unknown format name.
// The fallback for "html" is the bare text, without the pre element that save_anon_as() adds.
void MainWindow::copy_anon_as(const QString& fmt) {
    if (!current_anonymized_)
        return;
    const AnonymizedDocument& doc = *current_anonymized_;
    if (fmt == QStringLiteral("markdown") && !doc.markdown_text.isEmpty())
        copy_to_clipboard(doc.markdown_text);
    else if (fmt == QStringLiteral("html") && !doc.rich_text_html.isEmpty())
        copy_to_clipboard(doc.rich_text_html);
    else
        copy_to_clipboard(doc.plain_text);
}

// Text formats go through save_text_to_file(), source formats through save_preserved_output(). The
// strategy matters for "pdf" alone, and an unknown format does nothing.
void MainWindow::save_anon_as(const QString& fmt, const QString& strategy) {
    if (!current_anonymized_)
        return;
    // Copies: a save in the source format may replace the document while it runs.
    const AnonymizedDocument doc = *current_anonymized_;
    if (fmt == QStringLiteral("txt")) {
        save_text_to_file(doc.plain_text, QStringLiteral("anonimizzato.txt"),
                          QStringLiteral("File di testo (*.txt)"));
    } else if (fmt == QStringLiteral("md")) {
        save_text_to_file(doc.markdown_text.isEmpty() ? doc.plain_text : doc.markdown_text,
                          QStringLiteral("anonimizzato.md"), QStringLiteral("Markdown (*.md)"));
    } else if (fmt == QStringLiteral("html")) {
        // Without rich text the plain text is escaped and wrapped, so its line breaks and angle
        // brackets still show in a browser.
        save_text_to_file(doc.rich_text_html.isEmpty() ? plain_text_as_html(doc.plain_text)
                                                       : doc.rich_text_html,
                          QStringLiteral("anonimizzato.html"), QStringLiteral("File HTML (*.html)"));
    } else if (fmt == QStringLiteral("docx")) {
        // The local copy is not handed on: save_preserved_output() checks the window's state
        // itself and takes its own copy after its dialog.
        save_preserved_output();
    } else if (fmt == QStringLiteral("pdf")) {
        save_preserved_output(resolved_pdf_strategy(strategy));
    }
}

// The menu lives on the stack and exec() blocks until it closes, so its actions and their
// connections go away on return. "Copia selezione" uses the text view's own copy and therefore
// bypasses copy_to_clipboard() and its status message.
void MainWindow::anon_output_context_menu(const QPoint& pos) {
    if (!anon_output_)
        return;
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("anonOutputContextMenu"));
    QTextEdit* view = anon_output_;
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
    // The position arrives in the view's coordinates, while exec() expects screen coordinates.
    menu.exec(view->mapToGlobal(pos));
}

void MainWindow::copy_to_clipboard(const QString& text) {
    // Plain text only: a copy "as HTML" puts the HTML source on the clipboard as text.
    QApplication::clipboard()->setText(text);
    statusBar()->showMessage(t(QStringLiteral("msg.copy_success")), 2000);
}

void MainWindow::save_text_to_file(const QString& text, const QString& default_name,
                                   const QString& file_filter) {
    // Tests the length alone: a text of nothing but spaces still opens the dialog and is saved.
    if (text.isEmpty()) {
        // No dialog for nothing to save, but the user learns why nothing happened.
        statusBar()->showMessage(QStringLiteral("Niente da salvare: il testo è vuoto."), 3000);
        return;
    }
    const QString path = save_file_name(this, t(QStringLiteral("btn.save_as")), default_name, file_filter);
    // An empty path means the user backed out of the dialog, so nothing is reported.
    if (path.isEmpty())
        return;
    // The success message follows the write inside the same block, so a write that throws skips it
    // and shows the error box instead. Catching here also keeps the exception from travelling
    // through Qt's event handling, which does not support that.
    try {
        // UTF-8 without byte-order mark, line feeds as they are (the platform's line end here); written
        // beside the destination and renamed over it, so a failed write leaves any earlier file intact.
        write_file_atomically(path, text.toUtf8());
        statusBar()->showMessage(QStringLiteral("\u2713 Salvato: ") + path, 3000);
    } catch (const std::exception& e) {
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile salvare:\n") + QString::fromUtf8(e.what()));
    }
}

} // namespace velarion::ui
