// The input panel: the source banner, the mode selector, the force-plain switch and the editor; loading
// files (on a worker, behind the busy indicator) and combining several into one document; the editor's
// changes; the input shown in the selected mode.

#include "core/document_readers/reader_factory.h"
#include "core/i18n.h"
#include "ui/components/background_task.h"
#include "ui/components/user_prompt.h"
#include "ui/document_preview_window.h"
#include "ui/drop_zone.h"
#include "ui/main_window.h"

#include <QActionGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QStyle>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextList>
#include <QToolBar>
#include <QVBoxLayout>

namespace velarion::ui {

namespace {

void set_role(QWidget* widget, const char* role) {
    widget->setProperty("role", QString::fromLatin1(role));
}

// Changing a property does not make Qt re-evaluate the style sheet rules that depend on it; the
// style has to be removed and applied again.
void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

// One read file, as the worker hands it back.
struct ReadOutcome {
    QString path;
    // Has a value only when the file was read. load_files() decides by this field whether to use
    // the document or report the error line.
    std::optional<LoadedDocument> document;
    QString error; // the error line when the file was not read
};

} // namespace

// Builds the panel around an editor that is a view of the input more than its store. The input
// itself is current_loaded_ when a document is present, and otherwise the plain and HTML sources
// taken from the editor. The methods below keep these in step, and rendering_input_ separates
// their own writes from the user's edits.
QWidget* MainWindow::build_left_panel() {
    auto* panel = new QWidget();
    panel->setObjectName(QStringLiteral("inputPanel"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* header = new QLabel(t(QStringLiteral("label.input")), panel);
    set_role(header, "panel-header");
    layout->addWidget(header);

    input_source_label_ = new QLabel(t(QStringLiteral("label.source_free_text")), panel);
    input_source_label_->setObjectName(QStringLiteral("inputSourceLabel"));
    set_role(input_source_label_, "source-hint");
    // The banner text is kept in a member beside the label; the set_banner methods update both.
    input_source_label_text_ = input_source_label_->text();
    layout->addWidget(input_source_label_);

    // The drop zone takes files and text from other programs; its signals arrive after the drop has
    // returned, so the loading (on the worker, behind the busy indicator) never runs inside the drag.
    input_drop_slot_ = new QWidget(panel);
    input_drop_slot_->setObjectName(QStringLiteral("inputDropSlot"));
    auto* slot_layout = new QVBoxLayout(input_drop_slot_);
    slot_layout->setContentsMargins(0, 0, 0, 0);
    input_drop_ = new DropZone(t(QStringLiteral("placeholder.input")), input_drop_slot_);
    input_drop_->setObjectName(QStringLiteral("inputDrop"));
    slot_layout->addWidget(input_drop_);
    connect(input_drop_, &DropZone::files_dropped, this,
            [this](const QStringList& paths) { load_files(paths); });
    connect(input_drop_, &DropZone::text_dropped, this,
            [this](const QString& text) { on_input_text_dropped(text); });
    layout->addWidget(input_drop_slot_, 1);

    auto* bar = new QToolBar(panel);
    bar->setMovable(false);
    bar->addWidget(new QLabel(t(QStringLiteral("label.preview_mode")), bar));
    input_mode_btn_ = new QPushButton(t(QStringLiteral("mode.plain_text")), bar);
    input_mode_btn_->setObjectName(QStringLiteral("inputModeButton"));
    // A button does not take ownership of its menu, so the window is the parent.
    input_mode_menu_ = new QMenu(this);
    input_mode_btn_->setMenu(input_mode_menu_);
    bar->addWidget(input_mode_btn_);
    force_plain_checkbox_ = new QCheckBox(t(QStringLiteral("label.force_plain_text")), bar);
    force_plain_checkbox_->setToolTip(QStringLiteral(
        "Quando attivo, anteprima e output usano sempre testo semplice, anche per documenti formattati."));
    connect(force_plain_checkbox_, &QCheckBox::toggled, this, [this](bool) { on_force_plain_toggled(); });
    bar->addWidget(force_plain_checkbox_);
    bar->addSeparator();
    large_preview_btn_ = new QPushButton(t(QStringLiteral("label.large_preview")), bar);
    large_preview_btn_->setObjectName(QStringLiteral("largePreviewButton"));
    connect(large_preview_btn_, &QPushButton::clicked, this, [this] { open_input_preview(); });
    bar->addWidget(large_preview_btn_);
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    layout->addWidget(bar);

    input_edit_ = new QTextEdit(panel);
    input_edit_->setObjectName(QStringLiteral("inputEdit"));
    input_edit_->setAcceptRichText(true);
    input_edit_->setPlaceholderText(t(QStringLiteral("placeholder.input")));
    // This signal also fires when the program sets the text, so the handler has to tell the two
    // cases apart through rendering_input_.
    connect(input_edit_, &QTextEdit::textChanged, this, [this] { on_input_editor_text_changed(); });
    layout->addWidget(input_edit_, 2);

    // Needs the button, the menu and the checkbox created above; it fills the menu and shows the
    // current mode on the button.
    update_input_mode_selector();
    return panel;
}

// The comparison ignores case, so "PDF" and "pdf" give the same icon. A format that is not listed,
// or an empty one, gets the folder icon at the end.
QString MainWindow::source_icon_for_format(const QString& source_format) {
    const QString format = source_format.toLower();
    if (format == QStringLiteral("pdf"))
        return QStringLiteral("\U0001F4C4");
    if (format == QStringLiteral("doc") || format == QStringLiteral("docx"))
        return QStringLiteral("\U0001F9FE");
    if (format == QStringLiteral("markdown") || format == QStringLiteral("md"))
        return QStringLiteral("\U0001F4DD");
    if (format == QStringLiteral("txt") || format == QStringLiteral("text"))
        return QStringLiteral("\U0001F4C3");
    if (format == QStringLiteral("mixed"))
        return QStringLiteral("\U0001F5C2\uFE0F");
    return QStringLiteral("\U0001F4C1");
}

// Sets the kind of source along with the banner. The kind matters beyond display: the edit handler
// and load_files() both test it to decide whether the input came from files.
void MainWindow::set_banner_for_text() {
    input_source_kind_ = QStringLiteral("text");
    input_source_label_text_ = t(QStringLiteral("label.source_free_text"));
    if (input_source_label_)
        input_source_label_->setText(input_source_label_text_);
}

// Names the file when there is one path, and gives a count otherwise. load_files() passes only the
// files it could read, so three chosen files of which one failed are announced as two.
void MainWindow::set_banner_for_document(const QList<LoadedDocument>& docs, const QStringList& paths) {
    input_source_kind_ = QStringLiteral("document");
    if (paths.size() == 1 && !docs.isEmpty()) {
        const LoadedDocument& doc = docs.first();
        // The path recorded in the document is preferred; the path given by the caller serves when
        // the document has none.
        const QString path = doc.source_path.value_or(paths.first());
        // When the reader left the format empty, the file name's extension picks the icon.
        QString format = doc.source_format;
        if (format.isEmpty())
            format = QFileInfo(path).suffix();
        input_source_label_text_ = source_icon_for_format(format) + u' ' +
                                   t(QStringLiteral("label.source_document"),
                                     {{QStringLiteral("name"), QFileInfo(path).fileName()}});
    } else {
        input_source_label_text_ =
            source_icon_for_format(QStringLiteral("mixed")) + u' ' +
            t(QStringLiteral("label.source_documents"), {{QStringLiteral("count"), paths.size()}});
    }
    if (input_source_label_)
        input_source_label_->setText(input_source_label_text_);
}

// Returns true at the first sign of formatting: a nested frame, a list, a heading, or a run of
// text with its own style. It is used for the input and for the assistant's answer alike. A
// different font family alone does not count.
bool MainWindow::document_has_rich_content(const QTextEdit& editor) {
    // Decided from the document's own formats: Qt's HTML export names fonts and styles for every
    // document, so the exported text says nothing about the content.
    const QTextDocument* doc = editor.document();
    if (!doc->rootFrame()->childFrames().isEmpty()) // tables and other frames
        return true;
    // The reference for font sizes. A size counts as formatting only when both this format and the
    // fragment state one and they differ: 14 points against a stated 10 is rich, while 14 against
    // no stated size is not.
    const QTextCharFormat base = doc->firstBlock().charFormat();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        // A heading level of 0 is an ordinary paragraph.
        if (block.textList() || block.blockFormat().headingLevel() > 0)
            return true;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            // Weights above normal count, so semi-bold text is rich too. A foreground or
            // background without a brush means that no colour was set, which is the case for plain
            // text.
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat() || format.isAnchor() || format.fontWeight() > QFont::Normal ||
                format.fontItalic() || format.fontUnderline() || format.fontStrikeOut() ||
                format.foreground().style() != Qt::NoBrush || format.background().style() != Qt::NoBrush)
                return true;
            if (format.hasProperty(QTextFormat::FontPointSize) &&
                base.hasProperty(QTextFormat::FontPointSize) &&
                format.fontPointSize() != base.fontPointSize())
                return true;
        }
    }
    return false;
}

