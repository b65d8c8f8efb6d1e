// The document views in light and dark for a person to look at (<build>/gallery): the mapping viewer with a
// letter's session, the import preview, the preview window and the drop zone; each picture drawn under its
// own theme.

#include "core/settings_store.h"
#include "gallery.h"
#include "ui/document_preview_window.h"
#include "ui/drop_zone.h"
#include "ui/import_preview_dialog.h"
#include "ui/mapping_viewer.h"
#include "views_test_helpers.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QTableView>
#include <QVBoxLayout>
#include <gtest/gtest.h>

using velarion::gallery::Shot;

namespace {

// Fills only the markdown field and leaves the others at their defaults.
velarion::ui::PreviewContent markdown_content(const QString& text) {
    velarion::ui::PreviewContent c;
    c.markdown_text = text;
    return c;
}
// The counterpart for plain text; the gallery passes the same string through both to show the two
// kinds side by side.
velarion::ui::PreviewContent plain_content(const QString& text) {
    velarion::ui::PreviewContent c;
    c.plain_text = text;
    return c;
}

// The views sit in the main window's content area; the gallery shows them there.
std::unique_ptr<QWidget> in_content_area(QWidget* view) {
    auto area = std::make_unique<QWidget>();
    // The name under which a style sheet can address this widget.
    area->setObjectName(QStringLiteral("contentArea"));
    // Lets a plain QWidget paint the background that a style sheet gives it.
    area->setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QVBoxLayout(area.get());
    // The margin leaves a border where the area itself shows, and that is where
    // expect_both_themes() takes its pixel.
    layout->setContentsMargins(16, 16, 16, 16);
    // The area now owns the view, so the returned pointer frees both and the caller must not
    // delete the view.
    view->setParent(area.get());
    layout->addWidget(view);
    return area;
}

// The colour expected in the corner of a picture under each theme.
struct Background {
    QColor light;
    QColor dark;
};
// The default: used for the views in the content area and for the preview window. The import
// preview is compared with DIALOG instead.
const Background SURFACE{QColor("#ffffff"), QColor("#181b22")};
const Background DIALOG{QColor("#f7f8fa"), QColor("#0f1117")};

void expect_both_themes(const QList<Shot>& shots, const Background& background = SURFACE) {
    // Fatal because the checks below index both pictures. It ends this helper only, so a test with
    // several pictures still checks the rest.
    ASSERT_EQ(shots.size(), 2);
    EXPECT_EQ(shots[0].theme, "light");
    EXPECT_EQ(shots[1].theme, "dark");
    for (const Shot& shot : shots) {
        EXPECT_TRUE(QFileInfo(shot.path).isFile()) << shot.path.toStdString();
        EXPECT_FALSE(shot.image.isNull());
    }
    // Equal pictures would mean that the theme change did not reach the widget.
    EXPECT_NE(shots[0].image, shots[1].image);
    // The window's own background, from the theme.
    EXPECT_EQ(shots[0].image.pixelColor(1, 1), background.light) << shots[0].name.toStdString();
    EXPECT_EQ(shots[1].image.pixelColor(1, 1), background.dark) << shots[1].name.toStdString();
}

} // namespace

