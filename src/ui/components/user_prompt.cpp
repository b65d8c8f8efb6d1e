#include "ui/components/user_prompt.h"

#include <QAbstractButton>
#include <QFileDialog>
#include <QPushButton>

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
    return QMessageBox::NoIcon;
}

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
    if (selected_filter && !answer.paths.isEmpty())
        *selected_filter = answer.selected_filter;
    return answer.paths;
}

} // namespace

MessageAnswer QtUserPrompt::message(QWidget* parent, const MessageRequest& request) {
    QMessageBox box(icon_of(request.kind), request.title, request.text, request.buttons, parent);
    if (!request.informative_text.isEmpty())
        box.setInformativeText(request.informative_text);
    if (!request.detailed_text.isEmpty())
        box.setDetailedText(request.detailed_text);
    if (QAbstractButton* cancel = box.button(QMessageBox::Cancel); cancel && !request.cancel_text.isEmpty())
        cancel->setText(request.cancel_text);
    QList<QAbstractButton*> custom;
    for (const QString& text : request.custom_buttons)
        custom.append(box.addButton(text, QMessageBox::ActionRole));
    if (request.default_button != QMessageBox::NoButton)
        box.setDefaultButton(request.default_button);
    box.exec();
    QAbstractButton* clicked = box.clickedButton();
    MessageAnswer answer;
    if (!clicked)
        return answer;
    const auto index = custom.indexOf(clicked);
    if (index >= 0)
        answer.custom_index = static_cast<int>(index);
    else
        answer.button = box.standardButton(clicked);
    return answer;
}

FileAnswer QtUserPrompt::file(QWidget* parent, const FileRequest& request) {
    FileAnswer answer;
    QString selected = request.selected_filter;
    switch (request.kind) {
    case FileDialogKind::OpenFile: {
        const QString path =
            QFileDialog::getOpenFileName(parent, request.title, request.directory, request.filter, &selected);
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
    return show(parent, MessageKind::Question, title, text, buttons, default_button).button;
}

bool confirm(QWidget* parent, const QString& title, const QString& text,
             QMessageBox::StandardButton default_button) {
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
    const QStringList paths =
        ask_files(parent, FileDialogKind::Directory, title, directory, QString(), nullptr);
    return paths.isEmpty() ? QString() : paths.first();
}

} // namespace velarion::ui