// Takes the editor's content over as the input after a user edit, and lets go of a document that
// the edit has made outdated.
void MainWindow::on_input_editor_text_changed() {
    // render_input_preview() sets this flag around its own changes. Without the check, merely
    // showing a document would count as an edit and discard it.
    if (rendering_input_)
        return;
    input_plain_source_ = input_edit_->toPlainText();
    input_rich_html_source_ = input_edit_->toHtml();
    input_has_rich_source_ = document_has_rich_content(*input_edit_);
    // A user edit makes the editor's text the input: a document kept from files or from an earlier run
    // would otherwise be anonymized in place of what the editor shows.
    const bool was_document = input_source_kind_ != QStringLiteral("text");
    // Done for typed text as well, because a finished run stores typed text in current_loaded_
    // too.
    current_loaded_.reset();
    // Reached on the first edit after files were loaded. set_banner_for_text() turns the kind back
    // to text, so the following keystrokes skip this block. The flag has to be read before that
    // call.
    if (was_document) {
        current_anonymized_.reset();
        set_banner_for_text();
        update_input_mode_selector();
        // With the result reset above, this empties the output pane.
        render_anonymized_output();
    }
}

// Replaces the whole input with dropped text and returns to plain mode, since dropped text brings
// neither Markdown nor HTML to show in the other modes.
void MainWindow::on_input_text_dropped(const QString& text) {
    current_loaded_.reset();
    // Set before the editor is filled. The setPlainText() call below triggers the edit handler,
    // which would otherwise take its branch for documents.
    input_source_kind_ = QStringLiteral("text");
    input_plain_source_ = text;
    input_rich_html_source_.clear();
    input_has_rich_source_ = false;
    input_widget_mode_ = OutputMode::PLAIN;
    mode_ = OutputMode::PLAIN;
    set_banner_for_text();
    input_edit_->setPlainText(text);
    // The selector has to be refreshed because mode_ was changed directly and not through
    // select_mode().
    update_input_mode_selector();
    render_input_preview();
}

