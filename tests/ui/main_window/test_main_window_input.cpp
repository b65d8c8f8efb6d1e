// The input's forms and the one mode selector, over the real detector (the Italian fixture pipeline): typed
// text has its Markdown form, the plain mode has the sheet's monospace look in the input and the output, a
// loaded document opens in its own best form, dropped text brings the output back to plain text, and the
// force-plain switch gives the choice back when it is turned off.

#include "core/i18n.h"
#include "main_window_fixture.h"
#include "reader_fixtures.h"
#include "scripted_prompt.h"
#include "ui/mapping_viewer.h"

#include <QCheckBox>
#include <QFontInfo>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;

namespace {

class MainWindowInputTest : public MainWindowFixture {
protected:
    ui::InputPanel& input() const { return *window_->input_panel(); }
    QTextEdit& output() const { return *window_->anonymize_tab()->anon_output(); }
};

bool shows_monospace(QTextEdit& edit) {
    edit.ensurePolished();
    return edit.property("mode").toString() == QStringLiteral("mono") &&
           QFontInfo(edit.font()).family() == QStringLiteral("JetBrains Mono");
}

// A bold identifier whose recognizer takes no asterisk as part of it (an e-mail address may hold one).
const QString kTyped =
    QStringLiteral("Codice fiscale **RSSMRA85T10A562S**, da confermare entro _venerdì_.\n\n- una voce");

} // namespace