TEST(ViewsGallery, MappingViewerWithALettersSession) {
    {
        auto settings = velarion::app_settings();
        // Stored before the viewer is filled, because refresh() takes the checked rows from this
        // list.
        settings->setValue(velarion::settings_keys::PERMANENT_EXCLUSIONS, QStringList{"Milano"});
        settings->sync();
    }
    velarion::Session session = velarion::testing::session_of(velarion::testing::letter_rows(), "5E1F0A2B");
    const auto shots = velarion::gallery::render_both_themes(
        VELARION_GALLERY_DIR, "mapping_viewer",
        [&session]() -> std::unique_ptr<QWidget> {
            // Created without an owner; in_content_area() hands it to the area, and the plain
            // pointer stays good for the setup below as long as the area lives.
            auto* viewer = new velarion::ui::MappingViewer();
            auto area = in_content_area(viewer);
            viewer->refresh(session);
            // Together with the stored "Milano", this and the next line put three kinds of
            // exclusion in one picture: permanent, by category and by single row. They come after
            // refresh(), which fills in the rows and categories.
            viewer->category_checkboxes().value("IBAN_CODE")->setChecked(true);
            velarion::testing::set_row_checked(*viewer, 1, true);
            viewer->table()->selectRow(2);
            viewer->table()->resizeColumnToContents(velarion::ui::MappingViewer::COL_TYPE);
            return area;
        },
        QSize(960, 620));
    // Removed once the pictures are made, so the word does not reach other tests through the
    // store.
    velarion::app_settings()->remove(velarion::settings_keys::PERMANENT_EXCLUSIONS);
    expect_both_themes(shots);
}

TEST(ViewsGallery, ImportPreviewPreviewWindowAndDropZone) {
    velarion::ImportDiff diff;
    const auto rows = velarion::testing::letter_rows();
    // The ends are exclusive: rows 0 to 6 are new, 7 to 9 duplicates, and from 10 on conflicts.
    // The letter therefore needs at least ten rows, and more than ten to show a conflict.
    diff.new_.assign(rows.begin(), rows.begin() + 7);
    diff.duplicates.assign(rows.begin() + 7, rows.begin() + 10);
    diff.conflicts.assign(rows.begin() + 10, rows.end());
    expect_both_themes(velarion::gallery::render_both_themes(
                           VELARION_GALLERY_DIR, "import_preview",
                           [&diff]() -> std::unique_ptr<QWidget> {
                               return std::make_unique<velarion::ui::ImportPreviewDialog>(diff);
                           }),
                       DIALOG);

    expect_both_themes(velarion::gallery::render_both_themes(
                           VELARION_GALLERY_DIR, "import_preview_conflicts_only",
                           [&diff]() -> std::unique_ptr<QWidget> {
                               // The new and duplicate groups stay empty, which shows how the
                               // dialog looks when the file brings only conflicts.
                               velarion::ImportDiff only;
                               only.conflicts = diff.conflicts;
                               return std::make_unique<velarion::ui::ImportPreviewDialog>(only);
                           }),
                       DIALOG);

    // Has a heading, bold, italics and a list, so the markdown picture shows each of them
    // formatted. The plain window gets the same characters as ordinary text.
    const QString markdown = "# Contratto di locazione\n\n"
                             "Tra **Luca Bianchi**, nato a Torino, e la società *Studio Neri S.r.l.*, "
                             "con sede in Corso Italia 7.\n\n"
                             "- IBAN: IT02L1234512345123456789012\n- Telefono: +39 347 765 4321\n\n"
                             "Firmato a Genova.";
    expect_both_themes(velarion::gallery::render_both_themes(
        VELARION_GALLERY_DIR, "preview_window_markdown",
        [&markdown]() -> std::unique_ptr<QWidget> {
            return std::make_unique<velarion::ui::DocumentPreviewWindow>("Contratto.docx",
                                                                         markdown_content(markdown));
        },
        QSize(700, 420)));
    expect_both_themes(velarion::gallery::render_both_themes(
        VELARION_GALLERY_DIR, "preview_window_plain",
        [&markdown]() -> std::unique_ptr<QWidget> {
            return std::make_unique<velarion::ui::DocumentPreviewWindow>("note.txt", plain_content(markdown));
        },
        QSize(700, 420)));

    // Wrapped in the content area like the mapping viewer, so the corner pixel is the area's
    // background and not the drop zone's own.
    expect_both_themes(velarion::gallery::render_both_themes(
        VELARION_GALLERY_DIR, "drop_zone",
        [] { return in_content_area(new velarion::ui::DropZone("Drop PDF, DOCX, TXT or images here")); },
        QSize(520, 160)));
}
