/*
 * Turns a drag from another program into one queued signal carrying either local paths or text.
 * Entering accepts the drag on a loose test and switches the hover look on; leaving or dropping
 * switches it off. The strict choice is made only at the drop, so a drag welcomed on entry can
 * still end without a signal.
 */
#include "ui/drop_zone.h"

#include <algorithm>

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QMetaObject>
#include <QMimeData>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

namespace velarion::ui {

namespace {
// Whether the source put text of its own on the drag. QMimeData::hasText() is also true for URLs alone (their
// addresses then read as the text), which would turn a drop of missing files into a text drop.
bool has_own_text(const QMimeData& mime) {
    // Matches by prefix, so a format with parameters, such as "text/plain;charset=utf-8", counts
    // as well as the bare name.
    const QStringList formats = mime.formats();
    return std::any_of(formats.begin(), formats.end(),
                       [](const QString& format) { return format.startsWith(QLatin1String("text/plain")); });
}
} // namespace

DropZone::DropZone(const QString& placeholder_text, QWidget* parent) : QFrame(parent) {
    setAcceptDrops(true);
    setFrameShape(QFrame::StyledPanel);
    setMinimumHeight(120);
    setProperty("role", QStringLiteral("dropzone"));
    setProperty("drag", QStringLiteral("idle"));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    label_ = new QLabel(placeholder_text, this);
    label_->setAlignment(Qt::AlignCenter);
    label_->setWordWrap(true);
    label_->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(label_);
}

void DropZone::set_placeholder(const QString& text) {
    label_->setText(text);
}

void DropZone::set_drag_state(bool hovering) {
    setProperty("drag", hovering ? QStringLiteral("hover") : QStringLiteral("idle"));
    // Qt evaluates a style sheet's property selectors when a widget is polished, so changing
    // `drag` alone would leave the old look on screen.
    style()->unpolish(this);
    style()->polish(this);
}

void DropZone::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    // URLs are not examined yet: a web link also gets the hover look, and is sorted out in
    // dropEvent.
    if (mime != nullptr && (mime->hasUrls() || mime->hasText())) {
        event->acceptProposedAction();
        set_drag_state(true);
    }
}

void DropZone::dragLeaveEvent(QDragLeaveEvent* event) {
    set_drag_state(false);
    QFrame::dragLeaveEvent(event);
}

void DropZone::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the hover look has to end here, ahead of every
    // return.
    set_drag_state(false);
    const QMimeData* mime = event->mimeData();
    if (mime == nullptr)
        return;

    QStringList paths;
    if (mime->hasUrls()) {
        // Of a web link, a deleted file and an existing folder, only the folder's path is kept;
        // one bad entry does not spoil the rest.
        for (const QUrl& url : mime->urls()) {
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            if (QFileInfo::exists(path))
                paths.append(path);
        }
    }
    if (!paths.isEmpty()) {
        event->acceptProposedAction();
        // The paths are captured by value because the lambda runs after this function's locals are
        // gone. With `this` as context, the call is dropped if the zone is destroyed first.
        QMetaObject::invokeMethod(
            this, [this, paths] { emit files_dropped(paths); }, Qt::QueuedConnection);
        return;
    }
    // Reached only when no path survived; a drop of nothing but missing files has no text of its
    // own and emits nothing.
    if (has_own_text(*mime)) {
        event->acceptProposedAction();
        const QString text = mime->text();
        QMetaObject::invokeMethod(
            this, [this, text] { emit text_dropped(text); }, Qt::QueuedConnection);
    }
}

} // namespace velarion::ui
