#pragma once
// The one way the program asks the user something: every message box, question and file dialog goes
// through the current UserPrompt. The program's prompt shows the real Qt dialogs; tests install one that
// answers from a script and records what was asked (see tests/ui/support/scripted_prompt.h).

#include <QList>
#include <QMessageBox>
#include <QString>
#include <QStringList>

#include <memory>
#include <utility>

class QAbstractButton;
class QWidget;

namespace velarion::ui {

enum class MessageKind { Information, Warning, Critical, Question };

// A message box: its kind (icon), title, text, optional informative text (below the text) and details,
// standard buttons and, after them, buttons with texts of their own (action role), in the order given.
// `button_texts` gives standard buttons a text of their own instead of Qt's (untranslated) one.
struct MessageRequest {
    MessageKind kind = MessageKind::Information;
    QString title;
    QString text;
    QString detailed_text;
    QMessageBox::StandardButtons buttons = QMessageBox::Ok;
    QStringList custom_buttons;
    QMessageBox::StandardButton default_button = QMessageBox::NoButton;
    QString informative_text;
    QList<std::pair<QMessageBox::StandardButton, QString>> button_texts;
    bool operator==(const MessageRequest&) const = default;
};

// The button that closed the box: a standard button, or the index of a custom button (then `button` is
// NoButton). A box closed without a button answers its escape button, or NoButton and -1.
struct MessageAnswer {
    QMessageBox::StandardButton button = QMessageBox::NoButton;
    int custom_index = -1;
    bool operator==(const MessageAnswer&) const = default;
};

enum class FileDialogKind { OpenFile, OpenFiles, SaveFile, Directory };

// A file dialog. `filter` holds the filters joined by ";;" as QFileDialog takes them.
struct FileRequest {
    FileDialogKind kind = FileDialogKind::OpenFile;
    QString title;
    QString directory;
    QString filter;
    QString selected_filter;
    bool operator==(const FileRequest&) const = default;
};

// The chosen paths (none: cancelled) and the filter that was selected.
struct FileAnswer {
    QStringList paths;
    QString selected_filter;
    bool operator==(const FileAnswer&) const = default;
};

class UserPrompt {
public:
    virtual ~UserPrompt() = default;
    virtual MessageAnswer message(QWidget* parent, const MessageRequest& request) = 0;
    virtual FileAnswer file(QWidget* parent, const FileRequest& request) = 0;
};

// The message box the program shows for `request` (not yet shown); `custom`, when given, receives its
// custom buttons in order. When the buttons in one row would be wider than the screen the box opens on
// allows (Qt then squeezes them until their labels are cut), they are stacked instead.
std::unique_ptr<QMessageBox> build_message_box(QWidget* parent, const MessageRequest& request,
                                               QList<QAbstractButton*>* custom = nullptr);

// Shows modal QMessageBox and QFileDialog dialogs.
class QtUserPrompt : public UserPrompt {
public:
    MessageAnswer message(QWidget* parent, const MessageRequest& request) override;
    FileAnswer file(QWidget* parent, const FileRequest& request) override;
};

// The current prompt: the Qt one unless a test has installed another.
UserPrompt& user_prompt();

// Installs `prompt` as the current prompt for the guard's lifetime (the previous one comes back after).
class ScopedUserPrompt {
public:
    explicit ScopedUserPrompt(UserPrompt& prompt);
    ~ScopedUserPrompt();
    ScopedUserPrompt(const ScopedUserPrompt&) = delete;
    ScopedUserPrompt& operator=(const ScopedUserPrompt&) = delete;

private:
    UserPrompt* previous_;
};

// Shorthands over user_prompt().
void inform(QWidget* parent, const QString& title, const QString& text);
void warn(QWidget* parent, const QString& title, const QString& text);
void critical(QWidget* parent, const QString& title, const QString& text);
// A question; returns the standard button chosen (NoButton when the box was closed without one).
QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                QMessageBox::StandardButton default_button = QMessageBox::NoButton);
// A Yes/No question; true for Yes.
bool confirm(QWidget* parent, const QString& title, const QString& text,
             QMessageBox::StandardButton default_button = QMessageBox::Yes);
// One existing file; "" when cancelled. `selected_filter`, when given, is the preselected filter in and
// the chosen filter out.
QString open_file_name(QWidget* parent, const QString& title, const QString& directory, const QString& filter,
                       QString* selected_filter = nullptr);
QStringList open_file_names(QWidget* parent, const QString& title, const QString& directory,
                            const QString& filter, QString* selected_filter = nullptr);
QString save_file_name(QWidget* parent, const QString& title, const QString& directory, const QString& filter,
                       QString* selected_filter = nullptr);
QString existing_directory(QWidget* parent, const QString& title, const QString& directory);

} // namespace velarion::ui