// The second filter lets the user pick any file; load_files() checks again whether the type is
// supported. A cancelled dialog gives an empty list and changes nothing.
void MainWindow::on_open_files() {
    const QStringList paths =
        open_file_names(this, t(QStringLiteral("menu.open_file")), QString(),
                        QStringLiteral("Documenti supportati (*.txt *.md *.pdf *.docx *.png *.jpg *.jpeg "
                                       "*.tif *.tiff *.bmp);;Tutti i file (*)"));
    if (!paths.isEmpty())
        load_files(paths);
}

// Works in two phases. The worker reads every file into a list of outcomes without touching a
// widget; then the GUI thread combines the documents, replaces the input and reports the files
// that failed.
void MainWindow::load_files(const QStringList& paths) {
    QList<ReadOutcome> outcomes;
    try {
        run_with_busy_indicator(
            this, QStringLiteral("Lettura dei documenti in corso..."), [&paths, &outcomes] {
                for (const QString& path : paths) {
                    ReadOutcome outcome{path, std::nullopt, QString()};
                    const QString name = QFileInfo(path).fileName();
                    // An unsupported file becomes an error line without an attempt to load it.
                    if (!is_supported(path)) {
                        outcome.error =
                            name + QStringLiteral(": ") + t(QStringLiteral("msg.type_not_supported"));
                    } else {
                        try {
                            outcome.document = load_document(path);
                        } catch (const std::exception& e) {
                            // Caught per file, so one unreadable file does not stop the others. An
                            // exception not derived from std::exception passes this handler and
                            // ends the whole batch below.
                            outcome.error = name + QStringLiteral(": ") + QString::fromUtf8(e.what());
                        }
                    }
                    outcomes.append(std::move(outcome));
                }
            });
    } catch (const std::exception& e) {
        warn(this, t(QStringLiteral("msg.some_files_not_read")), QString::fromUtf8(e.what()));
        // Nothing has been assigned to the window's state yet, so the current input stays as it
        // was.
        return;
    } catch (...) {
        warn(this, t(QStringLiteral("msg.some_files_not_read")), QStringLiteral("errore sconosciuto"));
        return;
    }

    QList<LoadedDocument> docs;
    QStringList loaded_paths, plain_sections, markdown_sections, errors, warnings;
    for (const ReadOutcome& outcome : outcomes) {
        if (!outcome.document) {
            errors << outcome.error;
            continue;
        }
        const LoadedDocument& doc = *outcome.document;
        // Each section starts with its file name, so the parts can be told apart in the combined
        // text: a.txt gives "# --- a.txt ---" in the plain text and "## a.txt" in the Markdown.
        const QString name = QFileInfo(outcome.path).fileName();
        docs << doc;
        loaded_paths << outcome.path;
        warnings << doc.warnings;
        // A file without text adds no section, but it stays in the list of documents and counts in
        // the banner.
        if (!doc.plain_text.isEmpty())
            plain_sections << QStringLiteral("# --- ") + name + QStringLiteral(" ---\n") + doc.plain_text;
        if (!doc.markdown_text.isEmpty())
            markdown_sections << QStringLiteral("## ") + name + QStringLiteral("\n\n") + doc.markdown_text;
    }

    // When no file yielded any text, the input, the mode and the output stay as they are, and just
    // the errors are reported.
    if (!plain_sections.isEmpty()) {
        // Typed text is kept and placed before the files; a document already in use is replaced.
        // With "abc" typed, loading a.txt containing "xyz" gives "abc", a blank line, "# --- a.txt
        // ---" and "xyz". Typed text that has been through a run counts as a document here,
        // because the run stored it in current_loaded_.
        const QString existing = current_loaded_ || input_source_kind_ != QStringLiteral("text")
                                     ? QString()
                                     : input_edit_->toPlainText();
        const QString joined = plain_sections.join(QStringLiteral("\n\n"));
        const QString combined =
            existing.isEmpty() ? joined : (existing + QStringLiteral("\n\n") + joined).trimmed();
        // A single file with no typed text before it is kept exactly as read, with its HTML, its
        // Markdown and its format support, and without the section heading.
        if (docs.size() == 1 && existing.isEmpty()) {
            current_loaded_ = docs.first();
        } else {
            // A combination has no HTML of its own, so format preservation is switched off and the
            // preserved view falls back to plain text.
            LoadedDocument mixed;
            mixed.plain_text = combined;
            mixed.markdown_text = markdown_sections.join(QStringLiteral("\n\n")).trimmed();
            // Without Markdown from the files, the plain text fills in, so the Markdown mode still
            // has something to show.
            if (mixed.markdown_text.isEmpty())
                mixed.markdown_text = combined;
            mixed.source_format = QStringLiteral("mixed");
            mixed.preserve_format_supported = false;
            // Every file's warnings stay with the combined document.
            mixed.warnings = warnings;
            current_loaded_ = mixed;
        }
        // The old result belongs to the previous input. It has to go before
        // render_anonymized_output() below, which would show it again.
        current_anonymized_.reset();
        show_document_warnings(current_loaded_->warnings, QStringLiteral("Avvisi documento"));
        set_banner_for_document(docs, loaded_paths);
        // The separate sources mirror the document, so the methods that read them agree with
        // current_loaded_.
        input_plain_source_ = current_loaded_->plain_text;
        input_rich_html_source_ = current_loaded_->rich_text_html;
        input_has_rich_source_ = !input_rich_html_source_.isEmpty();
        // Preserved mode needs both the reader's support and actual HTML; Markdown is chosen for
        // Markdown files, and plain for the rest. A combined document has the format "mixed" and
        // no HTML, so it opens as plain text.
        mode_ = current_loaded_->preserve_format_supported && input_has_rich_source_ ? OutputMode::PRESERVED
                : current_loaded_->source_format == QStringLiteral("md") ||
                        current_loaded_->source_format == QStringLiteral("markdown")
                    ? OutputMode::MARKDOWN
                    : OutputMode::PLAIN;
        // The selector and both views read mode_, so they follow its assignment.
        update_input_mode_selector();
        render_input_preview();
        render_anonymized_output();
    }
    // Reported last, when the files that could be read are already in place.
    if (!errors.isEmpty())
        warn(this, t(QStringLiteral("msg.some_files_not_read")), errors.join(u'\n'));
}