TEST_F(MainWindowInputTest, TypedTextHasItsMarkdownFormUnlessThePlainModeHasNothingRich) {
    ScriptedPrompt prompt;
    input().input_edit()->setPlainText(kTyped);
    // Plain mode and no rich form: neither Markdown nor HTML.
    LoadedDocument plain = input().document_for_run(input().run_source_text());
    EXPECT_EQ(plain.plain_text, kTyped);
    EXPECT_TRUE(plain.markdown_text.isEmpty());
    EXPECT_TRUE(plain.rich_text_html.isEmpty());
    EXPECT_FALSE(plain.preserve_format_supported);

    // The Markdown mode renders the typed text; the run has it as its Markdown form, and the output shows
    // it rendered: no markup left, no original.
    input().select_mode(OutputMode::MARKDOWN);
    EXPECT_FALSE(input().input_edit()->toPlainText().contains(QStringLiteral("**")));
    EXPECT_TRUE(input().input_edit()->isReadOnly());
    EXPECT_EQ(input().run_source_text(), kTyped); // the text as written, not its rendered view
    EXPECT_EQ(input().document_for_run(kTyped).markdown_text, kTyped);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
    const AnonymizedDocument& doc = *window_->controller()->anonymized_document();
    EXPECT_FALSE(doc.markdown_text.isEmpty());
    EXPECT_FALSE(doc.markdown_text.contains(kFiscalCode)) << doc.markdown_text.toStdString();
    EXPECT_FALSE(output().toPlainText().contains(QStringLiteral("**")))
        << output().toPlainText().toStdString();
    EXPECT_FALSE(output().toPlainText().contains(kFiscalCode));
    EXPECT_TRUE(output().toPlainText().contains(QStringLiteral("venerdì")));

    // The preserved mode: typed text without a rich form is shown rendered as Markdown, and is its Markdown.
    input().input_edit()->clear();
    input().select_mode(OutputMode::PLAIN);
    input().input_edit()->setPlainText(kTyped);
    input().select_mode(OutputMode::PRESERVED);
    EXPECT_FALSE(input().input_edit()->toPlainText().contains(QStringLiteral("**")));
    const LoadedDocument preserved = input().document_for_run(input().run_source_text());
    EXPECT_EQ(preserved.markdown_text, kTyped);
    EXPECT_TRUE(preserved.rich_text_html.isEmpty());
    EXPECT_FALSE(preserved.preserve_format_supported);
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(MainWindowInputTest, APastedRichTextIsItsOwnHtmlAndItsTextIsItsMarkdownInEveryMode) {
    input().input_edit()->setHtml(QStringLiteral("<p>Scrivere a <b>") + kEmail + QStringLiteral("</b></p>"));
    ASSERT_TRUE(input().input_has_rich_source());
    for (const OutputMode mode : {OutputMode::PLAIN, OutputMode::MARKDOWN, OutputMode::PRESERVED}) {
        input().select_mode(mode);
        const QString text = input().run_source_text();
        const LoadedDocument doc = input().document_for_run(text);
        EXPECT_EQ(doc.markdown_text, text) << output_mode_value(mode).toStdString();
        EXPECT_TRUE(doc.rich_text_html.contains(QStringLiteral("font-weight")))
            << doc.rich_text_html.toStdString();
        EXPECT_TRUE(doc.preserve_format_supported);
    }
}

TEST_F(MainWindowInputTest, ThePlainModeHasTheSheetsMonospaceLookInTheInputAndTheOutput) {
    ThemeSheetGuard sheet;
    ScriptedPrompt prompt;
    anonymize_text(kLetter);
    ASSERT_EQ(input().selected_mode(), OutputMode::PLAIN);
    EXPECT_TRUE(shows_monospace(*input().input_edit()));
    EXPECT_TRUE(shows_monospace(output()));
    for (const OutputMode mode : {OutputMode::MARKDOWN, OutputMode::PRESERVED}) {
        input().select_mode(mode);
        EXPECT_EQ(input().input_edit()->property("mode").toString(), QString());
        EXPECT_EQ(output().property("mode").toString(), QString());
        EXPECT_FALSE(shows_monospace(*input().input_edit()));
        EXPECT_FALSE(shows_monospace(output()));
    }
    // Force plain is the plain mode too.
    input().force_plain_checkbox()->setChecked(true);
    EXPECT_TRUE(shows_monospace(*input().input_edit()));
    EXPECT_TRUE(shows_monospace(output()));
    input().force_plain_checkbox()->setChecked(false);
}

// The user's choice of mode holds across file loads: a document loaded in the plain mode is shown as plain
// text, and its other forms are there when the user picks them.
TEST_F(MainWindowInputTest, ALoadedDocumentKeepsTheChosenModeAndOffersItsOtherForms) {
    ScriptedPrompt prompt;
    const QString docx = dir_.filePath(QStringLiteral("contratto.docx"));
    readers_test::write_docx(docx,
                             readers_test::paragraph({}, readers_test::run("Codice fiscale " + kFiscalCode)));
    const QString markdown = file(QStringLiteral("nota.md"), QStringLiteral("# Nota\n\nTesto"));
    const struct {
        QString path;
        OutputMode chosen;
    } cases[] = {
        {docx, OutputMode::PLAIN},
        {docx, OutputMode::MARKDOWN},
        {markdown, OutputMode::PLAIN},
        {markdown, OutputMode::PRESERVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.toStdString() + " chosen " + ui::InputPanel::mode_label(c.chosen).toStdString());
        input().select_mode(c.chosen);
        input().load_files({c.path});
        wait_for_tasks();
        ASSERT_TRUE(window_->controller()->loaded_document().has_value());
        EXPECT_EQ(input().selected_mode(), c.chosen);
        EXPECT_EQ(input().input_mode_button()->text(), ui::InputPanel::mode_label(c.chosen));
    }
    // In the plain mode the Markdown file shows its marks as written; its Markdown form renders them.
    input().select_mode(OutputMode::PLAIN);
    input().load_files({markdown});
    wait_for_tasks();
    EXPECT_EQ(input().input_edit()->document()->firstBlock().blockFormat().headingLevel(), 0);
    EXPECT_TRUE(input().input_edit()->toPlainText().contains(QStringLiteral("Nota")));
    input().select_mode(OutputMode::MARKDOWN);
    EXPECT_EQ(input().input_edit()->document()->firstBlock().blockFormat().headingLevel(), 1);
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
}

// Dropped text becomes the input as plain text; the selector keeps the user's choice and the output already
// shown stays as it was.
TEST_F(MainWindowInputTest, DroppedTextReplacesTheInputAndLeavesTheSelectorAndTheOutput) {
    ScriptedPrompt prompt;
    input().select_mode(OutputMode::MARKDOWN);
    input().load_files({file(QStringLiteral("nota.md"), QStringLiteral("# Titolo\n\nScrivere a ") + kEmail)});
    wait_for_tasks();
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_EQ(input().selected_mode(), OutputMode::MARKDOWN);
    ASSERT_EQ(output().document()->firstBlock().blockFormat().headingLevel(), 1);
    const QString shown = output().toPlainText();
    input().on_input_text_dropped(QStringLiteral("Testo trascinato"));
    EXPECT_FALSE(window_->controller()->loaded_document().has_value());
    EXPECT_EQ(input().input_source_kind(), QStringLiteral("text"));
    EXPECT_EQ(input().input_edit()->toPlainText(), QStringLiteral("Testo trascinato"));
    EXPECT_EQ(input().selected_mode(), OutputMode::MARKDOWN);
    EXPECT_EQ(input().input_mode_button()->text(), t("menu.output_markdown"));
    ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
    EXPECT_EQ(output().toPlainText(), shown);
    EXPECT_EQ(output().document()->firstBlock().blockFormat().headingLevel(), 1);
}

// Plain text only checks the plain entry while it is on, and that check stays when it goes off again.
TEST_F(MainWindowInputTest, PlainTextOnlyLeavesThePlainModeChosenWhenSwitchedOff) {
    ScriptedPrompt prompt;
    input().select_mode(OutputMode::MARKDOWN);
    input().load_files({file(QStringLiteral("nota.md"), QStringLiteral("# Titolo\n\nTesto"))});
    wait_for_tasks();
    ASSERT_EQ(input().selected_mode(), OutputMode::MARKDOWN);
    ASSERT_EQ(input().input_edit()->document()->firstBlock().blockFormat().headingLevel(), 1);
    input().force_plain_checkbox()->setChecked(true);
    EXPECT_EQ(input().selected_mode(), OutputMode::PLAIN);
    EXPECT_FALSE(input().input_mode_button()->isEnabled());
    EXPECT_EQ(input().input_edit()->document()->firstBlock().blockFormat().headingLevel(), 0);
    input().force_plain_checkbox()->setChecked(false);
    EXPECT_EQ(input().selected_mode(), OutputMode::PLAIN);
    EXPECT_TRUE(input().input_mode_button()->isEnabled());
    EXPECT_EQ(input().input_mode_button()->text(), t("mode.plain_text"));
    // The user's next choice is taken as usual.
    input().select_mode(OutputMode::MARKDOWN);
    EXPECT_EQ(input().input_edit()->document()->firstBlock().blockFormat().headingLevel(), 1);
}

TEST_F(MainWindowInputTest, ACombinedDocumentCarriesTheWarningsOfItsFiles) {
    ScriptedPrompt prompt;
    const QString pdf = dir_.filePath(QStringLiteral("estratto.pdf"));
    readers_test::write_text_pdf(pdf, {"Conto " + kIban});
    input().load_files({pdf});
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    const QStringList own = window_->controller()->loaded_document()->warnings;
    ASSERT_FALSE(own.isEmpty());

    input().load_files({file(QStringLiteral("nota.txt"), kLetter), pdf});
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    EXPECT_EQ(window_->controller()->loaded_document()->source_format, QStringLiteral("mixed"));
    EXPECT_EQ(window_->controller()->loaded_document()->warnings, own);
    // The run's document keeps them as well.
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
    for (const QString& warning : own)
        EXPECT_TRUE(window_->controller()->anonymized_document()->warnings.contains(warning))
            << warning.toStdString();
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
}
