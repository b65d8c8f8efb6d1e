// The import preview: the count lines and buttons for each kind of comparison, the confirmation of both
// choices through the user prompt, and the action it reports.

#include "scripted_prompt.h"
#include "ui/import_preview_dialog.h"
#include "views_test_helpers.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using velarion::ImportDiff;
using velarion::MappingEntry;
using velarion::testing::ScriptedPrompt;
using velarion::testing::when_modal;
using velarion::ui::ImportPreviewDialog;

namespace {

// Each test builds a dialog from an in-memory comparison, then reads its labels and buttons or
// clicks through it while exec() runs. The first test only constructs the dialog; the other two
// queue answers in a ScriptedPrompt, arrange the clicks with when_modal, and then block in exec()
// until the dialog closes. A click on Replace or Merge asks the prompt first, and only a Yes
// closes the dialog with an action. Answers are used in click order, so the queue must match the
// sequence of clicks.
std::vector<MappingEntry> rows(int n, const QString& tag) {
    std::vector<MappingEntry> out;
    // The tag keeps the lists of one comparison apart: rows(2, "c") gives originals c0 and c1 with
    // aliases "alias c0" and "alias c1". With n = 0 the list is empty.
    for (int i = 0; i < n; ++i)
        out.push_back({"PERSON", tag + QString::number(i), "alias " + tag + QString::number(i)});
    return out;
}

QStringList label_texts(const ImportPreviewDialog& dialog) {
    QStringList texts;
    for (const QLabel* label : dialog.count_labels())
        texts.append(label->text());
    return texts;
}

} // namespace

TEST(ImportPreviewDialog, ShowsCountsAndOffersWhatCanChangeTheSession) {
    const QString nothing_new = "Nothing new to import: every mapping in the file is already in the session.";
    // Each comparison lists new rows, then rows already present, then conflicts. "all three" uses
    // 1, 4 and 1 rows, so a swapped middle list would show in the count lines.
    const struct {
        const char* name;
        ImportDiff diff;
        QStringList lines;
        bool replace;
        bool merge;
    } cases[] = {
        {"empty", {}, {nothing_new}, false, false},
        {"only duplicates", {{}, rows(2, "d"), {}}, {nothing_new}, false, false},
        {"new and conflicts",
         {rows(3, "n"), {}, rows(2, "c")},
         {"New mappings: 3", "Conflicts (same original, different alias): 2"},
         true,
         true},
        {"all three",
         {rows(1, "n"), rows(4, "d"), rows(1, "c")},
         {"New mappings: 1", "Already in the session: 4", "Conflicts (same original, different alias): 1"},
         true,
         true},
        // Merging keeps the session's alias of every original it holds: with nothing new it would change
        // nothing, so only Replace (which takes the file's aliases) is offered.
        {"only conflicts",
         {{}, {}, rows(2, "c")},
         {"Conflicts (same original, different alias): 2"},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ImportPreviewDialog dialog(c.diff);
        EXPECT_EQ(dialog.windowTitle(), "Import mappings");
        EXPECT_EQ(dialog.minimumWidth(), 480);
        EXPECT_EQ(label_texts(dialog), c.lines);
        EXPECT_EQ(dialog.replace_button() != nullptr, c.replace);
        EXPECT_EQ(dialog.merge_button() != nullptr, c.merge);
        // Cancel is expected in every case, even with nothing to import; the assertion stops the
        // test before the pointer is used.
        ASSERT_NE(dialog.cancel_button(), nullptr);
        EXPECT_EQ(dialog.cancel_button()->text(), "Cancel");
        if (c.replace) {
            EXPECT_EQ(dialog.replace_button()->text(), "Replace all");
        }
        if (c.merge) {
            EXPECT_EQ(dialog.merge_button()->text(), "Merge");
        }
        // Counts the buttons in the whole widget tree, so one that no accessor returns is noticed
        // too. For "only conflicts" the sum is 1 + 1 + 0 = 2.
        EXPECT_EQ(dialog.findChildren<QPushButton*>().size(), 1 + int(c.replace) + int(c.merge));
        EXPECT_FALSE(dialog.action().has_value());
    }
}

TEST(ImportPreviewDialog, ARefusedQuestionKeepsTheDialogOpenAndAConfirmedOneAccepts) {
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::No).answer(QMessageBox::Yes);
    ImportPreviewDialog dialog({rows(3, "n"), {}, rows(2, "c")});
    // exec() does not return until the dialog closes, so the clicks are arranged beforehand and
    // run inside its event loop. The refused replace must leave the dialog open, or the merge
    // click would have nothing to act on.
    auto timer = when_modal<ImportPreviewDialog>([](ImportPreviewDialog* shown) {
        shown->replace_button()->click();
        EXPECT_TRUE(shown->isVisible());
        EXPECT_FALSE(shown->action().has_value());
        shown->merge_button()->click();
    });
    EXPECT_EQ(dialog.exec(), QDialog::Accepted);
    EXPECT_EQ(dialog.action(), std::optional<QString>("merge"));

    ASSERT_EQ(prompt.messages().size(), 2);
    const auto& replace_question = prompt.messages()[0].request;
    EXPECT_EQ(replace_question.kind, velarion::ui::MessageKind::Question);
    EXPECT_EQ(replace_question.title, "Confirm");
    EXPECT_EQ(replace_question.text,
              "Replace all mappings of the current session with the imported ones? The "
              "current mappings will be lost.");
    EXPECT_EQ(replace_question.buttons, QMessageBox::Yes | QMessageBox::No);
    // The second message belongs to the merge click, which shows that each button asks its own
    // question.
    EXPECT_EQ(prompt.messages()[1].request.text, "Merge the imported mappings into the current session?");
    EXPECT_EQ(prompt.messages()[1].parent, &dialog);
}

TEST(ImportPreviewDialog, ReplaceConfirmedGivesReplaceAndCancelGivesNoAction) {
    {
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Yes);
        ImportPreviewDialog dialog({rows(1, "n"), {}, {}});
        auto timer = when_modal<ImportPreviewDialog>(
            [](ImportPreviewDialog* shown) { shown->replace_button()->click(); });
        EXPECT_EQ(dialog.exec(), QDialog::Accepted);
        EXPECT_EQ(dialog.action(), std::optional<QString>("replace"));
    }
    {
        ScriptedPrompt prompt;
        // After this No the dialog is still running, so the callback also has to click Cancel for
        // exec() to return. Cancel asks nothing, which is why one message is expected.
        prompt.answer(QMessageBox::No);
        ImportPreviewDialog dialog({rows(1, "n"), {}, {}});
        auto timer = when_modal<ImportPreviewDialog>([](ImportPreviewDialog* shown) {
            shown->replace_button()->click();
            shown->cancel_button()->click();
        });
        EXPECT_EQ(dialog.exec(), QDialog::Rejected);
        EXPECT_FALSE(dialog.action().has_value());
        EXPECT_EQ(prompt.messages().size(), 1);
    }
}
