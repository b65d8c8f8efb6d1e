/*
 * Prepares the Italian model, the settings and the folders that a batch test needs, then runs the
 * real executable as a child process and collects its exit code and both output streams.
 * BatchFolders::SetUp does the preparation before each test body; the body writes its inputs and
 * calls run_velarion. The model and the settings have to be on disk before that call, because the
 * child reads them from there.
 */
#include "batch_e2e_support.h"

#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

namespace velarion::batch_test {

void write_text(const QString& path, const QString& text) {
    QFile f(path);
    // A failed assertion returns from this helper only; the calling test goes on, marked as
    // failed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(text.toUtf8());
}

void install_italian_model() {
    const QString models =
        QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/models/it_core_news_lg";
    // The config file marks a finished copy, so later tests in the same user folder skip the
    // copying.
    if (!QFileInfo::exists(models + "/it_core_news_lg-3.7.0/config.cfg")) {
        ASSERT_TRUE(velarion::testing::copy_tree(velarion::testing::fixture_pipeline("it_test_ner_lg"),
                                                 models + "/it_core_news_lg-3.7.0"));
    }
    QSettings settings;
    settings.setValue("languages/working", QStringList{"it"});
    // Writes the setting out now, so that a child started next can read it.
    settings.sync();
}

QProcessEnvironment batch_environment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("DISPLAY");
    env.remove("WAYLAND_DISPLAY");
    return env;
}

ProcessRun run_velarion(const QStringList& args, const QString& cwd) {
    QProcess process;
    process.setProcessEnvironment(batch_environment());
    if (!cwd.isEmpty())
        process.setWorkingDirectory(cwd);
    process.start(velarion::testing::app_dir() + "/velarion", args);
    // False on a timeout after two minutes and also when the program could not be started; both
    // give exit code -1 and empty texts.
    if (!process.waitForFinished(120000))
        return {};
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

void BatchFolders::SetUp() {
    VELARION_REQUIRE_FIXTURES();
    install_italian_model();
    in_ = dir_.path() + "/in";
    out_ = dir_.path() + "/out";
    QDir().mkpath(in_);
}

} // namespace velarion::batch_test
