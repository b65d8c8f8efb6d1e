// The De-anonymize tab over the real detector (the Italian fixture pipeline): a letter is anonymized, then
// an answer that uses its aliases is turned back, as plain text and formatted; exclusions, the button's
// state, the refusals, dropped text and files, copying and saving the result, and its gallery pictures.

#include "core/detectors/entity_catalog.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "gallery.h"
#include "main_window_fixture.h"
#include "scripted_prompt.h"
#include "ui/drop_zone.h"
#include "ui/main_window.h"
#include "ui/mapping_viewer.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QSettings>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextFrame>
#include <QTextList>
#include <QUrl>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;
using velarion::ui::MainWindow;

namespace {

// The link targets of a document, in order.
QStringList anchor_targets(const QTextDocument& doc) {
    // Blocks form one flat chain, so the walk also reaches text inside list items and table cells.
    // A target is added per text fragment, not per link: a link whose words differ in formatting,
    // say half of it bold, would be listed twice.
    QStringList targets;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        for (auto it = block.begin(); !it.atEnd(); ++it)
            if (it.fragment().isValid() && it.fragment().charFormat().isAnchor())
                targets << it.fragment().charFormat().anchorHref();
    return targets;
}

// Looks for a real QTextList behind some block and stops at the first one. A line that merely
// begins with a typed dash has no list object and does not count.
bool has_list(const QTextDocument& doc) {
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next())
        if (block.textList())
            return true;
    return false;
}

// Shared steps for the tests: fill the session with mappings, put an answer into the response
// editor, run the tab and read the final output. The permanent exclusions sit in QSettings,
// outside the window, so they are cleared on both sides of a test. A leftover fiscal code there
// would stay an alias in later results.
class DeanonymizeTest : public MainWindowFixture {
protected:
    void before_window() override { QSettings().remove(settings_keys::PERMANENT_EXCLUSIONS); }
    void TearDown() override {
        QSettings().remove(settings_keys::PERMANENT_EXCLUSIONS);
        MainWindowFixture::TearDown();
    }

    // Anonymizes the letter; the aliases of its IBAN, fiscal code and e-mail address must all exist.
    void anonymize_letter() {
        // An ASSERT that fails in here ends only this helper; the calling test records the failure
        // and goes on. The alias checks matter because the tests build their answers from these
        // three values, and an empty alias would make an answer that tests nothing.
        anonymize_text(kLetter);
        ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
        for (const QString& original : {kIban, kFiscalCode, kEmail})
            ASSERT_FALSE(alias_of(original).isEmpty()) << original.toStdString();
    }
    // Registers rows by hand (values no detector would find) and lets the window show them.
    void add_rows(const std::vector<MappingEntry>& rows) {
        // The rows go straight into the session, past detection, so the window is told once, after
        // the last of them. Checks on the table or the button made before that call would see the
        // old state.
        for (const MappingEntry& row : rows)
            window_->controller()->session().register_alias(row.entity_type, row.original, row.alias);
        window_->controller()->mappings_edited();
    }
    void run() {
        // A click on a disabled button does nothing, so this needs at least one mapping in the
        // session. Tests that want the refusals call on_deanonymize() directly. The wait lets the
        // run finish before the output is read.
        window_->deanonymize_tab()->deanonymize_button()->click();
        wait_for_tasks();
    }
};

} // namespace

