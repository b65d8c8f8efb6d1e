// The main window without a mouse and on small screens, over the real detector (the Italian fixture
// pipeline): the whole road by keyboard (Tab in a sensible order and out of the editors, access keys,
// shortcuts named in the tooltips), nothing cut off at 1024x700 or on a 1400x900 screen scaled by two, the
// mapping table's first rows, and commands that cannot run looking so.

#include "core/i18n.h"
#include "main_window_fixture.h"
#include "scripted_prompt.h"
#include "ui/components/status_footer.h"
#include "ui/mapping_viewer.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>
#include <QTextEdit>
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>

using namespace velarion;
using namespace velarion::testing;

namespace {

class MainWindowKeyboardTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        window_->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    // Presses `key` where the focus is, as the keyboard would.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window_.get();
        QTest::keyClick(target, static_cast<Qt::Key>(key), modifiers);
        QApplication::processEvents();
    }
    // Waits for the work a key started; the busy indicator it showed has closed, and the window is active
    // again, as the window manager makes it once a dialog of it is gone.
    void settle() const {
        wait_for_tasks();
        window_->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    }
    // The widgets Tab reaches from `start`, in order, once round the window.
    QList<QWidget*> tab_road(QWidget* start) const {
        start->setFocus(Qt::TabFocusReason);
        QList<QWidget*> road{start};
        for (int i = 0; i < 200; ++i) {
            press(Qt::Key_Tab);
            QWidget* now = QApplication::focusWidget();
            if (now == nullptr || now == start)
                break;
            road << now;
        }
        return road;
    }
};

// Whether `road` holds the widgets of `expected` in that order (others may come between them).
::testing::AssertionResult in_order(const QList<QWidget*>& road, std::initializer_list<QWidget*> expected) {
    qsizetype at = 0;
    for (QWidget* widget : expected) {
        const qsizetype found = road.indexOf(widget, at);
        if (found < 0)
            return ::testing::AssertionFailure()
                   << "not reached after the ones before it: " << widget->objectName().toStdString() << " "
                   << widget->metaObject()->className();
        at = found + 1;
    }
    return ::testing::AssertionSuccess();
}

// The letter of an entry's access key (lower case), or a null character.
QChar access_key(const QString& text) {
    for (qsizetype i = 0; i + 1 < text.size(); ++i)
        if (text.at(i) == u'&') {
            if (text.at(i + 1) != u'&')
                return text.at(i + 1).toLower();
            ++i;
        }
    return {};
}

double distance(const QColor& a, const QColor& b) {
    return std::hypot(a.red() - b.red(), a.green() - b.green(), a.blue() - b.blue());
}
// The colour of the text in `image` drawn over `background`: the pixel farthest from it.
QColor text_ink(const QImage& image, const QColor& background) {
    QColor best = background;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (const QColor c = image.pixelColor(x, y); distance(c, background) > distance(best, background))
                best = c;
    return best;
}

// Whether `widget` shows whole: as wide as it asks to be and not clipped by what holds it.
::testing::AssertionResult shows_whole(const QWidget* widget) {
    if (!widget->isVisible())
        return ::testing::AssertionFailure() << widget->objectName().toStdString() << " is hidden";
    if (widget->width() < widget->sizeHint().width())
        return ::testing::AssertionFailure() << widget->objectName().toStdString() << " is "
                                             << widget->width() << " wide of " << widget->sizeHint().width();
    if (widget->visibleRegion().boundingRect() != widget->rect())
        return ::testing::AssertionFailure() << widget->objectName().toStdString() << " is cut off";
    return ::testing::AssertionSuccess();
}

} // namespace

