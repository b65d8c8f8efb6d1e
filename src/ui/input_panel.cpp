#include "ui/input_panel.h"

#include "core/document_combiner.h"
#include "core/i18n.h"
#include "ui/access_keys.h"
#include "ui/components/background_task.h"
#include "ui/components/flow_layout.h"
#include "ui/components/user_prompt.h"
#include "ui/document_preview_window.h"
#include "ui/drop_zone.h"
#include "ui/session_controller.h"
#include "ui/theme/icons.h"
#include "ui/theme/style_hooks.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QHBoxLayout>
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
#include <QVBoxLayout>

namespace velarion::ui {

namespace {

void set_role(QWidget* widget, const char* role) {
    widget->setProperty("role", QString::fromLatin1(role));
}

constexpr int kBannerIconSize = 16;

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

    // The banner: the kit's icon of the source's format (none for free text) and its name.
    auto* banner = new QWidget(this);
    auto* banner_row = new QHBoxLayout(banner);
    banner_row->setContentsMargins(0, 0, 0, 0);
    banner_row->setSpacing(6);
    input_source_icon_ = new QLabel(banner);
    input_source_icon_->setObjectName(QStringLiteral("inputSourceIcon"));
    input_source_icon_->setFixedSize(kBannerIconSize, kBannerIconSize);
    input_source_icon_->hide();
    banner_row->addWidget(input_source_icon_);
    input_source_label_ = new QLabel(t(QStringLiteral("label.source_free_text")), banner);
    input_source_label_->setObjectName(QStringLiteral("inputSourceLabel"));
    set_role(input_source_label_, "source-hint");
    input_source_label_text_ = input_source_label_->text();
    banner_row->addWidget(input_source_label_, 1);
    layout->addWidget(banner);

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

    // The tool row wraps where the pane is narrow, so no control goes behind an overflow arrow.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("inputToolbar"));
    auto* row = new FlowLayout(bar, 8, 4);
    auto* mode = new QWidget(bar);
    auto* mode_row = new QHBoxLayout(mode);
    mode_row->setContentsMargins(0, 0, 0, 0);
    auto* mode_label = new QLabel(t(QStringLiteral("label.preview_mode")), mode);
    mode_row->addWidget(mode_label);
    input_mode_btn_ = new QPushButton(t(QStringLiteral("mode.plain_text")), mode);
    input_mode_btn_->setObjectName(QStringLiteral("inputModeButton"));
    mode_label->setBuddy(input_mode_btn_);
    input_mode_menu_ = new QMenu(window_);
    input_mode_btn_->setMenu(input_mode_menu_);
    mode_row->addWidget(input_mode_btn_);
    row->addWidget(mode);
    force_plain_checkbox_ = new QCheckBox(t(QStringLiteral("label.force_plain_text")), bar);
    force_plain_checkbox_->setToolTip(QStringLiteral(
        "Quando attivo, anteprima e output usano sempre testo semplice, anche per documenti formattati."));
    connect(force_plain_checkbox_, &QCheckBox::toggled, this, [this](bool) { on_force_plain_toggled(); });
    row->addWidget(force_plain_checkbox_);
    row->add_separator();
    large_preview_btn_ = new QPushButton(t(QStringLiteral("label.large_preview")), bar);
    large_preview_btn_->setObjectName(QStringLiteral("largePreviewButton"));
    connect(large_preview_btn_, &QPushButton::clicked, this, [this] { open_input_preview(); });
    row->addWidget(large_preview_btn_);
    layout->addWidget(bar);

    input_edit_ = new QTextEdit(this);
    input_edit_->setObjectName(QStringLiteral("inputEdit"));
    input_edit_->setAcceptRichText(true);
    // Tab moves on to the next control, as everywhere else in the window; a tab character is not part of
    // what anyone anonymizes.
    input_edit_->setTabChangesFocus(true);
    input_edit_->setPlaceholderText(t(QStringLiteral("placeholder.input")));
    connect(input_edit_, &QTextEdit::textChanged, this, [this] { on_input_editor_text_changed(); });
    layout->addWidget(input_edit_, 2);