// Counts as off while the checkbox does not exist yet.
bool MainWindow::force_plain() const {
    return force_plain_checkbox_ && force_plain_checkbox_->isChecked();
}

// Rendering rewrites the editor from the stored source, so the typed text is captured first. mode_
// is left alone, so switching the option off brings back the mode chosen before.
void MainWindow::on_force_plain_toggled() {
    capture_input_source_if_plain();
    update_input_mode_selector();
    render_input_preview();
    render_anonymized_output();
    statusBar()->showMessage(force_plain() ? QStringLiteral("Forza testo semplice attivo.")
                                           : QStringLiteral("Forza testo semplice disattivato."),
                             3000);
}

// The mode in effect. Code that displays something asks here instead of reading mode_, so the
// switch for plain text overrides the choice without losing it.
OutputMode MainWindow::selected_mode() const {
    return force_plain() ? OutputMode::PLAIN : mode_;
}

// Changes how the input and the existing result are shown; nothing is anonymized again. The
// capture has to come before rendering, or text still held only by the editor could be
// overwritten.
void MainWindow::select_mode(OutputMode mode) {
    capture_input_source_if_plain();
    mode_ = mode;
    update_input_mode_selector();
    render_input_preview();
    render_anonymized_output();
}

QString MainWindow::mode_label(OutputMode mode) {
    switch (mode) {
    case OutputMode::PLAIN:
        return t(QStringLiteral("mode.plain_text"));
    case OutputMode::MARKDOWN:
        return t(QStringLiteral("menu.output_markdown"));
    // Leaves the switch for the return at the end, so there is a return value on every path.
    case OutputMode::PRESERVED:
        break;
    }
    return t(QStringLiteral("mode.preserved_format"));
}