TEST_F(MainWindowKeyboardTest, TheWholeRoadRunsFromTheKeyboard) {
    ScriptedPrompt prompt;
    ui::InputPanel& input = *window_->input_panel();
    ui::AnonymizeTab& anonymize = *window_->anonymize_tab();
    ui::DeanonymizeTab& deanonymize = *window_->deanonymize_tab();

    // Load with Ctrl+O, then anonymize with the shortcut the button's tooltip names.
    prompt.choose({file(QStringLiteral("lettera.txt"), kLetter)});
    input.input_edit()->setFocus();
    press(Qt::Key_O, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(window_->controller()->loaded_document().has_value());
    const QKeySequence run = ui::AnonymizeTab::anonymize_shortcuts().first();
    EXPECT_TRUE(anonymize.anonymize_button()->toolTip().contains(run.toString(QKeySequence::NativeText)))
        << anonymize.anonymize_button()->toolTip().toStdString();
    press(Qt::Key_Return, Qt::ControlModifier);
    settle();
    ASSERT_TRUE(window_->controller()->anonymized_document().has_value());
    EXPECT_FALSE(anonymize.anon_output()->toPlainText().contains(kIban));

    // Tab goes round the input panel and the Anonymize tab in reading order, through every command.
    const QList<QWidget*> road = tab_road(input.input_mode_button());
    EXPECT_TRUE(in_order(
        road,
        {input.input_mode_button(), input.force_plain_checkbox(), input.large_preview_button(),
         input.input_edit(), window_->right_tabs()->tabBar(), anonymize.anonymize_button(),
         anonymize.ner_language_button(), anonymize.output_actions()->copy_button(),
         anonymize.output_actions()->save_button(), anonymize.anon_output(),
         anonymize.apply_variations_button(), anonymize.mapping_viewer()->forced_input(),
         anonymize.mapping_viewer()->table(), anonymize.mapping_viewer()->exclude_selected_permanent_btn(),
         anonymize.mapping_viewer()->add_custom_permanent_btn(), anonymize.mapping_viewer()->export_button(),
         anonymize.mapping_viewer()->import_button()}));

    // The tab bar takes the arrow keys: the De-anonymize tab, whose answer is typed and run by shortcut.
    window_->right_tabs()->tabBar()->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Right);
    ASSERT_EQ(window_->right_tabs()->currentWidget(), &deanonymize);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), deanonymize.response_edit());
    const QString answer = QStringLiteral("Il conto ") + alias_of(kIban) + QStringLiteral(" va chiuso.");
    QTest::keyClicks(deanonymize.response_edit(), answer);
    const QKeySequence back = ui::DeanonymizeTab::deanonymize_shortcuts().first();
    EXPECT_TRUE(deanonymize.deanonymize_button()->toolTip().contains(back.toString(QKeySequence::NativeText)))
        << deanonymize.deanonymize_button()->toolTip().toStdString();
    press(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
    settle();
    EXPECT_EQ(deanonymize.final_output()->toPlainText(),
              QStringLiteral("Il conto ") + kIban + QStringLiteral(" va chiuso."));
    const QList<QWidget*> answer_road = tab_road(deanonymize.response_edit());
    EXPECT_TRUE(in_order(answer_road, {deanonymize.response_edit(), deanonymize.deanon_mapping_table(),
                                       deanonymize.deanonymize_button(), deanonymize.deanon_copy_button(),
                                       deanonymize.deanon_save_button(), deanonymize.final_output()}));
    EXPECT_TRUE(prompt.messages().isEmpty()) << prompt.messages()[0].request.text.toStdString();
}

TEST_F(MainWindowKeyboardTest, TabLeavesTheEditorsWithoutWritingIntoThem) {
    QTextEdit* input = window_->input_panel()->input_edit();
    QTextEdit* response = window_->deanonymize_tab()->response_edit();
    const struct {
        QTextEdit* editor;
        Qt::KeyboardModifiers modifiers;
    } cases[] = {
        {input, Qt::NoModifier},    {input, Qt::ShiftModifier},    {input, Qt::ControlModifier},
        {response, Qt::NoModifier}, {response, Qt::ShiftModifier}, {response, Qt::ControlModifier},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.editor->objectName().toStdString() + " " + std::to_string(c.modifiers.toInt()));
        window_->right_tabs()->setCurrentWidget(
            c.editor == input ? static_cast<QWidget*>(window_->anonymize_tab()) : window_->deanonymize_tab());
        c.editor->setPlainText(QStringLiteral("Mario Rossi"));
        c.editor->setFocus();
        ASSERT_EQ(QApplication::focusWidget(), c.editor);
        press(Qt::Key_Tab, c.modifiers);
        EXPECT_EQ(c.editor->toPlainText(), QStringLiteral("Mario Rossi"));
        if (c.modifiers != Qt::ControlModifier) { // Ctrl+Tab turns the page of the tabs instead
            EXPECT_NE(QApplication::focusWidget(), c.editor);
        }
    }
}

