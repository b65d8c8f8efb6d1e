/*
 * Checks the prompt shorthands against a ScriptedPrompt, which replays queued answers and records
 * the requests, and checks QtUserPrompt against real message boxes. A scripted prompt is installed
 * by constructing it and gives way to the previous one when its scope ends. The Qt tests must
 * queue a zero-delay timer before they call message(), because that call blocks in the modal box's
 * event loop. The timer's lambda finds the active box, inspects it and clicks a button, which lets
 * message() return its answer.
 */
#include "scripted_prompt.h"
#include "ui/components/user_prompt.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

using namespace velarion::ui;
using velarion::testing::ScriptedPrompt;

TEST(UserPrompt, TheShorthandsAskThroughTheInstalledPromptAndReturnItsAnswers) {
    QWidget window;
    ScriptedPrompt prompt;
    // Answers are taken in the order queued: No goes to confirm, Yes to ask and Ok to warn. File
    // dialogs have their own sequence on the next line: the chosen path for the save dialog, then
    // the cancellation for the open dialog.
    prompt.answer(QMessageBox::No).answer(QMessageBox::Yes).answer(QMessageBox::Ok);
    prompt.choose({"/tmp/a.csv"}, "CSV (*.csv)").cancel_file_dialog();
    EXPECT_FALSE(confirm(&window, "Velarion", "Clear the mappings?"));
    EXPECT_EQ(ask(&window, "Velarion", "Save?", QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel),
              QMessageBox::Yes);
    warn(nullptr, "Attention", "Empty input");
    // Works in both directions: its value on entry is the preselected filter, and the filter
    // chosen in the dialog is written back into it.
    QString filter = "JSON (*.json)";
    EXPECT_EQ(save_file_name(&window, "Export", "/home", "CSV (*.csv);;JSON (*.json)", &filter),
              "/tmp/a.csv");
    EXPECT_EQ(filter, "CSV (*.csv)");
    EXPECT_EQ(open_file_name(&window, "Open", "", "Any (*)"), "");
    // Zero here shows that each queued answer was used, so no shorthand returned without asking
    // the prompt.
    EXPECT_EQ(prompt.unused_answers(), 0);

    // Asserted, not just expected, because the entries are indexed below.
    ASSERT_EQ(prompt.messages().size(), 3);
    const MessageRequest& first = prompt.messages()[0].request;
    EXPECT_EQ(first.kind, MessageKind::Question);
    EXPECT_EQ(first.title, "Velarion");
    EXPECT_EQ(first.text, "Clear the mappings?");
    // The call to confirm names no buttons, so the Yes and No pair and the Yes default come from
    // confirm itself.
    EXPECT_EQ(first.buttons, QMessageBox::Yes | QMessageBox::No);
    EXPECT_EQ(first.default_button, QMessageBox::Yes);
    EXPECT_EQ(prompt.messages()[0].parent, &window);
    EXPECT_EQ(prompt.messages()[2].request.kind, MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[2].request.buttons, QMessageBox::Ok);
    EXPECT_EQ(prompt.messages()[2].parent, nullptr);

    ASSERT_EQ(prompt.files().size(), 2);
    const FileRequest& save = prompt.files()[0].request;
    EXPECT_EQ(save.kind, FileDialogKind::SaveFile);
    EXPECT_EQ(save.title, "Export");
    EXPECT_EQ(save.directory, "/home");
    EXPECT_EQ(save.filter, "CSV (*.csv);;JSON (*.json)");
    // The recorded request keeps the filter from entry, although the caller's variable has since
    // become the CSV one.
    EXPECT_EQ(save.selected_filter, "JSON (*.json)");
    EXPECT_EQ(prompt.files()[1].request.kind, FileDialogKind::OpenFile);
}

TEST(UserPrompt, ThePreviousPromptComesBackWhenTheScriptedOneEnds) {
    // Remembers the prompt by address: the nested scopes must unwind to this same object, not to
    // an equal one.
    UserPrompt* before = &user_prompt();
    {
        ScriptedPrompt outer;
        EXPECT_EQ(&user_prompt(), &outer);
        {
            ScriptedPrompt inner;
            EXPECT_EQ(&user_prompt(), &inner);
        }
        EXPECT_EQ(&user_prompt(), &outer);
    }
    EXPECT_EQ(&user_prompt(), before);
    // Outside a scripted scope the installed prompt is the Qt one.
    EXPECT_NE(dynamic_cast<QtUserPrompt*>(before), nullptr);
}

