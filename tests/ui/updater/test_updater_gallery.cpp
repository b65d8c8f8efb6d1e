// Pictures of the update download dialog, light and dark, for a person to look at.
#include "core/update_check.h"
#include "gallery.h"
#include "ui/updater.h"

#include <QDir>
#include <QFileInfo>
#include <QProgressDialog>
#include <gtest/gtest.h>

using velarion::gallery::render_both_themes;

TEST(UpdaterGallery, TheDownloadDialogInBothThemes) {
    const QString dir = QStringLiteral(VELARION_GALLERY_DIR);
    QDir().mkpath(dir);
    const auto make = [](std::int64_t done, std::int64_t total) {
        return [done, total] {
            std::unique_ptr<QWidget> dialog(velarion::ui::make_update_progress_dialog(nullptr));
            auto* progress = static_cast<QProgressDialog*>(dialog.get());
            const auto [value, maximum] = velarion::updates::progress_bar_values(done, total);
            progress->setMaximum(maximum);
            if (maximum > 0)
                progress->setValue(value);
            return dialog;
        };
    };
    // Two fifths of a 5 GiB package, and a download without an announced size.
    for (const auto& [name, done, total] : {std::tuple{"updater-download", 2LL << 30, 5LL << 30},
                                            std::tuple{"updater-download-busy", 1LL << 20, 0LL}}) {
        const auto shots = render_both_themes(dir, name, make(done, total), QSize(420, 130));
        ASSERT_EQ(shots.size(), 2);
        for (const auto& shot : shots)
            EXPECT_TRUE(QFileInfo::exists(shot.path)) << shot.path.toStdString();
        EXPECT_NE(shots[0].image, shots[1].image);
    }
}
