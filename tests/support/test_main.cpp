// Entry of every test executable: a private home for the user folders, the offscreen platform and the
// application names the program gives itself, so that settings and per-user data never touch the real ones.

#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/utils/paths.h"
#include "test_support.h"

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + "/velarion-test-XXXXXX");
    if (!sandbox.isValid())
        return 3;
    velarion::testing::enter_sandbox(sandbox.path());

    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Velarion");
    QCoreApplication::setApplicationName("Velarion");
    velarion::set_application_dir(velarion::testing::app_dir());
    return RUN_ALL_TESTS();
}
