// The main window's clipboard and text-file saving: what lands on the clipboard and on disk, the dialog
// asked, cancelling, an empty text and a write that fails; the Anonymize tab's copy and save menus and the
// output's context menu over a real run.

#include "core/i18n.h"
#include "core/settings_store.h"
#include "main_window_fixture.h"
#include "reader_fixtures.h"
#include "scripted_prompt.h"
#include "ui/components/status_footer.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <gtest/gtest.h>

#include <functional>

using namespace velarion;
using namespace velarion::testing;
using velarion::ui::MainWindow;

namespace {

// Builds the window with std::nullopt as its first argument, where the gallery test of the save
// menu passes a detector. The tests on this fixture run no anonymization; they hand their own text
// straight to the copy and save methods.
class MainWindowOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to use
        // a null window_.
        ASSERT_TRUE(dir_.isValid());
        window_ = std::make_unique<MainWindow>(std::nullopt, QStringLiteral("nessun modello"));
    }
    QTemporaryDir dir_;
    // Declared after dir_ and so destroyed before it: the window is gone by the time the temporary
    // folder is removed.
    std::unique_ptr<MainWindow> window_;
};

} // namespace

TEST_F(MainWindowOutputTest, CopyPutsThePlainTextOnTheClipboardAndSaysSo) {
    // The first text looks like markup and must arrive letter for letter. The second is a null
    // QString: copying an empty text still replaces the clipboard and reports success, unlike
    // saving, where an empty text is turned down.
    for (const QString& text : {QStringLiteral("<b>Mario</b> & Co."), QString()}) {
        // The clipboard belongs to the whole application and keeps its content between rounds.
        // With "prima" put back and the message cleared, the second round cannot pass on what the
        // first one left; for the empty text, a copy that did nothing would leave "prima" here.
        QApplication::clipboard()->setText(QStringLiteral("prima"));
        window_->statusBar()->clearMessage();
        window_->anonymize_tab()->output_actions()->copy_to_clipboard(text);
        EXPECT_EQ(QApplication::clipboard()->text(), text);
        EXPECT_EQ(window_->statusBar()->currentMessage(), t("msg.copy_success"));
    }
}

TEST_F(MainWindowOutputTest, SavedTextIsUtf8WithItsLineFeedsAndReplacesTheFile) {
    // The chosen name has no suffix although the proposed name and the filter both say .html, so a
    // suffix added on the way would create a second file and fail the folder listing at the end.
    const QString path = dir_.filePath(QStringLiteral("risultato"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    // The old content is longer than the new one, 45 bytes in UTF-8 against 12, so a write that
    // did not truncate or replace the file would leave a visible tail.
    old.write("un contenuto precedente, più lungo del nuovo");
    old.close();

    ScriptedPrompt prompt;
    // The answer is queued before the call because the save asks for its path while it runs.
    prompt.choose({path});
    window_->anonymize_tab()->output_actions()->save_text_to_file(QStringLiteral("Müller\nRoma"),
                                                                  QStringLiteral("risultato.html"),
                                                                  QStringLiteral("File HTML (*.html)"));
    ASSERT_EQ(prompt.files().size(), 1);
    EXPECT_EQ(prompt.files()[0].request.kind, ui::FileDialogKind::SaveFile);
    EXPECT_EQ(prompt.files()[0].request.title, t("btn.save_as"));
    // The request's directory field carries the proposed file name, not a folder.
    EXPECT_EQ(prompt.files()[0].request.directory, QStringLiteral("risultato.html"));
    EXPECT_EQ(prompt.files()[0].request.filter, QStringLiteral("File HTML (*.html)"));
    EXPECT_TRUE(prompt.messages().isEmpty());
    // No suffix added, no byte-order mark, line feeds as they are.
    EXPECT_EQ(read_all(path), QByteArray("M\xc3\xbcller\nRoma"));
    EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("\u2713 Salvato: ") + path);
    // Hidden entries are listed too, so a temporary file left beside the result would show up even
    // under a name starting with a dot.
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"risultato"});
}