// Rebuilds the entries on each call, so the check mark, the button text and the mode in effect
// agree.
void MainWindow::update_input_mode_selector() {
    if (!input_mode_menu_ || !input_mode_btn_)
        return;
    input_mode_menu_->clear();
    const OutputMode current = selected_mode();
    for (OutputMode mode : {OutputMode::PLAIN, OutputMode::MARKDOWN, OutputMode::PRESERVED}) {
        QAction* action = input_mode_menu_->addAction(mode_label(mode));
        action->setData(output_mode_value(mode));
        action->setCheckable(true);
        action->setChecked(mode == current);
        if (mode == current)
            input_mode_btn_->setText(action->text());
        // The mode is captured by value, so each entry keeps its own after the loop has moved on.
        connect(action, &QAction::triggered, this, [this, mode] { select_mode(mode); });
    }
    // While plain text is forced, a choice in this menu would have no visible effect, so the
    // button is disabled.
    input_mode_btn_->setEnabled(!force_plain());
}

// Skipped when a document is loaded, since the document is then the source, and when the editor
// was last rendered in another mode. In a rendered view the text is not what was written: "#
// Titolo" in Markdown reads back as "Titolo".
void MainWindow::capture_input_source_if_plain() {
    // Typed text shown as plain text is the input as the user wrote it.
    if (!input_edit_ || current_loaded_ || input_widget_mode_ != OutputMode::PLAIN)
        return;
    input_plain_source_ = input_edit_->toPlainText();
}

// Gives the run its input as a document of its own. A loaded document with text is returned as a
// copy and the argument is ignored; otherwise the argument is wrapped as typed text.
LoadedDocument MainWindow::resolve_loaded_document_for_input(const QString& text) const {
    if (current_loaded_ && !current_loaded_->plain_text.trimmed().isEmpty())
        return *current_loaded_;
    LoadedDocument typed;
    typed.plain_text = text;
    typed.source_format = QStringLiteral("text");
    // Formatted typed text also gets its HTML, as recorded at the last edit, and a Markdown form
    // exported from the editor. For unformatted text these fields keep their defaults.
    if (input_has_rich_source_) {
        typed.rich_text_html = input_rich_html_source_;
        typed.preserve_format_supported = true;
        typed.markdown_text = input_edit_ ? input_edit_->toMarkdown() : QString();
    }
    return typed;
}