TEST_F(DeanonymizeTest, TheTabIsTheSecondOfTheRightHandTabs) {
    QTabWidget* tabs = window_->right_tabs();
    ASSERT_NE(tabs, nullptr);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(0), t("tab.anonymize"));
    EXPECT_EQ(tabs->tabText(1), t("tab.deanonymize"));
    EXPECT_FALSE(tabs->tabIcon(1).isNull());
    // Each part must sit somewhere below the second page, at any depth. That it merely exists in
    // the window would not be enough.
    for (QWidget* part : std::initializer_list<QWidget*>{
             window_->deanonymize_tab()->response_drop(), window_->deanonymize_tab()->response_edit(),
             window_->deanonymize_tab()->deanon_mapping_table(),
             window_->deanonymize_tab()->deanonymize_button(), window_->deanonymize_tab()->final_output()})
        EXPECT_TRUE(tabs->widget(1)->isAncestorOf(part));
    EXPECT_TRUE(window_->deanonymize_tab()->final_output()->isReadOnly());
    EXPECT_FALSE(window_->deanonymize_tab()->response_edit()->isReadOnly());
    EXPECT_EQ(window_->deanonymize_tab()->response_edit()->placeholderText(),
              t("msg.input_empty_deanonymize"));
    EXPECT_EQ(window_->deanonymize_tab()->final_output()->placeholderText(),
              t("label.deanonymized_output") + "...");
    EXPECT_EQ(window_->deanonymize_tab()->deanonymize_button()->text(), t("btn.deanonymize"));
    EXPECT_EQ(window_->deanonymize_tab()->deanonymize_button()->property("role").toString(),
              QStringLiteral("primary"));
    EXPECT_EQ(window_->deanonymize_tab()->deanon_copy_button()->menu()->actions().size(), 2);
    EXPECT_EQ(window_->deanonymize_tab()->deanon_save_button()->menu()->actions().size(), 2);
    EXPECT_EQ(shown(window_->deanonymize_tab()->deanon_save_button()->menu()->actions()[1]),
              t("menu.save_as_file_html"));
}

TEST_F(DeanonymizeTest, TheMappingTableShowsOneRowPerOriginalInSessionOrder) {
    // The table's model is fetched once and read again after the anonymization, the added rows and
    // the new session. The test therefore needs the table to update this model in place; swapping
    // in another one would break it.
    QTableView* table = window_->deanonymize_tab()->deanon_mapping_table();
    const QAbstractItemModel* model = table->model();
    ASSERT_EQ(model->columnCount(), 3);
    EXPECT_EQ(model->headerData(0, Qt::Horizontal).toString(), t("mapping.col.type"));
    EXPECT_EQ(model->headerData(1, Qt::Horizontal).toString(), t("mapping.col.original"));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), t("mapping.col.alias"));
    EXPECT_EQ(table->editTriggers(), QAbstractItemView::NoEditTriggers);
    EXPECT_FALSE(table->verticalHeader()->isVisible());
    EXPECT_EQ(model->rowCount(), 0);

    anonymize_letter();
    // The same original under a second type has no row of its own.
    add_rows(
        {{"ORGANIZATION", "Studio Verdi", "Rossi GmbH & Co. KG"}, {"PERSON", "Studio Verdi", "Ugo Neri"}});
    const std::vector<MappingTriple> rows = window_->controller()->session().iter_mappings();
    // One less than the session holds, because "Studio Verdi" was registered twice. If the letter
    // gave 5 mappings, the session would have 7 and the table 6. The repeated original comes last
    // in the session, so the rows before it still match index for index.
    ASSERT_EQ(model->rowCount(), static_cast<int>(rows.size()) - 1);
    for (int row = 0; row < model->rowCount(); ++row) {
        const MappingTriple& m = rows[static_cast<size_t>(row)];
        const QModelIndex type = model->index(row, 0);
        EXPECT_EQ(type.data().toString(), get_entity_label(m.entity_type));
        // The cell displays the readable label, while the raw type stays available under UserRole
        // and in the tooltip.
        EXPECT_EQ(type.data(Qt::UserRole).toString(), m.entity_type);
        EXPECT_EQ(type.data(Qt::ToolTipRole).toString(), m.entity_type);
        EXPECT_EQ(type.data(Qt::TextAlignmentRole).value<Qt::Alignment>(), Qt::AlignCenter);
        EXPECT_FALSE(type.flags() & Qt::ItemIsEditable);
        EXPECT_EQ(model->index(row, 1).data().toString(), m.original);
        EXPECT_EQ(model->index(row, 2).data().toString(), m.alias);
    }
    // For an original with two types the first registration is the one shown: the last row carries
    // the ORGANIZATION alias, not "Ugo Neri".
    EXPECT_EQ(model->index(model->rowCount() - 1, 2).data().toString(),
              QStringLiteral("Rossi GmbH & Co. KG"));
    // A new session empties it.
    window_->controller()->new_session();
    EXPECT_EQ(model->rowCount(), 0);
}