    update_input_mode_selector();
}

QString InputPanel::source_icon_for_format(const QString& source_format) {
    const QString format = source_format.toLower();
    if (format == QStringLiteral("pdf"))
        return QStringLiteral("file-pdf");
    if (format == QStringLiteral("doc") || format == QStringLiteral("docx"))
        return QStringLiteral("file-word");
    if (format == QStringLiteral("markdown") || format == QStringLiteral("md"))
        return QStringLiteral("file-markdown");
    if (format == QStringLiteral("txt") || format == QStringLiteral("text"))
        return QStringLiteral("file-text");
    if (format == QStringLiteral("mixed"))
        return QStringLiteral("files");
    return QStringLiteral("folder");
}

void InputPanel::set_banner_for_text() {
    input_source_kind_ = QStringLiteral("text");
    input_source_label_text_ = t(QStringLiteral("label.source_free_text"));
    input_source_label_->setText(input_source_label_text_);
    input_source_icon_name_.clear();
    input_source_icon_->clear();
    input_source_icon_->hide();
}

void InputPanel::set_banner_for_document(const QList<LoadedDocument>& docs, const QStringList& paths) {
    input_source_kind_ = QStringLiteral("document");
    if (paths.size() == 1 && !docs.isEmpty()) {
        const LoadedDocument& doc = docs.first();
        const QString path = doc.source_path.value_or(paths.first());
        QString format = doc.source_format;
        if (format.isEmpty())
            format = QFileInfo(path).suffix();
        input_source_icon_name_ = source_icon_for_format(format);
        input_source_label_text_ = t(QStringLiteral("label.source_document"),
                                     {{QStringLiteral("name"), QFileInfo(path).fileName()}});
    } else {
        input_source_icon_name_ = source_icon_for_format(QStringLiteral("mixed"));
        input_source_label_text_ =
            t(QStringLiteral("label.source_documents"), {{QStringLiteral("count"), paths.size()}});
    }
    input_source_label_->setText(input_source_label_text_);
    // Without a colour the icon follows the theme of the moment it is painted in.
    input_source_icon_->setPixmap(
        Icon(input_source_icon_name_, kBannerIconSize).pixmap(kBannerIconSize, kBannerIconSize));
    input_source_icon_->show();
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
    set_banner_for_text();
    input_edit_->setPlainText(text);
    // The selector keeps the user's choice, and the output already shown stays as it is.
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
            // The mode the user chose stays: a document is shown in its other forms when the user picks them.
            update_input_mode_selector();
            render_input_preview();
            emit mode_changed();
        }
        if (!input.errors.isEmpty())
            warn(window_, t(QStringLiteral("msg.some_files_not_read")), input.errors.join(u'\n'));
    };
    BackgroundTask* task = BackgroundTask::start(this, std::move(work), std::move(done));
    show_busy_indicator(window_, task, t(QStringLiteral("main.busy.read_documents")), true);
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
    // The entry checked now is the choice from here on: while plain text only is on that is plain, and it
    // stays plain when the switch goes off again.
    const OutputMode current = selected_mode();
    mode_ = current;
    for (OutputMode mode : {OutputMode::PLAIN, OutputMode::MARKDOWN, OutputMode::PRESERVED}) {
        QAction* action = input_mode_menu_->addAction(mode_label(mode));
        action->setData(output_mode_value(mode));
        action->setCheckable(true);
        action->setChecked(mode == current);
        if (mode == current)
            input_mode_btn_->setText(action->text());
        connect(action, &QAction::triggered, this, [this, mode] { select_mode(mode); });
    }
    assign_access_keys(input_mode_menu_);
    input_mode_btn_->setEnabled(!force_plain());
}

void InputPanel::capture_input_source_if_plain() {
    // Typed text shown as plain text is the input as the user wrote it.
    if (controller_.loaded_document() || input_widget_mode_ != OutputMode::PLAIN)
        return;
    input_plain_source_ = input_edit_->toPlainText();
}

QString InputPanel::typed_source() const {
    if (input_widget_mode_ == OutputMode::PLAIN || input_plain_source_.isEmpty())
        return input_edit_->toPlainText();
    return input_plain_source_;
}

QString InputPanel::run_source_text() const {
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    return loaded && !loaded->plain_text.trimmed().isEmpty() ? loaded->plain_text : typed_source();
}

LoadedDocument InputPanel::document_for_run(const QString& text) const {
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    if (input_source_kind_ == QStringLiteral("document") && loaded && loaded->plain_text == text)
        return *loaded;
    // Typed text, also when a run's document of it is current: made anew in the mode selected now.
    const OutputMode mode = selected_mode();
    LoadedDocument typed;
    typed.plain_text = text;
    typed.source_format = QStringLiteral("text");
    if (mode == OutputMode::MARKDOWN)
        typed.markdown_text = text;
    if (input_has_rich_source_) {
        typed.rich_text_html = input_rich_html_source_;
        typed.preserve_format_supported = !typed.rich_text_html.isEmpty();
        if (typed.markdown_text.isEmpty())
            typed.markdown_text = text;
    } else if (mode == OutputMode::PRESERVED && !text.isEmpty()) {
        typed.markdown_text = text;
    }
    return typed;
}

void InputPanel::render_input_preview() {
    const OutputMode mode = selected_mode();
    const std::optional<LoadedDocument>& loaded = controller_.loaded_document();
    const QScopedValueRollback<bool> rendering(rendering_input_, true);
    // Only the plain view is edited: an edit in the rendered Markdown or the preserved view could not be
    // written back into the markup it was rendered from.
    bool rendered = true;
    if (loaded) {
        if (mode == OutputMode::PRESERVED && !loaded->rich_text_html.isEmpty())
            input_edit_->setHtml(loaded->rich_text_html);
        else if (mode == OutputMode::MARKDOWN && !loaded->markdown_text.isEmpty())
            input_edit_->setMarkdown(loaded->markdown_text);
        else
            rendered = false;
    } else {
        // Typed text: its rich form in the preserved mode, else the text itself rendered as Markdown in the
        // Markdown and the preserved mode.
        const QString source = typed_source();
        if (mode == OutputMode::PRESERVED && input_has_rich_source_ && !input_rich_html_source_.isEmpty())
            input_edit_->setHtml(input_rich_html_source_);
        else if (mode != OutputMode::PLAIN && !source.isEmpty())
            input_edit_->setMarkdown(source);
        else
            rendered = false;
    }
    if (!rendered) {
        const QString plain = loaded ? loaded->plain_text : typed_source();
        if (input_edit_->toPlainText() != plain || input_widget_mode_ != OutputMode::PLAIN ||
            input_has_rich_source_)
            input_edit_->setPlainText(plain);
    }
    input_edit_->setReadOnly(rendered);
    input_widget_mode_ = mode;
    set_monospace(input_edit_, mode == OutputMode::PLAIN);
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
