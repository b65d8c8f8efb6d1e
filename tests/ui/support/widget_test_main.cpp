// Entry of every widget test executable: the same private home as the other tests, the offscreen platform
// and a QApplication (widgets need one), named as the program names itself. The style sheet is not
// installed here: tests that look at the theme install it themselves.

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "core/i18n.h"
#include "core/utils/paths.h"
#include "test_support.h"

int main(int argc, char** argv) {
    QTemporaryDir sandbox(QDir::tempPath() + "/velarion-uitest-XXXXXX");
    if (!sandbox.isValid())
        return 3;
    const QByteArray root = sandbox.path().toLocal8Bit();
    qputenv("VELARION_TEST_SANDBOX", root);
    qputenv("HOME", root);
    qputenv("XDG_CONFIG_HOME", root + "/config");
    qputenv("XDG_DATA_HOME", root + "/data");
    qputenv("XDG_CACHE_HOME", root + "/cache");
    qputenv("XDG_STATE_HOME", root + "/state");
    qputenv("XDG_RUNTIME_DIR", root + "/runtime");
    QDir().mkpath(sandbox.path() + "/runtime");
    QFile::setPermissions(sandbox.path() + "/runtime",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Velarion");
    QCoreApplication::setApplicationName("Velarion");
    velarion::set_application_dir(velarion::testing::app_dir());
    velarion::init_i18n(QStringLiteral("en"));
    return RUN_ALL_TESTS();
}