TEST_F(DeanonymizeTest, TheButtonFollowsTheSessionsMappings) {
    QPushButton* button = window_->deanonymize_tab()->deanonymize_button();
    EXPECT_FALSE(button->isEnabled());
    // While the button is disabled its tooltip gives the reason, with the same text as the warning
    // that on_deanonymize() shows without a mapping.
    EXPECT_EQ(button->toolTip(), t("msg.mapping_absent"));
    anonymize_letter();
    EXPECT_TRUE(button->isEnabled());
    // Enabled, the tooltip names the shortcut that runs it from anywhere in the window.
    const QString with_shortcut = t("main.tooltip.deanonymize", {{"shortcut", "Ctrl+Shift+Return"}});
    EXPECT_EQ(button->toolTip(), with_shortcut);
    ScriptedPrompt prompt;
    // The answer is nothing but one alias, so the result must equal the original exactly, without
    // an added space or line break.
    window_->deanonymize_tab()->response_edit()->setPlainText(alias_of(kEmail));
    run();
    EXPECT_EQ(window_->deanonymize_tab()->final_output()->toPlainText(), kEmail);
    // The state is checked again after the run, since a finished run has to leave the button
    // usable for the next answer.
    EXPECT_TRUE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), with_shortcut);
    // The session is marked as saved before it is replaced, and the last check expects that no
    // message came up anywhere in the test.
    window_->controller()->mark_session_saved();
    window_->controller()->new_session();
    EXPECT_FALSE(button->isEnabled());
    EXPECT_EQ(button->toolTip(), t("msg.mapping_absent"));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(DeanonymizeTest, APlainAnswerGetsItsOriginalsBackAsPlainText) {
    anonymize_letter();
    ScriptedPrompt prompt;
    // Counted before the run so that the check below can show that turning an answer back
    // registers no new aliases.
    const qsizetype rows = window_->controller()->session().mapping_count();
    // Markup typed as text is text: it stays as typed, and the originals around it come back exactly.
    const QString answer = QStringLiteral("Gentile cliente,\nil conto %1 risulta attivo.\nUsare <b> e & nel "
                                          "modulo <table>, poi scrivere a %2 (codice %3).\n")
                               .arg(alias_of(kIban), alias_of(kEmail), alias_of(kFiscalCode));
    window_->deanonymize_tab()->response_edit()->setPlainText(answer);
    // Pins down the case under test: despite the typed tags the editor holds no formatting, so
    // this is the plain-text case. If it were rich already, the check on the output further down
    // would prove little.
    ASSERT_FALSE(ui::InputPanel::document_has_rich_content(*window_->deanonymize_tab()->response_edit()));
    run();
    EXPECT_TRUE(prompt.messages().isEmpty());
    // The same sentence with the three originals in the places of their aliases: %1 goes from the
    // IBAN's alias to the IBAN, and so on. Comparing the whole text also catches a lost line
    // break, the final one included.
    EXPECT_EQ(
        window_->deanonymize_tab()->final_output()->toPlainText(),
        QStringLiteral("Gentile cliente,\nil conto %1 risulta attivo.\nUsare <b> e & nel modulo <table>, "
                       "poi scrivere a %2 (codice %3).\n")
            .arg(kIban, kEmail, kFiscalCode));
    // The result contains "<b>" and "<table>" as characters, yet must not have been parsed as HTML
    // on the way to the output.
    EXPECT_FALSE(ui::InputPanel::document_has_rich_content(*window_->deanonymize_tab()->final_output()));
    // The run changes nothing but the result, and leaves no wait cursor behind.
    EXPECT_EQ(window_->deanonymize_tab()->response_edit()->toPlainText(), answer);
    EXPECT_EQ(window_->controller()->session().mapping_count(), rows);
    // Qt returns null here only when no override cursor is left on its stack, so a cursor set and
    // not restored would show up.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);

    // An answer without any alias comes back unchanged.
    window_->deanonymize_tab()->response_edit()->setPlainText(QStringLiteral("Nessun dato personale qui."));
    run();
    EXPECT_EQ(window_->deanonymize_tab()->final_output()->toPlainText(),
              QStringLiteral("Nessun dato personale qui."));
}

