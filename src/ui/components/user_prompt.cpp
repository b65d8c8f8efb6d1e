/*
 * Turns the shorthand calls into request structs and hands them to whichever prompt is current,
 * then reduces the answer to what the caller needs. Message shorthands go through show() and file
 * shorthands through ask_files(), and both look the prompt up at each call, so a ScopedUserPrompt
 * affects every later call while it lives. QtUserPrompt is the default and runs modal dialogs, so
 * a call returns only once the user has answered. The current prompt is a plain static pointer
 * without a lock.
 */
#include "ui/components/user_prompt.h"

#include <QAbstractButton>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

#include <algorithm>

namespace velarion::ui {

namespace {

QMessageBox::Icon icon_of(MessageKind kind) {
    switch (kind) {
    case MessageKind::Information:
        return QMessageBox::Information;
    case MessageKind::Warning:
        return QMessageBox::Warning;
    case MessageKind::Critical:
        return QMessageBox::Critical;
    case MessageKind::Question:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can warn when a new kind is not handled.
    return QMessageBox::NoIcon;
}

// Returns a reference to the static pointer itself, so ScopedUserPrompt can both read and replace
// it. Both statics are made on first use, the Qt prompt first because the pointer starts out at
// its address.
UserPrompt*& current() {
    static QtUserPrompt qt_prompt;
    static UserPrompt* prompt = &qt_prompt;
    return prompt;
}

MessageAnswer show(QWidget* parent, MessageKind kind, const QString& title, const QString& text,
                   QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    MessageRequest request;
    request.kind = kind;
    request.title = title;
    request.text = text;
    request.buttons = buttons;
    request.default_button = default_button;
    return user_prompt().message(parent, request);
}

QStringList ask_files(QWidget* parent, FileDialogKind kind, const QString& title, const QString& directory,
                      const QString& filter, QString* selected_filter) {
    FileRequest request;
    request.kind = kind;
    request.title = title;
    request.directory = directory;
    request.filter = filter;
    if (selected_filter)
        request.selected_filter = *selected_filter;
    const FileAnswer answer = user_prompt().file(parent, request);
    // A cancelled dialog has no paths and leaves the caller's filter as it was, so a remembered
    // choice is not lost.
    if (selected_filter && !answer.paths.isEmpty())
        *selected_filter = answer.selected_filter;
    return answer.paths;
}

} // namespace

std::unique_ptr<QMessageBox> build_message_box(QWidget* parent, const MessageRequest& request,
                                               QList<QAbstractButton*>* custom) {
    auto box = std::make_unique<QMessageBox>(icon_of(request.kind), request.title, request.text,
                                             request.buttons, parent);
    if (!request.informative_text.isEmpty())
        box->setInformativeText(request.informative_text);
    if (!request.detailed_text.isEmpty())
        box->setDetailedText(request.detailed_text);
    // button() gives null for a standard button that the request did not include, and its text is
    // then skipped.
    for (const auto& [standard, text] : request.button_texts)
        if (QAbstractButton* button = box->button(standard))
            button->setText(text);
    for (const QString& text : request.custom_buttons) {
        QAbstractButton* button = box->addButton(text, QMessageBox::ActionRole);
        if (custom)
            custom->append(button);
    }
    if (request.default_button != QMessageBox::NoButton)
        box->setDefaultButton(request.default_button);
    // Qt sizes a box from its layout's minimum width, which a button meets with less than its label needs:
    // each button asks for its whole label. Qt also keeps a box within a width it takes from the screen (the
    // whole screen up to 1024 pixels, else 480 less, at most 1000): a row of buttons wider than that is
    // stacked instead.
    box->ensurePolished();
    // Runs after the texts are replaced and the box is polished, because the size hint depends on
    // the final label and on the style's font and padding.
    for (QAbstractButton* button : box->buttons())
        button->setMinimumWidth(button->sizeHint().width());
    if (auto* buttons = box->findChild<QDialogButtonBox*>()) {
        // A box with a parent is measured against the parent's screen, one without against the
        // primary screen; 1024 stands in when there is no screen at all.
        const QScreen* screen = parent ? parent->screen() : QGuiApplication::primaryScreen();
        const int available = screen ? screen->availableGeometry().width() : 1024;
        // For example, a width of 1024 gives a limit of 1024, 1280 gives 800, and 1920 gives 1000
        // because 1440 is above the cap.
        const int limit = available <= 1024 ? available : std::min(available - 480, 1000);
        // The icon and the layout's margins take their share of the box's width.
        const int margins = box->style()->pixelMetric(QStyle::PM_LayoutLeftMargin) +
                            box->style()->pixelMetric(QStyle::PM_LayoutRightMargin) + 80;
        // With layout margins of 11 on each side the allowance is 102, so under a limit of 1000 a
        // row of 898 stays horizontal and one of 899 is stacked.
        if (buttons->sizeHint().width() + margins > limit)
            buttons->setOrientation(Qt::Vertical);
    }
    return box;
}

MessageAnswer QtUserPrompt::message(QWidget* parent, const MessageRequest& request) {
    QList<QAbstractButton*> custom;
    // The pointers in `custom` belong to the box, so they are used only while it lives, until this
    // method returns.
    const std::unique_ptr<QMessageBox> box = build_message_box(parent, request, &custom);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    MessageAnswer answer;
    // Closed without any button: the answer keeps its defaults, NoButton and -1.
    if (!clicked)
        return answer;
    // The list has the order of request.custom_buttons, so a position found here is the caller's
    // index: clicking the second custom button gives 1. A button not in the list is a standard
    // one.
    const auto index = custom.indexOf(clicked);
    if (index >= 0)
        answer.custom_index = static_cast<int>(index);
    else
        answer.button = box->standardButton(clicked);
    return answer;
}

FileAnswer QtUserPrompt::file(QWidget* parent, const FileRequest& request) {
    FileAnswer answer;
    // A working copy: the open and save dialogs preselect it and write the user's choice back into
    // it. The directory dialog has no filter, so there it comes back unchanged.
    QString selected = request.selected_filter;
    switch (request.kind) {
    case FileDialogKind::OpenFile: {
        const QString path =
            QFileDialog::getOpenFileName(parent, request.title, request.directory, request.filter, &selected);
        // An empty path means cancelled. It is left out of the list, so callers can test
        // paths.isEmpty() for each kind of dialog.
        if (!path.isEmpty())
            answer.paths = {path};
        break;
    }
    case FileDialogKind::OpenFiles:
        answer.paths = QFileDialog::getOpenFileNames(parent, request.title, request.directory, request.filter,
                                                     &selected);
        break;
    case FileDialogKind::SaveFile: {
        const QString path =
            QFileDialog::getSaveFileName(parent, request.title, request.directory, request.filter, &selected);
        if (!path.isEmpty())
            answer.paths = {path};
        break;
    }
    case FileDialogKind::Directory: {
        const QString path = QFileDialog::getExistingDirectory(parent, request.title, request.directory);
        if (!path.isEmpty())
            answer.paths = {path};
        break;
    }
    }
    answer.selected_filter = selected;
    return answer;
}

UserPrompt& user_prompt() {
    return *current();
}

// previous_ is read before the pointer is replaced. Guards must therefore end in the reverse order
// of their creation, as nested scopes do, and `prompt`, which is held by address and not owned,
// must outlive the guard.
ScopedUserPrompt::ScopedUserPrompt(UserPrompt& prompt) : previous_(current()) {
    current() = &prompt;
}

ScopedUserPrompt::~ScopedUserPrompt() {
    current() = previous_;
}

void inform(QWidget* parent, const QString& title, const QString& text) {
    show(parent, MessageKind::Information, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void warn(QWidget* parent, const QString& title, const QString& text) {
    show(parent, MessageKind::Warning, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

void critical(QWidget* parent, const QString& title, const QString& text) {
    show(parent, MessageKind::Critical, title, text, QMessageBox::Ok, QMessageBox::NoButton);
}

QMessageBox::StandardButton ask(QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton default_button) {
    // Passes on only the standard button, which is enough here because show() never sets custom
    // buttons.
    return show(parent, MessageKind::Question, title, text, buttons, default_button).button;
}

bool confirm(QWidget* parent, const QString& title, const QString& text,
             QMessageBox::StandardButton default_button) {
    // Any answer other than Yes counts as false, including NoButton from a box that was closed
    // without a choice.
    return ask(parent, title, text, QMessageBox::Yes | QMessageBox::No, default_button) == QMessageBox::Yes;
}

QString open_file_name(QWidget* parent, const QString& title, const QString& directory, const QString& filter,
                       QString* selected_filter) {
    const QStringList paths =
        ask_files(parent, FileDialogKind::OpenFile, title, directory, filter, selected_filter);
    return paths.isEmpty() ? QString() : paths.first();
}

QStringList open_file_names(QWidget* parent, const QString& title, const QString& directory,
                            const QString& filter, QString* selected_filter) {
    return ask_files(parent, FileDialogKind::OpenFiles, title, directory, filter, selected_filter);
}

QString save_file_name(QWidget* parent, const QString& title, const QString& directory, const QString& filter,
                       QString* selected_filter) {
    const QStringList paths =
        ask_files(parent, FileDialogKind::SaveFile, title, directory, filter, selected_filter);
    return paths.isEmpty() ? QString() : paths.first();
}

QString existing_directory(QWidget* parent, const QString& title, const QString& directory) {
    // A directory has no filter, hence the empty string and the null pointer, which ask_files()
    // neither reads nor writes.
    const QStringList paths =
        ask_files(parent, FileDialogKind::Directory, title, directory, QString(), nullptr);
    return paths.isEmpty() ? QString() : paths.first();
}

} // namespace velarion::ui