// Writes the current input into the editor in the selected mode. The text comes from the loaded
// document if there is one, and otherwise from the captured sources. A mode without matching
// content falls back to editable plain text.
void MainWindow::render_input_preview() {
    if (!input_edit_)
        return;
    const OutputMode mode = selected_mode();
    const QString plain = current_loaded_ ? current_loaded_->plain_text : input_plain_source_;
    // Typed text has no stored Markdown, so Markdown mode shows it as plain text until a run has
    // turned it into a document.
    const QString markdown = current_loaded_ ? current_loaded_->markdown_text : QString();
    const QString html = current_loaded_ ? current_loaded_->rich_text_html : input_rich_html_source_;
    // Has to be set before the first change to the editor and cleared after the last one, or the
    // edit handler would take the rendered text for user input.
    rendering_input_ = true;
    // Only the plain view is edited: an edit in the rendered Markdown or the preserved view could not be
    // written back into the markup it was rendered from.
    if (mode == OutputMode::MARKDOWN && !markdown.isEmpty()) {
        input_edit_->setMarkdown(markdown);
        input_edit_->setReadOnly(true);
    } else if (mode == OutputMode::PRESERVED && !html.isEmpty()) {
        input_edit_->setHtml(html);
        input_edit_->setReadOnly(true);
    } else {
        // Setting the text resets the cursor and the undo history, so it is skipped when the
        // editor already shows it. A rich source forces it, because the plain text can be equal
        // while the editor still displays formatting.
        if (input_edit_->toPlainText() != plain || input_has_rich_source_)
            input_edit_->setPlainText(plain);
        input_edit_->setReadOnly(false);
    }
    // Remembers which mode was rendered, so that capture_input_source_if_plain() knows whether the
    // editor's text may be read back. This is the mode selected, even when the plain fallback was
    // shown.
    input_widget_mode_ = mode;
    input_edit_->setProperty("mode", output_mode_value(mode));
    repolish(input_edit_);
    rendering_input_ = false;
}

// Opens a separate window with the input as it is now. A document supplies its plain text, plus
// the HTML or Markdown that suits the selected mode when it has one; without a document the
// editor's text is taken.
DocumentPreviewWindow* MainWindow::open_input_preview() {
    const OutputMode mode = selected_mode();
    PreviewContent content;
    if (current_loaded_) {
        content.plain_text = current_loaded_->plain_text;
        if (mode == OutputMode::PRESERVED && !current_loaded_->rich_text_html.isEmpty())
            content.html = current_loaded_->rich_text_html;
        else if (mode == OutputMode::MARKDOWN && !current_loaded_->markdown_text.isEmpty())
            content.markdown_text = current_loaded_->markdown_text;
    } else {
        content.plain_text = input_edit_->toPlainText();
    }
    // The preview belongs to the window: it closes with it and is destroyed with it, so no copy of the
    // original document outlives the main window on screen.
    auto* preview =
        new DocumentPreviewWindow(QStringLiteral("Anteprima documento - ") + mode_label(mode), content, this);
    preview->show();
    preview->raise();
    preview->activateWindow();
    // The list is tidied each time a preview opens: visible windows stay, closed ones are
    // scheduled for deletion, and destroyed ones, whose QPointer has become null, drop out. A list
    // of one visible, one closed and one destroyed window ends up as the visible one and the new
    // one.
    QList<QPointer<DocumentPreviewWindow>> still_open;
    for (const QPointer<DocumentPreviewWindow>& window : preview_windows_) {
        if (window && window->isVisible())
            still_open.append(window);
        else if (window)
            window->deleteLater();
    }
    still_open.append(preview);
    preview_windows_ = still_open;
    return preview;
}

// Returns plain pointers to the previews that still exist. The QPointer check leaves out destroyed
// windows; visibility is not tested here.
QList<DocumentPreviewWindow*> MainWindow::preview_windows() const {
    QList<DocumentPreviewWindow*> open;
    for (const QPointer<DocumentPreviewWindow>& window : preview_windows_)
        if (window)
            open.append(window.data());
    return open;
}

} // namespace velarion::ui
