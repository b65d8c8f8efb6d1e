/*
 * Keeps one queue of scripted replies for message boxes and file dialogs alike, so the order
 * between the two kinds is part of the script. The scripting calls append at the back and return
 * the prompt for chaining. message() and file() record the request first, then take the front
 * reply if it is of their kind.
 */
#include "scripted_prompt.h"

#include <gtest/gtest.h>

namespace velarion::testing {

ScriptedPrompt::ScriptedPrompt() : installed_(*this) {}

ScriptedPrompt::~ScriptedPrompt() = default;

ScriptedPrompt& ScriptedPrompt::answer(QMessageBox::StandardButton button) {
    script_.push_back(ui::MessageAnswer{button, -1});
    return *this;
}

ScriptedPrompt& ScriptedPrompt::answer_custom(int index) {
    script_.push_back(ui::MessageAnswer{QMessageBox::NoButton, index});
    return *this;
}

ScriptedPrompt& ScriptedPrompt::choose(const QStringList& paths, const QString& selected_filter) {
    script_.push_back(ui::FileAnswer{paths, selected_filter});
    return *this;
}

ui::MessageAnswer ScriptedPrompt::message(QWidget* parent, const ui::MessageRequest& request) {
    messages_.append({parent, request});
    // A reply of the other kind also counts as unexpected and stays queued: with a file answer in
    // front, a message box fails here and a later file dialog still gets it.
    if (script_.empty() || !std::holds_alternative<ui::MessageAnswer>(script_.front())) {
        ADD_FAILURE() << "unexpected message box: " << request.title.toStdString() << ": "
                      << request.text.toStdString();
        return {};
    }
    const ui::MessageAnswer answer = std::get<ui::MessageAnswer>(script_.front());
    script_.pop_front();
    return answer;
}

ui::FileAnswer ScriptedPrompt::file(QWidget* parent, const ui::FileRequest& request) {
    files_.append({parent, request});
    if (script_.empty() || !std::holds_alternative<ui::FileAnswer>(script_.front())) {
        ADD_FAILURE() << "unexpected file dialog: " << request.title.toStdString();
        return {};
    }
    const ui::FileAnswer answer = std::get<ui::FileAnswer>(script_.front());
    script_.pop_front();
    return answer;
}

} // namespace velarion::testing
