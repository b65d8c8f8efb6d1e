#include "ui/input_panel.h"

#include "core/document_combiner.h"
#include "core/i18n.h"
#include "ui/components/background_task.h"
#include "ui/components/user_prompt.h"
#include "ui/document_preview_window.h"
#include "ui/drop_zone.h"
#include "ui/session_controller.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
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

void repolish(QWidget* widget) {
    widget->style()->unpolish(widget);
    widget->style()->polish(widget);
}

} // namespace

InputPanel::InputPanel(SessionController& controller, QWidget* window)
    : QWidget(nullptr), controller_(controller), window_(window) {
    build();
    connect(&controller_, &SessionController::session_replaced, this, &InputPanel::on_session_replaced);
    connect(&controller_, &SessionController::loaded_document_changed, this,
            &InputPanel::on_loaded_document_changed);
}

InputPanel::~InputPanel() = default;

void InputPanel::build() {
    setObjectName(QStringLiteral("inputPanel"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);

    auto* header = new QLabel(t(QStringLiteral("label.input")), this);
    set_role(header, "panel-header");
    layout->addWidget(header);

    input_source_label_ = new QLabel(t(QStringLiteral("label.source_free_text")), this);
    input_source_label_->setObjectName(QStringLiteral("inputSourceLabel"));
    set_role(input_source_label_, "source-hint");
    input_source_label_text_ = input_source_label_->text();
    layout->addWidget(input_source_label_);

    // The drop zone takes files and text from other programs; its signals arrive after the drop has
    // returned, so the loading never runs inside the drag.
    input_drop_slot_ = new QWidget(this);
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

    auto* bar = new QToolBar(this);
    bar->setMovable(false);
    bar->addWidget(new QLabel(t(QStringLiteral("label.preview_mode")), bar));
    input_mode_btn_ = new QPushButton(t(QStringLiteral("mode.plain_text")), bar);
    input_mode_btn_->setObjectName(QStringLiteral("inputModeButton"));
    input_mode_menu_ = new QMenu(window_);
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

    input_edit_ = new QTextEdit(this);
    input_edit_->setObjectName(QStringLiteral("inputEdit"));
    input_edit_->setAcceptRichText(true);
    input_edit_->setPlaceholderText(t(QStringLiteral("placeholder.input")));
    connect(input_edit_, &QTextEdit::textChanged, this, [this] { on_input_editor_text_changed(); });
    layout->addWidget(input_edit_, 2);

    update_input_mode_selector();
}

QString InputPanel::source_icon_for_format(const QString& source_format) {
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

void InputPanel::set_banner_for_text() {
    input_source_kind_ = QStringLiteral("text");
    input_source_label_text_ = t(QStringLiteral("label.source_free_text"));
    input_source_label_->setText(input_source_label_text_);
}

void InputPanel::set_banner_for_document(const QList<LoadedDocument>& docs, const QStringList& paths) {
    input_source_kind_ = QStringLiteral("document");
    if (paths.size() == 1 && !docs.isEmpty()) {
        const LoadedDocument& doc = docs.first();
        const QString path = doc.source_path.value_or(paths.first());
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
    input_source_label_->setText(input_source_label_text_);
}

bool InputPanel::document_has_rich_content(const QTextEdit& editor) {
    // Decided from the document's own formats: Qt's HTML export names fonts and styles for every
    // document, so the exported text says nothing about the content.
    const QTextDocument* doc = editor.document();
    if (!doc->rootFrame()->childFrames().isEmpty()) // tables and other frames
        return true;
    const QTextCharFormat base = doc->firstBlock().charFormat();
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        if (block.textList() || block.blockFormat().headingLevel() > 0)
            return true;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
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

void InputPanel::on_input_editor_text_changed() {
    if (rendering_input_)
        return;
    input_plain_source_ = input_edit_->toPlainText();
    input_rich_html_source_ = input_edit_->toHtml();
    input_has_rich_source_ = document_has_rich_content(*input_edit_);
    // A user edit makes the editor's text the input: a document kept from files or from an earlier run
    // would otherwise be anonymized in place of what the editor shows.
    const bool was_document = input_source_kind_ != QStringLiteral("text");
    if (controller_.loaded_document()) {
        const QScopedValueRollback<bool> handing(handing_document_, true);
        controller_.set_loaded_document(std::nullopt, was_document);
    }
    if (was_document) {
        set_banner_for_text();
        update_input_mode_selector();
    }
}

void InputPanel::on_input_text_dropped(const QString& text) {
    {
        const QScopedValueRollback<bool> handing(handing_document_, true);
        controller_.set_loaded_document(std::nullopt, false);
    }
    input_source_kind_ = QStringLiteral("text");
    input_plain_source_ = text;
    input_rich_html_source_.clear();
    input_has_rich_source_ = false;
    input_widget_mode_ = OutputMode::PLAIN;
    mode_ = OutputMode::PLAIN;
    set_banner_for_text();
    input_edit_->setPlainText(text);
    update_input_mode_selector();
    render_input_preview();
}

void InputPanel::on_open_files() {
    const QStringList paths =
        open_file_names(window_, t(QStringLiteral("menu.open_file")), QString(),
                        QStringLiteral("Documenti supportati (*.txt *.md *.pdf *.docx *.png *.jpg *.jpeg "
                                       "*.tif *.tiff *.bmp);;Tutti i file (*)"));
    if (!paths.isEmpty())
        load_files(paths);
}

void InputPanel::load_files(const QStringList& paths) {
    // Typed text stays in front of the files; a document already loaded is replaced, not extended.
    const QString existing = controller_.loaded_document() || input_source_kind_ != QStringLiteral("text")
                                 ? QString()
                                 : input_edit_->toPlainText();
    auto work = [paths, existing](TaskControl& control) {
        const std::vector<FileRead> reads =
            read_files(paths, &control.cancel_flag(),
                       [&control](int done, int total) { control.progress(done, total); });
        return combine_documents(reads, existing);
    };
    auto done = [this](TaskResult<CombinedInput>& result) {
        if (result.cancelled)
            return; // the user stopped the load: the input stays as it was
        CombinedInput input;
        try {
            input = std::move(result.get());
        } catch (const std::exception& e) {
            warn(window_, t(QStringLiteral("msg.some_files_not_read")), QString::fromUtf8(e.what()));
            return;
        }
        if (input.document) {
            const LoadedDocument& doc = *input.document;
            {
                const QScopedValueRollback<bool> handing(handing_document_, true);
                controller_.set_loaded_document(doc, true);
            }
            emit document_warnings(doc.warnings, QStringLiteral("Avvisi documento"));
            set_banner_for_document(input.documents, input.paths);
            input_plain_source_ = doc.plain_text;
            input_rich_html_source_ = doc.rich_text_html;
            input_has_rich_source_ = !input_rich_html_source_.isEmpty();
            mode_ =
                doc.preserve_format_supported && input_has_rich_source_ ? OutputMode::PRESERVED
                : doc.source_format == QStringLiteral("md") || doc.source_format == QStringLiteral("markdown")
                    ? OutputMode::MARKDOWN
                    : OutputMode::PLAIN;
            update_input_mode_selector();
            render_input_preview();
            emit mode_changed();
        }
        if (!input.errors.isEmpty())
            warn(window_, t(QStringLiteral("msg.some_files_not_read")), input.errors.join(u'\n'));
    };
    BackgroundTask* task = BackgroundTask::start(this, std::move(work), std::move(done));
    show_busy_indicator(window_, task, QStringLiteral("Lettura dei documenti in corso..."), true);
}

void InputPanel::on_session_replaced(SessionOrigin origin) {
    // A loaded session keeps the input; a new one starts from empty free text.
    if (origin != SessionOrigin::New)
        return;
    input_plain_source_.clear();
    input_rich_html_source_.clear();
    input_has_rich_source_ = false;
    set_banner_for_text();
    {
        const QScopedValueRollback<bool> rendering(rendering_input_, true);
        input_edit_->clear();
    }
    input_widget_mode_ = OutputMode::PLAIN;
    if (force_plain_checkbox_->isChecked()) {
        // Unchecked as by the user: the selector, the preview and the outputs follow, and it is said.
        force_plain_checkbox_->setChecked(false);
        return;
    }
    update_input_mode_selector();
    render_input_preview();
}

void InputPanel::on_loaded_document_changed() {
    // The panel shows its own changes itself; this is another's (a run's input document).
    if (handing_document_)
        return;
    update_input_mode_selector();
    render_input_preview();
}

bool InputPanel::force_plain() const {
    return force_plain_checkbox_ && force_plain_checkbox_->isChecked();
}

void InputPanel::on_force_plain_toggled() {
    capture_input_source_if_plain();
    update_input_mode_selector();
    render_input_preview();
    emit mode_changed();
    emit status_message(force_plain() ? QStringLiteral("Forza testo semplice attivo.")
                                      : QStringLiteral("Forza testo semplice disattivato."),
                        3000);
}

OutputMode InputPanel::selected_mode() const {
    return force_plain() ? OutputMode::PLAIN : mode_;
}

void InputPanel::select_mode(OutputMode mode) {
    capture_input_source_if_plain();
    mode_ = mode;
    update_input_mode_selector();
    render_input_preview();
    emit mode_changed();
}

QString InputPanel::mode_label(OutputMode mode) {
    switch (mode) {
    case OutputMode::PLAIN:
        return t(QStringLiteral("mode.plain_text"));
    case OutputMode::MARKDOWN:
        return t(QStringLiteral("menu.output_markdown"));
    case OutputMode::PRESERVED:
        break;
    }
    return t(QStringLiteral("mode.preserved_format"));
}

void InputPanel::update_input_mode_selector() {
    input_mode_menu_->clear();
    const OutputMode current = selected_mode();
    for (OutputMode mode : {OutputMode::PLAIN, OutputMode::MARKDOWN, OutputMode::PRESERVED}) {
        QAction* action = input_mode_menu_->addAction(mode_label(mode));
        action->setData(output_mode_value(mode));
        action->setCheckable(true);
        action->setChecked(mode == current);
        if (mode == current)
            input_mode_btn_->setText(action->text());
        connect(action, &QAction::triggered, this, [this, mode] { select_mode(mode); });
    }
    input_mode_btn_->setEnabled(!force_plain());
}

void InputPanel::capture_input_source_if_plain() {
    // Typed text shown as plain text is the input as the user wrote it.
    if (controller_.loaded_document() || input_widget_mode_ != OutputMode::PLAIN)
        return;
    input_plain_source_ = input_edit_->toPlainText();
}

QString InputPanel::run_source_text() const {
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    return loaded && !loaded->plain_text.trimmed().isEmpty() ? loaded->plain_text
                                                             : input_edit_->toPlainText();
}

LoadedDocument InputPanel::document_for_run(const QString& text) const {
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    if (loaded && !loaded->plain_text.trimmed().isEmpty())
        return *loaded;
    LoadedDocument typed;
    typed.plain_text = text;
    typed.source_format = QStringLiteral("text");
    if (input_has_rich_source_) {
        typed.rich_text_html = input_rich_html_source_;
        typed.preserve_format_supported = true;
        typed.markdown_text = input_edit_->toMarkdown();
    }
    return typed;
}

void InputPanel::render_input_preview() {
    const OutputMode mode = selected_mode();
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    const QString plain = loaded ? loaded->plain_text : input_plain_source_;
    const QString markdown = loaded ? loaded->markdown_text : QString();
    const QString html = loaded ? loaded->rich_text_html : input_rich_html_source_;
    const QScopedValueRollback<bool> rendering(rendering_input_, true);
    // Only the plain view is edited: an edit in the rendered Markdown or the preserved view could not be
    // written back into the markup it was rendered from.
    if (mode == OutputMode::MARKDOWN && !markdown.isEmpty()) {
        input_edit_->setMarkdown(markdown);
        input_edit_->setReadOnly(true);
    } else if (mode == OutputMode::PRESERVED && !html.isEmpty()) {
        input_edit_->setHtml(html);
        input_edit_->setReadOnly(true);
    } else {
        if (input_edit_->toPlainText() != plain || input_has_rich_source_)
            input_edit_->setPlainText(plain);
        input_edit_->setReadOnly(false);
    }
    input_widget_mode_ = mode;
    input_edit_->setProperty("mode", output_mode_value(mode));
    repolish(input_edit_);
}

DocumentPreviewWindow* InputPanel::open_input_preview() {
    const OutputMode mode = selected_mode();
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    PreviewContent content;
    if (loaded) {
        content.plain_text = loaded->plain_text;
        if (mode == OutputMode::PRESERVED && !loaded->rich_text_html.isEmpty())
            content.html = loaded->rich_text_html;
        else if (mode == OutputMode::MARKDOWN && !loaded->markdown_text.isEmpty())
            content.markdown_text = loaded->markdown_text;
    } else {
        content.plain_text = input_edit_->toPlainText();
    }
    // The preview belongs to the window: it closes with it and is destroyed with it, so no copy of the
    // original document outlives the main window on screen.
    auto* preview = new DocumentPreviewWindow(QStringLiteral("Anteprima documento - ") + mode_label(mode),
                                              content, window_);
    preview->show();
    preview->raise();
    preview->activateWindow();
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

QList<DocumentPreviewWindow*> InputPanel::preview_windows() const {
    QList<DocumentPreviewWindow*> open;
    for (const QPointer<DocumentPreviewWindow>& window : preview_windows_)
        if (window)
            open.append(window.data());
    return open;
}

} // namespace velarion::ui
