#pragma once
// A framed area that takes files and text dragged in from other programs and hands them to its owner.
// Existing local files (folders included) win over text; which formats can be loaded is the owner's business.
// The look comes from the style sheet through the hooks `role` = "dropzone" and `drag` = "idle" / "hover".

#include <QFrame>
#include <QString>
#include <QStringList>

class QLabel;

namespace velarion::ui {

class DropZone : public QFrame {
    Q_OBJECT

public:
    explicit DropZone(const QString& placeholder_text, QWidget* parent = nullptr);

    void set_placeholder(const QString& text);
    QLabel* label() const { return label_; }

signals:
    // Both are delivered after the drop event has returned (queued), so the receiver's loading never runs
    // inside the drag and the source program is not kept waiting. At most one of them per drop.
    void files_dropped(const QStringList& paths);
    void text_dropped(const QString& text);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void set_drag_state(bool hovering);

    QLabel* label_ = nullptr;
};

} // namespace velarion::ui
