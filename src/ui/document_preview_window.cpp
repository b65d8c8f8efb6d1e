#include "ui/document_preview_window.h"

#include "ui/theme/style_hooks.h"

#include <QEvent>
#include <QMetaObject>
#include <QTextEdit>
#include <QVBoxLayout>

namespace velarion::ui {

DocumentPreviewWindow::DocumentPreviewWindow(const QString& title, const PreviewContent& content,
                                             QWidget* owner)
    : QWidget(owner, Qt::Window), owner_(owner) {
    setWindowTitle(title);
    resize(900, 700);
    // A window of its own: it takes the surface of the content area from the style sheet, as the main
    // window's panes do, rather than the platform's default window colour.
    setObjectName(QStringLiteral("contentArea"));
    setAttribute(Qt::WA_StyledBackground, true);

    auto* layout = new QVBoxLayout(this);
    preview_edit_ = new QTextEdit(this);
    preview_edit_->setReadOnly(true);
    layout->addWidget(preview_edit_);

    if (!content.html.isEmpty()) {
        preview_edit_->setHtml(content.html);
    } else if (!content.markdown_text.isEmpty()) {
        preview_edit_->setMarkdown(content.markdown_text);
    } else {
        // The sheet's monospace role gives plain text the application's monospace family; a plain setFont()
        // would be overridden by the sheet's general font rule, and the system's fixed font is not always
        // fixed-pitch.
        set_monospace(preview_edit_, true);
        preview_edit_->setPlainText(content.plain_text);
    }

    if (owner != nullptr)
        owner->installEventFilter(this);
}

bool DocumentPreviewWindow::eventFilter(QObject* watched, QEvent* event) {
    // The owner may still refuse its close (a question the user cancels): look once it has been handled.
    if (watched == owner_ && event->type() == QEvent::Close) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (owner_ == nullptr || !owner_->isVisible())
                    close();
            },
            Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace velarion::ui