TEST_F(DeanonymizeTest, AFormattedAnswerKeepsItsListTableAndLink) {
    anonymize_letter();
    ScriptedPrompt prompt;
    const QString email_alias = alias_of(kEmail);
    // The IBAN's alias appears twice, in bold within the list and in a table cell, and the e-mail
    // alias twice as well, as link text and inside the href. Each place has to be restored, not
    // just the first hit.
    window_->deanonymize_tab()->response_edit()->setHtml(
        QStringLiteral("<h2>Riepilogo</h2><ul><li>Codice: %1</li><li>Conto: <b>%2</b></li></ul>"
                       "<table><tr><td>IBAN</td><td>%2</td></tr></table>"
                       "<p>Scrivere a <a href=\"mailto:%3\">%3</a>.</p>")
            .arg(alias_of(kFiscalCode), alias_of(kIban), email_alias));
    ASSERT_TRUE(ui::InputPanel::document_has_rich_content(*window_->deanonymize_tab()->response_edit()));
    run();
    EXPECT_TRUE(prompt.messages().isEmpty());
    const QTextDocument& result = *window_->deanonymize_tab()->final_output()->document();
    const QString plain = result.toPlainText();
    for (const QString& original : {kFiscalCode, kIban, kEmail})
        EXPECT_TRUE(plain.contains(original)) << original.toStdString() << " in " << plain.toStdString();
    // This covers the visible text only. Link targets are not part of toPlainText(), so an alias
    // left in the href would pass here and is caught by the anchor check below.
    for (const QString& alias : {alias_of(kFiscalCode), alias_of(kIban), email_alias})
        EXPECT_FALSE(plain.contains(alias)) << alias.toStdString();
    EXPECT_TRUE(has_list(result));
    // A table in a QTextDocument is a child frame of the root frame. Headings, paragraphs and
    // lists add none, so an empty list of frames means that the table was flattened.
    EXPECT_FALSE(result.rootFrame()->childFrames().isEmpty()) << "the table is gone";
    EXPECT_EQ(result.firstBlock().blockFormat().headingLevel(), 2);
    // Comparing with a list of one entry checks two things: the address in the target is the
    // original, and the link is still one piece rather than split by the replacement.
    EXPECT_EQ(anchor_targets(result), QStringList{"mailto:" + kEmail})
        << anchor_targets(result).join(", ").toStdString();
    EXPECT_TRUE(ui::InputPanel::document_has_rich_content(*window_->deanonymize_tab()->final_output()));
}

