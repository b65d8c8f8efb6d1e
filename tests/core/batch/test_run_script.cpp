// scripts/run.sh in a stand-in checkout: the dependency installer, cmake and the program are small scripts
// made here, so the test sees where the program runs and with which arguments, without building anything.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

void put_script(const QString& path, const QByteArray& body) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n" + body);
    file.close();
    ASSERT_TRUE(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

} // namespace

TEST(RunScript, ArgumentsAreResolvedAgainstTheCallersFolder) {
    QTemporaryDir root;
    // Blanks in both folders: the script must quote what it passes on.
    const QString checkout = root.filePath("check out");
    const QString caller = root.filePath("work dir");
    ASSERT_TRUE(QDir().mkpath(caller));
    ASSERT_TRUE(QDir().mkpath(checkout + "/scripts"));
    ASSERT_TRUE(
        QFile::copy(QStringLiteral(VELARION_SOURCE_DIR "/scripts/run.sh"), checkout + "/scripts/run.sh"));
    put_script(checkout + "/scripts/install-deps.sh", "exit 0\n");
    const QString cmake_log = root.filePath("cmake.log");
    put_script(root.filePath("bin/cmake"),
               "printf '%s|' \"$@\" >> '" + cmake_log.toUtf8() + "'\necho >> '" + cmake_log.toUtf8() + "'\n");
    // The program reports its working folder, then each argument, and makes the output folder it is given.
    put_script(checkout + "/build/bin/velarion",
               "pwd\nfor a in \"$@\"; do echo \"<$a>\"; done\nmkdir -p \"$4\"\n"
               "test -e \"$2\" && echo found || echo missing\n");
    QFile letter(caller + "/lettera.txt");
    ASSERT_TRUE(letter.open(QIODevice::WriteOnly));
    letter.write("Mario Rossi");
    letter.close();

    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PATH", root.filePath("bin") + ":" + env.value("PATH"));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(caller);
    process.start("bash", {checkout + "/scripts/run.sh", "--batch", "lettera.txt", "--out", "anon"});
    ASSERT_TRUE(process.waitForFinished(60000));
    ASSERT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    const QStringList lines =
        QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    EXPECT_EQ(lines, (QStringList{caller, "<--batch>", "<lettera.txt>", "<--out>", "<anon>", "found"}));
    EXPECT_TRUE(QFileInfo(caller + "/anon").isDir());
    EXPECT_FALSE(QFileInfo::exists(checkout + "/anon"));

    // The build still configures and builds the checkout it belongs to.
    QFile log(cmake_log);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QStringList calls = QString::fromUtf8(log.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_TRUE(calls[0].startsWith("-S|" + checkout + "|-B|" + checkout + "/build|"))
        << calls[0].toStdString();
    EXPECT_TRUE(calls[1].startsWith("--build|" + checkout + "/build|")) << calls[1].toStdString();
}
