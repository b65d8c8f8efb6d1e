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
    // Model downloads by identifier go to the model hub; no test may reach the real one.
    if (qEnvironmentVariableIsEmpty("HF_ENDPOINT"))
        qputenv("HF_ENDPOINT", "http://127.0.0.1:9");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    ::testing::InitGoogleTest(&argc, argv);
    QGuiApplication app(argc, argv);
    QCoreApplication::setOrganizationName("Velarion");
    QCoreApplication::setApplicationName("Velarion");
    velarion::set_application_dir(velarion::testing::app_dir());
    return RUN_ALL_TESTS();
}