TEST(UserPrompt, TheQtPromptShowsTheBoxAsAskedAndReportsTheClickedButton) {
    QtUserPrompt qt_prompt;
    MessageRequest request;
    request.kind = MessageKind::Question;
    request.title = "PDF";
    request.text = "The requested strategy failed.";
    request.detailed_text = "details";
    request.buttons = QMessageBox::Cancel;
    request.custom_buttons = {"Stream Replacement", "Visual Overlay"};
    QStringList seen;
    // The box is modal: look at it and click from inside its own event loop.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // Stops before a null box is used. The failed assertion returns from the lambda alone, not
        // from the test.
        ASSERT_NE(box, nullptr);
        seen << box->windowTitle() << box->text() << box->detailedText();
        // A detailed text makes QMessageBox add its own details button, so that one is filtered
        // out by its caption to leave just the custom buttons, in the order requested.
        for (QAbstractButton* button : box->buttons())
            if (box->buttonRole(button) == QMessageBox::ActionRole &&
                !button->text().startsWith("Show Details"))
                seen << button->text();
        EXPECT_EQ(box->icon(), QMessageBox::Question);
        // Custom buttons have no standard enumerator to look them up by, so the one to click is
        // found by its text.
        for (QAbstractButton* button : box->buttons())
            if (button->text() == "Visual Overlay")
                button->click();
    });
    const MessageAnswer answer = qt_prompt.message(nullptr, request);
    // "Visual Overlay" is the second custom button, which gives index 1; since no standard button
    // was clicked, button stays NoButton.
    EXPECT_EQ(answer.custom_index, 1);
    EXPECT_EQ(answer.button, QMessageBox::NoButton);
    EXPECT_EQ(seen, (QStringList{"PDF", "The requested strategy failed.", "details", "Stream Replacement",
                                 "Visual Overlay"}));

    MessageRequest info;
    info.title = "Info";
    info.text = "Done";
    info.buttons = QMessageBox::Ok | QMessageBox::Cancel;
    info.default_button = QMessageBox::Cancel;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        // Clicks Ok although Cancel is the default, so the answer has to come from the click and
        // not from the default button.
        box->button(QMessageBox::Ok)->click();
    });
    // A standard button is reported with custom_index -1.
    EXPECT_EQ(qt_prompt.message(nullptr, info), (MessageAnswer{QMessageBox::Ok, -1}));
}

TEST(UserPrompt, TheQtPromptShowsTheInformativeTextAndTheCancelButtonsOwnText) {
    QtUserPrompt qt_prompt;
    MessageRequest request;
    request.kind = MessageKind::Warning;
    request.title = "PDF";
    request.text = "The requested strategy failed.";
    request.informative_text = "Try another one?";
    request.buttons = QMessageBox::Cancel;
    request.default_button = QMessageBox::Cancel;
    // Changes the caption alone: the button must still be found as Cancel, keep its reject role
    // and be reported as Cancel.
    request.button_texts = {{QMessageBox::Cancel, "Annulla"}};
    request.custom_buttons = {"Prova Visual Overlay"};
    QStringList seen;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        seen << box->text() << box->informativeText() << box->button(QMessageBox::Cancel)->text();
        EXPECT_EQ(box->buttonRole(box->button(QMessageBox::Cancel)), QMessageBox::RejectRole);
        EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::Cancel));
        box->button(QMessageBox::Cancel)->click();
    });
    EXPECT_EQ(qt_prompt.message(nullptr, request), (MessageAnswer{QMessageBox::Cancel, -1}));
    EXPECT_EQ(seen, (QStringList{"The requested strategy failed.", "Try another one?", "Annulla"}));

    // Without its own text the Cancel button keeps Qt's.
    MessageRequest plain;
    plain.buttons = QMessageBox::Cancel;
    QString text;
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        ASSERT_NE(box, nullptr);
        text = box->button(QMessageBox::Cancel)->text();
        EXPECT_TRUE(box->informativeText().isEmpty());
        box->button(QMessageBox::Cancel)->click();
    });
    qt_prompt.message(nullptr, plain);
    // Qt's own caption can vary with platform and translation, so it is not compared with a fixed
    // word. The same prompt object served both requests, so a caption carried over from the first
    // would show up here.
    EXPECT_FALSE(text.isEmpty());
    EXPECT_NE(text, QStringLiteral("Annulla"));
}
