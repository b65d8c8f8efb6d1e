#pragma once
// A large read-only window of its own that shows one document's text: its HTML when there is some, else its
// Markdown rendered, else its plain text verbatim in a fixed-pitch font. Closing hides it.
//
// Given an owner (the main window), the preview is a separate top-level window that belongs to the owner:
// it closes when the owner closes and is destroyed with it, so no preview of the original document stays on
// screen, or keeps the program running, after the main window is gone.

#include <QPointer>
#include <QString>
#include <QWidget>

class QTextEdit;

namespace velarion::ui {

struct PreviewContent {
    QString html;
    QString plain_text;
    QString markdown_text;
};

class DocumentPreviewWindow : public QWidget {
    Q_OBJECT

public:
    explicit DocumentPreviewWindow(const QString& title, const PreviewContent& content = {},
                                   QWidget* owner = nullptr);

    QTextEdit* preview_edit() const { return preview_edit_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTextEdit* preview_edit_ = nullptr;
    QPointer<QWidget> owner_;
};

} // namespace velarion::ui