TEST_F(MainWindowKeyboardTest, EveryMenuEntryHasItsOwnAccessKey) {
    anonymize_text(kLetter);
    ui::OutputActions& actions = *window_->anonymize_tab()->output_actions();
    QList<std::pair<QString, QList<QAction*>>> menus{
        {QStringLiteral("menu bar"), window_->menuBar()->actions()}};
    for (QAction* entry : window_->menuBar()->actions())
        menus.append({shown(entry), entry->menu()->actions()});
    menus.append({QStringLiteral("input mode"), window_->input_panel()->input_mode_menu()->actions()});
    menus.append({QStringLiteral("NER language"), window_->anonymize_tab()->ner_language_menu()->actions()});
    menus.append({QStringLiteral("copy"), actions.copy_menu()->actions()});
    menus.append({QStringLiteral("save"), actions.save_menu()->actions()});
    menus.append({QStringLiteral("save PDF"), actions.save_pdf_submenu()->actions()});
    for (const auto& [name, entries] : menus) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(entries.isEmpty());
        QSet<QChar> keys;
        for (const QAction* entry : entries) {
            if (entry->isSeparator())
                continue;
            const QChar key = access_key(entry->text());
            EXPECT_FALSE(key.isNull()) << entry->text().toStdString();
            EXPECT_FALSE(keys.contains(key)) << entry->text().toStdString();
            keys.insert(key);
        }
    }
    // The menu bar opens with Alt and the key.
    for (QAction* entry : window_->menuBar()->actions())
        EXPECT_TRUE(QKeySequence::mnemonic(entry->text()).count() == 1) << entry->text().toStdString();
}

