#pragma once
// A UserPrompt for widget tests: it answers from a script and records every message box and file dialog
// the code under test asked for, so a test reads as the conversation it expects:
//
//   ScriptedPrompt prompt;                       // installed as the program's prompt while it lives
//   prompt.answer(QMessageBox::Yes);
//   window.on_clear_clicked();
//   ASSERT_EQ(prompt.messages().size(), 1);
//   EXPECT_EQ(prompt.messages()[0].request.title, "Velarion");
//
// A question asked with no answer left fails the test and is answered as a box closed without a button
// (or a cancelled file dialog).

#include "ui/components/user_prompt.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <deque>
#include <variant>

namespace velarion::testing {

struct AskedMessage {
    QPointer<QWidget> parent;
    ui::MessageRequest request;
};

struct AskedFile {
    QPointer<QWidget> parent;
    ui::FileRequest request;
};

class ScriptedPrompt : public ui::UserPrompt {
public:
    ScriptedPrompt();
    ~ScriptedPrompt() override;

    // The next message box is closed with this standard button.
    ScriptedPrompt& answer(QMessageBox::StandardButton button);
    // The next message box is closed with its custom button of this index.
    ScriptedPrompt& answer_custom(int index);
    // The next file dialog returns these paths (none: cancelled) and this selected filter.
    ScriptedPrompt& choose(const QStringList& paths, const QString& selected_filter = QString());
    ScriptedPrompt& cancel_file_dialog() { return choose({}); }

    const QList<AskedMessage>& messages() const { return messages_; }
    const QList<AskedFile>& files() const { return files_; }
    // Answers scripted but not asked for.
    int unused_answers() const { return static_cast<int>(script_.size()); }

    ui::MessageAnswer message(QWidget* parent, const ui::MessageRequest& request) override;
    ui::FileAnswer file(QWidget* parent, const ui::FileRequest& request) override;

private:
    std::deque<std::variant<ui::MessageAnswer, ui::FileAnswer>> script_;
    QList<AskedMessage> messages_;
    QList<AskedFile> files_;
    ui::ScopedUserPrompt installed_;
};

} // namespace velarion::testing