// Leaves out the third argument of save_text_to_file, which the previous test gives, to pin the
// filter used by default.
TEST_F(MainWindowOutputTest, TheDefaultFilterIsTheTextFilesOne) {
    ScriptedPrompt prompt;
    prompt.cancel_file_dialog();
    window_->anonymize_tab()->output_actions()->save_text_to_file(QStringLiteral("testo"),
                                                                  QStringLiteral("risultato.txt"));
    ASSERT_EQ(prompt.files().size(), 1);
    EXPECT_EQ(prompt.files()[0].request.filter, QStringLiteral("File di testo (*.txt)"));
    // Cancelled: nothing written, nothing shown.
    EXPECT_TRUE(prompt.messages().isEmpty());
    // NoDotAndDotDot is needed because "." and ".." would otherwise count as entries and the
    // folder would not be seen as empty.
    EXPECT_TRUE(QDir(dir_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// No answer is scripted: the prompt is there to record what is asked, and both of its lists must
// stay empty. The reason is given in the status bar alone, and the test asks only that there is
// one, not how it is worded.
TEST_F(MainWindowOutputTest, AnEmptyTextOpensNoDialogAndSaysWhy) {
    ScriptedPrompt prompt;
    window_->anonymize_tab()->output_actions()->save_text_to_file(QString(), QStringLiteral("risultato.txt"));
    EXPECT_TRUE(prompt.files().isEmpty());
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_FALSE(window_->statusBar()->currentMessage().isEmpty());
}

TEST_F(MainWindowOutputTest, AFailedWriteIsShownAndLeavesNothingBehind) {
    // The parent folder does not exist, so the write fails without changing any permissions. The
    // test folder must still be empty afterwards, which also shows that "non-esiste" was not
    // created on the way.
    const QString missing_folder = dir_.filePath(QStringLiteral("non-esiste/risultato.txt"));
    ScriptedPrompt prompt;
    // Two answers are needed: the path for the file dialog, then Ok for the error box that follows
    // the failed write.
    prompt.choose({missing_folder}).answer(QMessageBox::Ok);
    window_->anonymize_tab()->output_actions()->save_text_to_file(QStringLiteral("testo"),
                                                                  QStringLiteral("risultato.txt"));
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.error"));
    EXPECT_TRUE(prompt.messages()[0].request.text.startsWith(QStringLiteral("Impossibile salvare:\n")));
    // The reason after the prefix may differ between systems, so the test asks only that something
    // follows it.
    EXPECT_GT(prompt.messages()[0].request.text.size(), QStringLiteral("Impossibile salvare:\n").size());
    EXPECT_TRUE(QDir(dir_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

// ---- The Anonymize tab's copies and saves, over the real detector (the Italian fixture pipeline) ----------

namespace {

// Plain text holding the characters HTML must escape.
const QString kTyped = QStringLiteral("Conto IT60X0542811101000000123456 per a < b & c > d.\nCodice fiscale: "
                                      "RSSMRA85T10A562S.\n");

// The two anonymize helpers leave the controller with different documents: typed text gives a
// plain text only, a Word file gives Markdown and HTML as well. The tests choose between them to
// reach either the fallbacks or the document's own forms. Both helpers return void because
// GoogleTest's ASSERT macros leave the function with a plain return.
class AnonOutputTest : public MainWindowFixture {
protected:
    // Typed plain text: no Markdown and no HTML form.
    void anonymize_typed() {
        // Scripts no answer and only records: a run that showed a message would be caught by the
        // check at the end of the helper.
        ScriptedPrompt quiet;
        window_->input_panel()->input_edit()->setPlainText(kTyped);
        window_->anonymize_tab()->on_anonymize();
        // The run's result is read only after the tasks have ended; before that the controller may
        // not hold the document yet.
        wait_for_tasks();
        // Checked first because the lines below go through the optional.
        ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
        ASSERT_TRUE(window_->controller()->anonymized_document()->markdown_text.isEmpty());
        ASSERT_TRUE(window_->controller()->anonymized_document()->rich_text_html.isEmpty());
        ASSERT_TRUE(quiet.messages().isEmpty());
    }
    // A Word document: Markdown and HTML forms as well.
    void anonymize_docx() {
        const QString docx = dir_.filePath(QStringLiteral("Relazione.docx"));
        // Two paragraphs with one value each, so the tests can look for the fiscal code and the
        // IBAN separately in what is written.
        readers_test::write_docx(
            docx, readers_test::paragraph({}, readers_test::run("Codice fiscale " + kFiscalCode)) +
                      readers_test::paragraph({}, readers_test::run("Conto " + kIban)));
        ScriptedPrompt quiet;
        window_->input_panel()->load_files({docx});
        // Loading must have finished before on_anonymize is called, hence one wait after the load
        // and another after the run.
        wait_for_tasks();
        window_->anonymize_tab()->on_anonymize();
        wait_for_tasks();
        ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
        ASSERT_FALSE(window_->controller()->anonymized_document()->markdown_text.isEmpty());
        ASSERT_FALSE(window_->controller()->anonymized_document()->rich_text_html.isEmpty());
        ASSERT_TRUE(quiet.messages().isEmpty());
    }
    // Saves `fmt` through the window into `name` and returns what was written; checks the dialog asked.
    QByteArray save(const QString& fmt, const QString& name, const QString& proposed, const QString& filter) {
        // A new prompt for each call keeps the count of dialogs to this one save, even when a test
        // saves in three formats one after the other.
        ScriptedPrompt prompt;
        const QString path = dir_.filePath(name);
        prompt.choose({path});
        window_->anonymize_tab()->output_actions()->save_anon_as(fmt);
        wait_for_tasks();
        EXPECT_TRUE(prompt.messages().isEmpty());
        EXPECT_EQ(prompt.files().size(), 1);
        // The function returns a value, so ASSERT cannot be used here. EXPECT carries on after a
        // failure, and this test keeps index 0 from being read out of an empty list.
        if (prompt.files().size() == 1) {
            EXPECT_EQ(prompt.files()[0].request.directory, proposed) << fmt.toStdString();
            EXPECT_EQ(prompt.files()[0].request.filter, filter) << fmt.toStdString();
        }
        EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("\u2713 Salvato: ") + path);
        return read_all(path);
    }
};

// Builds the expected escaping on its own, apart from the code under test.
QString html_text(const QString& plain) {
    QString out = plain;
    // The ampersand goes first: if "<" were replaced before it, "&lt;" would turn into "&amp;lt;".
    // Each replace changes `out` in place and returns it, so the next one works on the result: "a
    // < b & c > d" becomes "a &lt; b &amp; c &gt; d".
    out.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"));
    return out;
}

} // namespace

TEST_F(AnonOutputTest, WithoutADocumentCopyingAndSavingDoNothing) {
    ScriptedPrompt prompt;
    QApplication::clipboard()->setText(QStringLiteral("prima"));
    window_->statusBar()->clearMessage();
    // Copying and saving use different names for the same forms: "plain" and "markdown" here,
    // "txt" and "md" below.
    for (const QString& fmt : {QStringLiteral("plain"), QStringLiteral("markdown"), QStringLiteral("html")})
        window_->anonymize_tab()->output_actions()->copy_anon_as(fmt);
    for (const QString& fmt : {QStringLiteral("txt"), QStringLiteral("md"), QStringLiteral("html"),
                               QStringLiteral("docx"), QStringLiteral("pdf")})
        window_->anonymize_tab()->output_actions()->save_anon_as(fmt);
    // Waits before checking, so that a save wrongly started in the background would have had its
    // effect by now.
    wait_for_tasks();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("prima"));
    EXPECT_TRUE(window_->statusBar()->currentMessage().isEmpty());
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_TRUE(prompt.files().isEmpty());
}

TEST_F(AnonOutputTest, PlainTextIsSavedAsTxtMdAndHtmlWithItsFallbacks) {
    anonymize_typed();
    const QString plain = window_->controller()->anonymized_document()->plain_text;
    const QString alias = alias_of(kFiscalCode);
    // Without these three conditions the later checks could pass with nothing to show: the text
    // must really hold an alias, and really hold the characters that HTML escapes.
    ASSERT_FALSE(alias.isEmpty());
    ASSERT_TRUE(plain.contains(alias));
    ASSERT_TRUE(plain.contains(QStringLiteral("a < b & c > d")));

    const QByteArray txt = save("txt", "out.txt", "anonimizzato.txt", "File di testo (*.txt)");
    EXPECT_EQ(txt, plain.toUtf8());
    // No Markdown text: the plain text under the Markdown name.
    const QByteArray md = save("md", "out.md", "anonimizzato.md", "Markdown (*.md)");
    EXPECT_EQ(md, plain.toUtf8());
    // No HTML: the plain text in a pre element, with &, < and > escaped.
    const QByteArray html = save("html", "out.html", "anonimizzato.html", "File HTML (*.html)");
    EXPECT_EQ(html, (QStringLiteral("<pre>") + html_text(plain) + QStringLiteral("</pre>")).toUtf8());
    // Written out by hand as well, so that a mistake shared by html_text and the program would not
    // go unseen.
    EXPECT_TRUE(html.contains("a &lt; b &amp; c &gt; d"));
    for (const QByteArray& written : {txt, md, html}) {
        EXPECT_FALSE(written.contains(kFiscalCode.toUtf8()));
        EXPECT_FALSE(written.contains(kIban.toUtf8()));
    }
}

TEST_F(AnonOutputTest, ARichDocumentIsSavedWithItsMarkdownAndHtml) {
    anonymize_docx();
    // A copy taken before the saves, so the files are compared with the document as the run left
    // it.
    const AnonymizedDocument doc = *window_->controller()->anonymized_document();
    const QString alias = alias_of(kFiscalCode);
    ASSERT_FALSE(alias.isEmpty());
    const QByteArray md = save("md", "out.md", "anonimizzato.md", "Markdown (*.md)");
    EXPECT_EQ(md, doc.markdown_text.toUtf8());
    const QByteArray html = save("html", "out.html", "anonimizzato.html", "File HTML (*.html)");
    EXPECT_EQ(html, doc.rich_text_html.toUtf8());
    for (const QByteArray& written : {md, html}) {
        EXPECT_TRUE(written.contains(alias.toUtf8())) << written.toStdString();
        EXPECT_FALSE(written.contains(kFiscalCode.toUtf8()));
        EXPECT_FALSE(written.contains(kIban.toUtf8()));
    }
}

TEST_F(AnonOutputTest, CopyAsPlainMarkdownAndHtmlWithTheirFallbacks) {
    anonymize_typed();
    const QString plain = window_->controller()->anonymized_document()->plain_text;
    // The typed text has neither Markdown nor HTML, so these formats fall back to the plain text.
    // "something-else" stands for a format the method does not know, and it gives the plain text
    // too.
    const struct { QString fmt; } typed[] = {{"plain"}, {"markdown"}, {"html"}, {"something-else"}};
    for (const auto& c : typed) {
        // The four cases expect the same text, so without this reset the later ones could pass on
        // the first copy.
        QApplication::clipboard()->setText(QStringLiteral("prima"));
        window_->anonymize_tab()->output_actions()->copy_anon_as(c.fmt);
        EXPECT_EQ(QApplication::clipboard()->text(), plain) << c.fmt.toStdString();
        EXPECT_EQ(window_->statusBar()->currentMessage(), t("msg.copy_success"));
    }

    // The second run, in the same window, replaces the typed document. From here the Markdown and
    // HTML formats have forms of their own to copy.
    anonymize_docx();
    const AnonymizedDocument doc = *window_->controller()->anonymized_document();
    const struct {
        QString fmt;
        QString expected;
    } rich[] = {{"plain", doc.plain_text}, {"markdown", doc.markdown_text}, {"html", doc.rich_text_html}};
    for (const auto& c : rich) {
        window_->anonymize_tab()->output_actions()->copy_anon_as(c.fmt);
        EXPECT_EQ(QApplication::clipboard()->text(), c.expected) << c.fmt.toStdString();
        EXPECT_FALSE(QApplication::clipboard()->text().contains(kFiscalCode));
    }
    // Plain text only, also for HTML: no rich-text form on the clipboard.
    EXPECT_FALSE(QApplication::clipboard()->mimeData()->hasHtml());
}

TEST_F(AnonOutputTest, TheToolbarsCopyAndSaveMenusCallTheirFormats) {
    anonymize_docx();
    QMenu* copy = window_->anonymize_tab()->output_actions()->copy_menu();
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->parent(), window_.get());
    QStringList copy_texts;
    for (QAction* action : copy->actions())
        copy_texts << shown(action);
    EXPECT_EQ(copy_texts,
              (QStringList{t("menu.output_plain"), t("menu.output_markdown"), t("menu.output_html")}));
    copy->actions().at(1)->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), window_->controller()->anonymized_document()->markdown_text);

    QMenu* save_menu = window_->anonymize_tab()->output_actions()->save_menu();
    ASSERT_NE(save_menu, nullptr);
    EXPECT_EQ(save_menu->parent(), window_.get());
    QStringList save_texts;
    // Separators become "|" so that their place is checked along with the entries. They also take
    // an index: the separator is 3, Word is 4 and the PDF submenu is 5, which the checks below
    // rely on.
    for (QAction* action : save_menu->actions())
        save_texts << (action->isSeparator() ? QStringLiteral("|") : shown(action));
    EXPECT_EQ(save_texts, (QStringList{t("menu.save_as_file_txt"), t("menu.save_as_file_md"),
                                       t("menu.save_as_file_html"), "|", "Word (.docx)", "PDF (.pdf)"}));
    EXPECT_EQ(save_menu->actions().at(5)->menu(),
              window_->anonymize_tab()->output_actions()->save_pdf_submenu());
    QStringList pdf_texts;
    QStringList pdf_strategies;
    for (QAction* action : window_->anonymize_tab()->output_actions()->save_pdf_submenu()->actions()) {
        pdf_texts << shown(action);
        // The action's data holds the strategy's identifier and its text holds the label. The two
        // lists are compared in order, so a label paired with the wrong strategy fails.
        pdf_strategies << action->data().toString();
    }
    EXPECT_EQ(pdf_texts, (QStringList{"Auto (Intelligente)", "Preciso (Stream Replacement)",
                                      "Visual Overlay (copertura testo)", t("settings.pdf.remove_fields"),
                                      "Character Scrambler (stessa lunghezza)"}));
    EXPECT_EQ(pdf_strategies, (QStringList{"auto", "stream-replacement", "visual-overlay", "remove-overlay",
                                           "char-scrambler"}));
    // The same actions in the same order: the save tests pick entries from this list by position,
    // the first for "auto" and index 1 for "stream-replacement".
    EXPECT_EQ(window_->anonymize_tab()->output_actions()->save_pdf_actions(),
              window_->anonymize_tab()->output_actions()->save_pdf_submenu()->actions());

    // Each text entry saves its own format.
    const struct {
        int index;
        QString proposed;
    } entries[] = {{0, "anonimizzato.txt"}, {1, "anonimizzato.md"}, {2, "anonimizzato.html"}};
    for (const auto& e : entries) {
        ScriptedPrompt prompt;
        // Cancelling is enough, since the name proposed in the dialog already tells which format
        // the entry asked for.
        prompt.cancel_file_dialog();
        save_menu->actions().at(e.index)->trigger();
        ASSERT_EQ(prompt.files().size(), 1);
        EXPECT_EQ(prompt.files()[0].request.directory, e.proposed);
    }
    // The buttons carry the menus.
    auto* copy_btn = window_->findChild<QPushButton*>(QStringLiteral("copyOutputButton"));
    auto* save_btn = window_->findChild<QPushButton*>(QStringLiteral("saveOutputButton"));
    ASSERT_TRUE(copy_btn && save_btn);
    EXPECT_EQ(copy_btn->menu(), copy);
    EXPECT_EQ(save_btn->menu(), save_menu);
    EXPECT_EQ(copy_btn->text(), t("btn.copy_output"));
    EXPECT_EQ(save_btn->text(), t("btn.save"));
}

TEST_F(AnonOutputTest, TheOutputsContextMenuListsItsEntriesInOrderAndEachWorks) {
    anonymize_docx();
    QTextEdit* output = window_->anonymize_tab()->anon_output();
    // Qt emits customContextMenuRequested only under this policy. The test emits the signal
    // itself, so the policy has to be checked on its own.
    ASSERT_EQ(output->contextMenuPolicy(), Qt::CustomContextMenu);
    // Opens the menu through the output's own request, then `act` on it while it is shown.
    const auto with_menu = [&](const std::function<void(QMenu*)>& act) {
        bool seen = false;
        // The timer is queued before the signal is emitted because the emit does not return while
        // the menu is open: the callback runs inside the menu's event loop. If no menu came up,
        // the assertion leaves only this callback and `seen` stays false, which the check after
        // the emit reports.
        QTimer::singleShot(0, [&] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            ASSERT_NE(menu, nullptr);
            seen = true;
            EXPECT_EQ(menu->parentWidget(), window_.get());
            act(menu);
        });
        emit output->customContextMenuRequested(QPoint(10, 10));
        EXPECT_TRUE(seen);
    };
    QStringList texts;
    with_menu([&](QMenu* menu) {
        for (QAction* action : menu->actions()) {
            texts << (action->isSeparator() ? QStringLiteral("|") : shown(action));
            EXPECT_TRUE(action->isEnabled());
        }
        // Closing the menu ends its event loop, which lets the emit return and the test go on.
        menu->close();
    });
    EXPECT_EQ(texts, (QStringList{"Copia selezione", "Seleziona tutto", "|", "Copia come testo",
                                  "Copia come Markdown", "Copia come HTML", "|", "Salva come .txt",
                                  "Salva come .md", "Salva come .html"}));

    const auto trigger = [&](const QString& text) {
        with_menu([&](QMenu* menu) {
            for (QAction* action : menu->actions())
                if (shown(action) == text) {
                    // The menu is closed before its action is triggered, so the entry's work
                    // starts with no popup open. Both happen in the same callback, before control
                    // returns to the menu's event loop.
                    menu->close();
                    action->trigger();
                    return;
                }
            ADD_FAILURE() << "no entry " << text.toStdString();
        });
    };
    const AnonymizedDocument doc = *window_->controller()->anonymized_document();
    trigger(QStringLiteral("Copia come HTML"));
    EXPECT_EQ(QApplication::clipboard()->text(), doc.rich_text_html);
    trigger(QStringLiteral("Copia come Markdown"));
    EXPECT_EQ(QApplication::clipboard()->text(), doc.markdown_text);
    trigger(QStringLiteral("Copia come testo"));
    EXPECT_EQ(QApplication::clipboard()->text(), doc.plain_text);
    // Select all, then copy the selection: the output view's own text.
    trigger(QStringLiteral("Seleziona tutto"));
    // Sizes are compared rather than texts because selectedText marks a paragraph break with
    // U+2029, where toPlainText has a line feed.
    EXPECT_EQ(output->textCursor().selectedText().size(), output->toPlainText().size());
    // The plain text copied just before holds the alias too, so without this a copy of the
    // selection that did nothing would still pass.
    QApplication::clipboard()->clear();
    trigger(QStringLiteral("Copia selezione"));
    EXPECT_FALSE(QApplication::clipboard()->text().isEmpty());
    EXPECT_TRUE(QApplication::clipboard()->text().contains(alias_of(kFiscalCode)));
    {
        ScriptedPrompt prompt;
        const QString path = dir_.filePath(QStringLiteral("menu.md"));
        prompt.choose({path});
        trigger(QStringLiteral("Salva come .md"));
        ASSERT_EQ(prompt.files().size(), 1);
        EXPECT_EQ(prompt.files()[0].request.directory, QStringLiteral("anonimizzato.md"));
        // Read without waiting for tasks, so the Markdown save has to be finished when the trigger
        // returns.
        EXPECT_EQ(read_all(path), doc.markdown_text.toUtf8());
    }
    for (const auto& [entry, proposed] : {std::pair{"Salva come .txt", "anonimizzato.txt"},
                                          std::pair{"Salva come .html", "anonimizzato.html"}}) {
        ScriptedPrompt prompt;
        prompt.cancel_file_dialog();
        trigger(QString::fromUtf8(entry));
        ASSERT_EQ(prompt.files().size(), 1);
        EXPECT_EQ(prompt.files()[0].request.directory, QString::fromUtf8(proposed));
    }
}

// A temporary message (here: why nothing was saved) takes the whole bar while it shows; the footer comes
// back after. A footer that kept its place would leave the message no room at all.
TEST_F(MainWindowOutputTest, StatusMessagesHaveTheBarWhileTheyShow) {
    window_->resize(1000, 600);
    window_->show();
    // isVisible is true only once the window itself is shown, so the footer cannot be judged
    // before this.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    ASSERT_TRUE(window_->status_footer()->isVisible());
    ScriptedPrompt prompt;
    // An empty text is the simplest way to a status message, as it opens no dialog and needs no
    // document.
    window_->anonymize_tab()->output_actions()->save_text_to_file(QString(), QStringLiteral("risultato.txt"));
    // Pending events are handled before the footer is looked at, so that a change of visibility
    // that is only queued counts as well; the same is done after the message is cleared.
    QApplication::processEvents();
    EXPECT_FALSE(window_->statusBar()->currentMessage().isEmpty());
    EXPECT_FALSE(window_->status_footer()->isVisible());
    window_->statusBar()->clearMessage();
    QApplication::processEvents();
    EXPECT_TRUE(window_->status_footer()->isVisible());
}