TEST_F(DeanonymizeTest, AliasesAndOriginalsHoldingMarkupCharacters) {
    anonymize_letter();
    // The two rows put the special characters on opposite sides. In the first the alias holds "&"
    // and must be found in the answer; in the second the original holds "<", "&" and quotes and
    // must be inserted as text.
    add_rows({{"ORGANIZATION", "Studio Verdi", "Rossi GmbH & Co. KG"},
              {"ORGANIZATION", "A<B & \"C\" Srl", "Delta Servizi"}});
    ScriptedPrompt prompt;
    const QString expected = QStringLiteral("Contratto tra Studio Verdi e A<B & \"C\" Srl.");
    // Plain and formatted answers give the same text; the formatted one keeps its bold.
    window_->deanonymize_tab()->response_edit()->setPlainText(
        QStringLiteral("Contratto tra Rossi GmbH & Co. KG e Delta Servizi."));
    run();
    EXPECT_EQ(window_->deanonymize_tab()->final_output()->toPlainText(), expected);
    // In HTML source the first alias is written with "&amp;", but the document then holds a plain
    // "&". The alias must be recognised there just as in the typed answer, and the result must
    // read the same.
    window_->deanonymize_tab()->response_edit()->setHtml(
        QStringLiteral("<p>Contratto tra <b>Rossi GmbH &amp; Co. KG</b> e <i>Delta Servizi</i>.</p>"));
    run();
    EXPECT_EQ(window_->deanonymize_tab()->final_output()->toPlainText(), expected);
    EXPECT_TRUE(ui::InputPanel::document_has_rich_content(*window_->deanonymize_tab()->final_output()));
    // The original with "<" is text: no element came out of it.
    EXPECT_TRUE(window_->deanonymize_tab()->final_output()->toHtml().contains(QStringLiteral("A&lt;B &amp;")))
        << window_->deanonymize_tab()->final_output()->toHtml().toStdString();
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(DeanonymizeTest, ExcludedMappingCategoryAndPermanentExclusionStayAliases) {
    anonymize_letter();
    // This person is under no exclusion and serves as the control. Because her name does come
    // back, the aliases left in the result are due to the exclusions and not to a run that did
    // nothing.
    add_rows({{"PERSON", "Giulia Verdi", "Anna Neri"}});
    ui::MappingViewer* viewer = window_->anonymize_tab()->mapping_viewer();
    // The e-mail address excluded in the viewer, the IBAN's category excluded there, the fiscal code
    // excluded for good in the preferences' store.
    int email_row = -1;
    for (int row = 0; row < row_count(*viewer); ++row)
        if (cell_text(*viewer, row, ui::MappingViewer::COL_ORIGINAL) == kEmail)
            email_row = row;
    // Stops the test here if the e-mail address has no row, so that toggle_row() is not called
    // with -1.
    ASSERT_GE(email_row, 0);
    viewer->toggle_row(email_row);
    // The set must hold exactly this one original, so the toggle neither missed the row nor
    // touched another. The check on the categories below works the same way.
    ASSERT_EQ(viewer->get_excluded_mappings(), QSet<QString>{kEmail});
    ASSERT_TRUE(viewer->category_checkboxes().contains(QStringLiteral("IBAN_CODE")));
    viewer->category_checkboxes().value(QStringLiteral("IBAN_CODE"))->click();
    ASSERT_EQ(viewer->get_excluded_categories(), QSet<QString>{QStringLiteral("IBAN_CODE")});
    // Written directly to the store while the window is already open, with no signal to it. The
    // expected result holds only if the run takes account of the value as it stands now, not as it
    // was when the window was built.
    QSettings().setValue(settings_keys::PERMANENT_EXCLUSIONS, QStringList{kFiscalCode});

    ScriptedPrompt prompt;
    const QString email = alias_of(kEmail), iban = alias_of(kIban), code = alias_of(kFiscalCode);
    const QString plain_answer = QStringLiteral("Anna Neri: %1, %2, %3").arg(email, iban, code);
    window_->deanonymize_tab()->response_edit()->setPlainText(plain_answer);
    run();
    // Of the four aliases only "Anna Neri" is turned back. The other three stay, each for a
    // different reason: the single mapping, the category and the permanent list.
    EXPECT_EQ(window_->deanonymize_tab()->final_output()->toPlainText(),
              QStringLiteral("Giulia Verdi: %1, %2, %3").arg(email, iban, code));
    window_->deanonymize_tab()->response_edit()->setHtml(
        QStringLiteral("<ul><li><b>Anna Neri</b></li><li>%1</li><li>%2</li><li>%3</li></ul>")
            .arg(email, iban, code));
    run();
    // Each list item is a block of its own, so the plain text has one line per item and no bullet
    // characters.
    EXPECT_EQ(window_->deanonymize_tab()->final_output()->toPlainText(),
              QStringLiteral("Giulia Verdi\n%1\n%2\n%3").arg(email, iban, code));
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(DeanonymizeTest, RefusalsComeInOrderAndLeaveTheResultAlone) {
    ScriptedPrompt prompt;
    // One reply is queued for each of the two warnings expected below.
    prompt.answer(QMessageBox::Ok).answer(QMessageBox::Ok);
    // No mapping yet: that is said first, even with a blank answer.
    window_->deanonymize_tab()->response_edit()->setPlainText(QStringLiteral("  \n\t "));
    // Called directly because the button is disabled without mappings and a click would not get
    // this far.
    window_->deanonymize_tab()->on_deanonymize();
    wait_for_tasks();
    anonymize_letter();
    // Gives the output a known content that the second refusal must not clear. The answer is still
    // the blank one from above, so with the mappings now in place the run gets to the next
    // refusal: spaces, a tab and a line break count as empty.
    window_->deanonymize_tab()->final_output()->setPlainText(QStringLiteral("risultato precedente"));
    window_->deanonymize_tab()->on_deanonymize();
    wait_for_tasks();
    // Fatal, since the lines below index both messages.
    ASSERT_EQ(prompt.messages().size(), 2);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.mapping_absent_title"));
    EXPECT_EQ(prompt.messages()[0].request.text, t("msg.mapping_absent"));
    EXPECT_EQ(prompt.messages()[1].request.kind, ui::MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[1].request.title, t("msg.input_empty_title"));
    EXPECT_EQ(prompt.messages()[1].request.text, t("msg.input_empty_deanonymize"));
    for (const auto& asked : prompt.messages())
        EXPECT_EQ(asked.parent, window_.get());
    EXPECT_EQ(window_->deanonymize_tab()->final_output()->toPlainText(),
              QStringLiteral("risultato precedente"));
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(DeanonymizeTest, DroppedTextReplacesTheAnswerAndDroppedFilesReadTheFirst) {
    ScriptedPrompt prompt;
    ui::DropZone* zone = window_->deanonymize_tab()->response_drop();
    // Starts from a formatted answer, so the drop has to replace the old formatting as well as the
    // old words.
    window_->deanonymize_tab()->response_edit()->setHtml(QStringLiteral("<p><b>vecchia</b> risposta</p>"));
    QMimeData text;
    // The tags are dropped as plain text and must arrive as typed characters, not as bold.
    text.setText(QStringLiteral("Risposta <b>trascinata</b>"));
    ASSERT_TRUE(drop_on(zone, text));
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->deanonymize_tab()->response_edit()->toPlainText(),
              QStringLiteral("Risposta <b>trascinata</b>"));
    EXPECT_FALSE(ui::InputPanel::document_has_rich_content(*window_->deanonymize_tab()->response_edit()));

    const QString first = file("prima.txt", QStringLiteral("Prima risposta\ncon due righe"));
    const QString second = file("seconda.md", QStringLiteral("Seconda risposta"));
    QMimeData files;
    // Two files in one drop: only the text of the first may appear, and the second is passed over
    // without a message.
    files.setUrls({QUrl::fromLocalFile(first), QUrl::fromLocalFile(second)});
    ASSERT_TRUE(drop_on(zone, files));
    // Loading files is waited for as a task, whereas the dropped text above needed only one round
    // of the event loop.
    wait_for_tasks();
    EXPECT_EQ(window_->deanonymize_tab()->response_edit()->toPlainText(),
              QStringLiteral("Prima risposta\ncon due righe"));
    EXPECT_TRUE(prompt.messages().isEmpty());

    // A file no reader takes is reported with the reader's own reason; the answer stays.
    prompt.answer(QMessageBox::Ok);
    window_->deanonymize_tab()->load_response_files({file("risposta.xyz", QStringLiteral("?"))});
    wait_for_tasks();
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.error"));
    // The reader's own message is placed inside the window's general "cannot read" text, so the
    // user sees both, including the extension ".xyz".
    EXPECT_EQ(prompt.messages()[0].request.text,
              t("msg.cannot_read", {{"error", QStringLiteral("Estensione non supportata: .xyz")}}));
    EXPECT_EQ(window_->deanonymize_tab()->response_edit()->toPlainText(),
              QStringLiteral("Prima risposta\ncon due righe"));
    // An empty list does nothing.
    window_->deanonymize_tab()->load_response_files({});
    wait_for_tasks();
    // Still the one message from the unsupported file, so the empty list produced no warning of
    // its own.
    EXPECT_EQ(prompt.messages().size(), 1);
}

TEST_F(DeanonymizeTest, TheResultIsCopiedAndSavedAsPlainTextAndHtml) {
    anonymize_letter();
    ScriptedPrompt prompt;
    window_->deanonymize_tab()->response_edit()->setHtml(
        QStringLiteral("<p>Scrivere a <b>%1</b></p>").arg(alias_of(kEmail)));
    run();
    QTextEdit* result = window_->deanonymize_tab()->final_output();
    ASSERT_EQ(result->toPlainText(), QStringLiteral("Scrivere a ") + kEmail);
    const QList<QAction*> copy = window_->deanonymize_tab()->deanon_copy_button()->menu()->actions();
    ASSERT_EQ(copy.size(), 2);
    EXPECT_EQ(shown(copy[0]), t("menu.output_plain"));
    EXPECT_EQ(shown(copy[1]), t("menu.output_html"));
    copy[0]->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), result->toPlainText());
    copy[1]->trigger();
    // The second entry puts the HTML source on the clipboard as text, which is why text() equals
    // toHtml(). The "font-weight" check below makes sure that the bold of the answer is really in
    // it.
    EXPECT_EQ(QApplication::clipboard()->text(), result->toHtml());
    EXPECT_TRUE(QApplication::clipboard()->text().contains(QStringLiteral("font-weight")));

    const QList<QAction*> save = window_->deanonymize_tab()->deanon_save_button()->menu()->actions();
    ASSERT_EQ(save.size(), 2);
    EXPECT_EQ(shown(save[0]), t("menu.save_as_file_txt"));
    const QString txt = dir_.filePath(QStringLiteral("risultato.txt"));
    const QString html = dir_.filePath(QStringLiteral("risultato.html"));
    // Both file choices are queued before the actions run and are used in order, so the .txt path
    // must come first to match save[0].
    prompt.choose({txt}).choose({html});
    save[0]->trigger();
    save[1]->trigger();
    ASSERT_EQ(prompt.files().size(), 2);
    // The request's directory field carries the suggested file name, here without a folder.
    EXPECT_EQ(prompt.files()[0].request.directory, QStringLiteral("risultato.txt"));
    EXPECT_EQ(prompt.files()[0].request.filter, QStringLiteral("File di testo (*.txt)"));
    EXPECT_EQ(prompt.files()[1].request.directory, QStringLiteral("risultato.html"));
    EXPECT_EQ(prompt.files()[1].request.filter, QStringLiteral("File HTML (*.html)"));
    // Compared as UTF-8 bytes with the editor's content, so a byte order mark or an extra line at
    // the end would fail.
    EXPECT_EQ(read_all(txt), result->toPlainText().toUtf8());
    EXPECT_EQ(read_all(html), result->toHtml().toUtf8());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(DeanonymizeTest, ANewSessionClearsTheAnswerAndTheResult) {
    anonymize_letter();
    ScriptedPrompt prompt;
    window_->deanonymize_tab()->response_edit()->setPlainText(alias_of(kIban));
    run();
    // Fatal, because an output that was empty from the start would make the checks after the new
    // session meaningless.
    ASSERT_EQ(window_->deanonymize_tab()->final_output()->toPlainText(), kIban);
    window_->controller()->mark_session_saved();
    window_->controller()->new_session();
    EXPECT_TRUE(window_->deanonymize_tab()->response_edit()->toPlainText().isEmpty());
    EXPECT_TRUE(window_->deanonymize_tab()->final_output()->toPlainText().isEmpty());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

// The window on the De-anonymize tab after a run, light and dark, for a person to look at.
TEST_F(DeanonymizeTest, GalleryOfTheTabAfterARun) {
    ScriptedPrompt prompt;
    // The gallery takes a function that builds a window, not the fixture's window_, so all the
    // steps of a run are repeated in here on a window with its own controller.
    const auto make = []() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<MainWindow>(PresidioDetector::instance(), QString());
        window->input_panel()->input_edit()->setPlainText(kLetter);
        window->anonymize_tab()->on_anonymize();
        // The mappings exist only once the anonymization has finished, so this wait must come
        // before the loop that reads them.
        wait_for_tasks();
        QString email_alias, iban_alias;
        // The aliases are looked up in this window's own session, as the answer below has to use
        // the ones registered there.
        for (const MappingTriple& row : window->controller()->session().iter_mappings()) {
            if (row.original == kEmail)
                email_alias = row.alias;
            if (row.original == kIban)
                iban_alias = row.alias;
        }
        window->deanonymize_tab()->response_edit()->setHtml(
            QStringLiteral("<h3>Risposta</h3><ul><li>Il conto <b>%1</b> è attivo.</li>"
                           "<li>Scrivere a <a href=\"mailto:%2\">%2</a>.</li></ul>")
                .arg(iban_alias, email_alias));
        window->deanonymize_tab()->on_deanonymize();
        wait_for_tasks();
        // Brings the De-anonymize page, index 1, to the front; the run itself does not depend on
        // which tab is showing.
        window->right_tabs()->setCurrentIndex(1);
        window->controller()->mark_session_saved();
        return window;
    };
    const QList<gallery::Shot> shots =
        gallery::render_both_themes(VELARION_GALLERY_DIR, "main-window-deanonymized", make, QSize(1400, 900));
    ASSERT_EQ(shots.size(), 2);
    EXPECT_TRUE(QFileInfo::exists(shots[0].path));
    EXPECT_TRUE(QFileInfo::exists(shots[1].path));
    // One point right of the centre at half height, within the 1400 by 900 picture, must differ in
    // colour. If the theme were not applied, both pictures would show the same colour there.
    EXPECT_NE(shots[0].image.pixelColor(1100, 450), shots[1].image.pixelColor(1100, 450));
    EXPECT_TRUE(prompt.messages().isEmpty());
}
