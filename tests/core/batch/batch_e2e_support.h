#pragma once
// Shared by the tests that run the real executable in batch mode.

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace velarion::batch_test {

// Writes the text as UTF-8 (fails the current test when the file cannot be made).
void write_text(const QString& path, const QString& text);

// The Italian fixture pipeline as the installed "it_core_news_lg", and Italian as the working language, in
// this test process's private user folders (which the child process inherits).
void install_italian_model();

struct ProcessRun {
    int exit_code = -1; // -1 when the process did not end normally
    QString out;
    QString err;
};

// The environment of a batch run: the test's own, without any display.
QProcessEnvironment batch_environment();

// Runs the executable with `args` (in `cwd` when given) and waits for it.
ProcessRun run_velarion(const QStringList& args, const QString& cwd = {});

// A batch run's folders: the fixture model installed, an input folder "in" (made) and an output folder
// "out" (left for the run to make) in a private temporary folder.
class BatchFolders : public ::testing::Test {
protected:
    void SetUp() override;
    QTemporaryDir dir_;
    QString in_, out_;
};

} // namespace velarion::batch_test