// At 1024x700, and on a 1400x900 screen scaled by two (700x450 left for the window), every command of the
// input panel and the Anonymize tab and the status line show whole, the category boxes wrap within the
// viewer, and the window keeps the size it is given.
TEST_F(MainWindowKeyboardTest, NothingIsCutOffOnSmallOrScaledScreens) {
    ScriptedPrompt prompt;
    anonymize_text(kLetter + QStringLiteral("Telefono 333 123 4567, sito https://example.com/contatti.\n"));
    ui::InputPanel& input = *window_->input_panel();
    ui::AnonymizeTab& anonymize = *window_->anonymize_tab();
    const QList<const QWidget*> commands{input.input_mode_button(),
                                         input.force_plain_checkbox(),
                                         input.large_preview_button(),
                                         anonymize.anonymize_button(),
                                         anonymize.ner_language_button(),
                                         anonymize.output_actions()->copy_button(),
                                         anonymize.output_actions()->save_button(),
                                         window_->status_footer()};
    ASSERT_GE(anonymize.mapping_viewer()->category_checkboxes().size(), 3);
    for (const QSize size : {QSize(1024, 700), QSize(700, 450)}) {
        SCOPED_TRACE(std::to_string(size.width()) + "x" + std::to_string(size.height()));
        window_->resize(size);
        QApplication::processEvents();
        EXPECT_EQ(window_->size(), size);
        for (const QWidget* command : commands)
            EXPECT_TRUE(shows_whole(command));
        const QWidget* row =
            anonymize.mapping_viewer()->findChild<QWidget*>(QStringLiteral("categoryFilters"));
        ASSERT_NE(row, nullptr);
        EXPECT_LE(row->width(), anonymize.mapping_viewer()->width());
        for (const QCheckBox* box : anonymize.mapping_viewer()->category_checkboxes()) {
            EXPECT_GE(box->width(), box->sizeHint().width()) << box->text().toStdString();
            const QRect in_row(box->mapTo(row, QPoint(0, 0)), box->size());
            EXPECT_TRUE(row->rect().contains(in_row)) << box->text().toStdString();
        }
        // What does not fit in height scrolls: the mapping views are reachable.
        EXPECT_TRUE(anonymize.mapping_views_scroll()->isVisible());
    }
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(MainWindowKeyboardTest, TheWindowOpensWithinItsScreenAndTheMappingTableShowsSixRows) {
    // The test screen is smaller than the starting size: the window is made to fit it, frame included.
    const QRect available = window_->screen()->availableGeometry();
    EXPECT_LE(window_->width(), available.width());
    EXPECT_LE(window_->height(), available.height());
    EXPECT_LE(window_->frameGeometry().width(), available.width());

    // Run in a low window, then made as large as the starting size: the table shows its first six rows.
    ScriptedPrompt prompt;
    window_->resize(1000, 500);
    QApplication::processEvents();
    anonymize_text(kLetter);
    QApplication::processEvents();
    window_->resize(1400, 900);
    QApplication::processEvents();
    const QTableView* table = window_->anonymize_tab()->mapping_viewer()->table();
    ASSERT_TRUE(table->isVisible());
    const QRect shown = table->visibleRegion().boundingRect();
    EXPECT_GE(shown.height(),
              table->horizontalHeader()->height() + 6 * table->verticalHeader()->defaultSectionSize());
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(MainWindowKeyboardTest, CommandsThatCannotRunAreDisabledAndLookIt) {
    ScriptedPrompt prompt;
    ui::OutputActions& actions = *window_->anonymize_tab()->output_actions();
    ui::DeanonymizeTab& deanonymize = *window_->deanonymize_tab();
    // Nothing to copy or save yet.
    for (const QPushButton* button : {actions.copy_button(), actions.save_button(),
                                      deanonymize.deanon_copy_button(), deanonymize.deanon_save_button()})
        EXPECT_FALSE(button->isEnabled()) << button->objectName().toStdString();

    // A text source: Copy and Save, but not as Word or PDF.
    window_->input_panel()->load_files({file(QStringLiteral("nota.txt"), kLetter)});
    wait_for_tasks();
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
    EXPECT_TRUE(actions.copy_button()->isEnabled());
    EXPECT_TRUE(actions.save_button()->isEnabled());
    EXPECT_FALSE(actions.save_docx_action()->isEnabled());
    EXPECT_FALSE(actions.save_pdf_submenu()->menuAction()->isEnabled());
    QAction* as_text = nullptr;
    for (QAction* entry : actions.save_menu()->actions())
        if (entry->isEnabled() && !entry->isSeparator() && !entry->menu())
            as_text = entry;
    ASSERT_NE(as_text, nullptr);

    // A disabled entry's text is fainter than an enabled one's, in both themes; so is a disabled button's.
    for (const char* theme : {"light", "dark"}) {
        SCOPED_TRACE(theme);
        ThemeSheetGuard sheet(QString::fromLatin1(theme));
        QMenu* menu = actions.save_menu();
        menu->ensurePolished();
        menu->adjustSize();
        const QImage picture = menu->grab().toImage();
        const qreal ratio = picture.devicePixelRatio();
        const auto ink = [&](QAction* entry) {
            const QRect row = menu->actionGeometry(entry);
            const QImage cut = picture.copy(QRect(row.topLeft() * ratio, row.size() * ratio));
            const QColor background = cut.pixelColor(2, cut.height() / 2);
            return distance(text_ink(cut, background), background);
        };
        EXPECT_LT(ink(actions.save_docx_action()), 0.8 * ink(as_text));

        QPushButton enabled(QStringLiteral("Salva"));
        QPushButton disabled(QStringLiteral("Salva"));
        disabled.setEnabled(false);
        const auto button_ink = [](QPushButton& button) {
            button.ensurePolished();
            button.resize(button.sizeHint());
            const QImage cut = button.grab().toImage();
            const QColor background = cut.pixelColor(cut.width() / 2, 3);
            return distance(text_ink(cut, background), background);
        };
        EXPECT_LT(button_ink(disabled), 0.8 * button_ink(enabled));
    }
    EXPECT_TRUE(prompt.messages().isEmpty());
}
