// The preview window: which of the three forms it shows, read-only, its size, and that it closes and goes
// away with the window that opened it.

#include "ui/document_preview_window.h"

#include "ui_test_helpers.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontInfo>
#include <QPointer>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>

using velarion::ui::DocumentPreviewWindow;
using velarion::ui::PreviewContent;

namespace {
// The argument order is html, plain text, markdown, while the window prefers html, then markdown,
// then plain text. All three are QString, so swapped arguments still compile and only show up as a
// wrong form in the tests.
PreviewContent content(const QString& html, const QString& plain_text, const QString& markdown_text) {
    PreviewContent c;
    c.html = html;
    c.plain_text = plain_text;
    c.markdown_text = markdown_text;
    return c;
}
PreviewContent plain(const QString& text) {
    return content({}, text, {});
}
} // namespace

// Under the program's sheet: plain text takes the application's monospace font, the other forms its text
// font.
TEST(DocumentPreviewWindow, ShowsTheFirstNonEmptyForm) {
    // Has to outlive every window in the loop, because the font checks depend on the sheet's
    // rules.
    const velarion::testing::ThemeSheetGuard sheet;
    const struct {
        const char* name;
        PreviewContent content;
        // Markup is consumed in the rendered forms: "# Title\n\n*body*" reads back as
        // "Title\nbody", one newline between blocks. The plain form keeps its tags and "#" as
        // typed.
        QString expected_plain; // the document's plain text as shown
        bool mono;
    } cases[] = {
        {"html wins", content("<p><b>Bold</b> html</p>", "plain", "# md"), "Bold html", false},
        {"markdown before plain", content({}, "plain text", "# Title\n\n*body*"), "Title\nbody", false},
        {"plain verbatim", plain("<b>not bold</b> & # not a heading"), "<b>not bold</b> & # not a heading",
         true},
        {"all empty", {}, "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DocumentPreviewWindow window("Preview", c.content);
        QTextEdit* edit = window.preview_edit();
        ASSERT_NE(edit, nullptr);
        EXPECT_EQ(edit->toPlainText(), c.expected_plain);
        EXPECT_TRUE(edit->isReadOnly());
        EXPECT_EQ(edit->property("mode").toString() == "mono", c.mono);
        // Qt applies style sheet fonts when a widget is polished, normally just before it is first
        // shown. This window is never shown, so without the call the font read below could still
        // be the unstyled one.
        edit->ensurePolished();
        // QFontInfo reports the font actually matched, not the one requested, so a family that
        // cannot be loaded fails here.
        EXPECT_EQ(QFontInfo(edit->font()).family() == "JetBrains Mono", c.mono);
        EXPECT_EQ(QFontInfo(edit->font()).fixedPitch(), c.mono);
    }
}

TEST(DocumentPreviewWindow, OpensAsItsOwnWindowAtItsSize) {
    QWidget owner;
    // The owner is declared first so that the window is destroyed first and leaves its parent's
    // child list; in the reverse order the owner would delete an object on the stack.
    DocumentPreviewWindow window("Contract.pdf", plain("x"), &owner);
    EXPECT_TRUE(window.isWindow());
    EXPECT_EQ(window.windowTitle(), "Contract.pdf");
    EXPECT_EQ(window.size(), QSize(900, 700));
    EXPECT_EQ(window.findChildren<QTextEdit*>().size(), 1);
}

TEST(DocumentPreviewWindow, ClosesWithItsOwnerAndIsDestroyedWithIt) {
    auto owner = std::make_unique<QWidget>();
    owner->show();
    // Allocated on the heap because the owner deletes it. QPointer turns null when that happens,
    // so the test can observe the deletion.
    QPointer<DocumentPreviewWindow> preview =
        new DocumentPreviewWindow("Preview", plain("secret"), owner.get());
    preview->show();
    ASSERT_TRUE(preview->isVisible());

    owner->close();
    QCoreApplication::processEvents();
    // Closing only hides the preview; the object must survive until its owner is destroyed.
    ASSERT_FALSE(preview.isNull());
    EXPECT_FALSE(preview->isVisible());

    owner.reset();
    EXPECT_TRUE(preview.isNull());
}

TEST(DocumentPreviewWindow, StaysOpenWhenTheOwnerRefusesToClose) {
    class Refusing : public QWidget {
    protected:
        // An ignored close event makes QWidget::close() leave the widget open, so the preview has
        // to follow the outcome of the close, not the attempt.
        void closeEvent(QCloseEvent* event) override { event->ignore(); }
    };
    Refusing owner;
    owner.show();
    DocumentPreviewWindow preview("Preview", plain("x"), &owner);
    preview.show();
    owner.close();
    QCoreApplication::processEvents();
    EXPECT_TRUE(owner.isVisible());
    EXPECT_TRUE(preview.isVisible());
}
