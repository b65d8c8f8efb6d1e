// Entry of every widget test executable: the same private home as the other tests, the offscreen platform
// and a QApplication (widgets need one), named as the program names itself, with the application's own fonts
// registered as the program registers them. The style sheet is not installed here: tests that look at the
// theme install it themselves.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/detection_components.h"
#include "core/i18n.h"
#include "core/utils/paths.h"
#include "test_support.h"
#include "ui/theme/fonts.h"

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + "/velarion-uitest-XXXXXX");
    if (!sandbox.isValid())
        return 3;
    velarion::testing::enter_sandbox(sandbox.path());

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Velarion");
    QCoreApplication::setApplicationName("Velarion");
    velarion::set_application_dir(velarion::testing::app_dir());
    velarion::ui::FontRegistry fonts;
    fonts.register_folder(velarion::ui::fonts_dir());
    velarion::init_i18n(QStringLiteral("en"));
    // Windows reach the detector and the entity catalogue as the program's entry connects them.
    velarion::connect_detection_to_components();
    return RUN_ALL_TESTS();
}
