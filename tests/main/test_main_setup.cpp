#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSettings>
#include <gtest/gtest.h>

#include "test_support.h"

// The windowed program runs until its window is closed: the test waits for the window's mark, then ends
// the program itself.
TEST(MainEntry, SetUpMarksTheStartAndReachesTheWindow) {
    const QString program = velarion::testing::app_dir() + "/velarion";
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << program.toStdString();
    // Languages chosen (none) and nothing to install: the first-run wizard is not needed, so the start goes
    // straight to the window (which then reports that no model is installed).
    {
        QSettings settings;
        settings.setValue("languages/working", QStringList{});
        settings.setValue("ocr/skipped", true);
        settings.sync();
    }
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(program, {});
    ASSERT_TRUE(process.waitForStarted(10000));
    QString err;
    QElapsedTimer clock;
    clock.start();
    while (!err.contains(QStringLiteral("Finestra principale mostrata su schermo")) &&
           clock.elapsed() < 30000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(200);
        err += QString::fromUtf8(process.readAllStandardError());
    }
    const bool still_running = process.state() == QProcess::Running;
    process.terminate();
    process.waitForFinished(10000);
    err += QString::fromUtf8(process.readAllStandardError());
    EXPECT_TRUE(still_running) << err.toStdString();
    ASSERT_TRUE(err.contains(QStringLiteral("Finestra principale mostrata su schermo"))) << err.toStdString();
    const QStringList lines = err.split(u'\n', Qt::SkipEmptyParts);
    static const QRegularExpression mark(QStringLiteral(
        R"(^INFO  velarion\.startup  \[PROFILING\] (\d+\.\d{3})s \(\+(\d+\.\d{3})s\) - Inizio esecuzione main$)"));
    ASSERT_FALSE(lines.isEmpty());
    const auto m = mark.match(lines.first());
    ASSERT_TRUE(m.hasMatch()) << lines.first().toStdString();
    EXPECT_EQ(m.captured(1), m.captured(2)); // the first mark: total and delta agree
    // The marks of a windowed start, in order.
    qsizetype at = 0;
    for (const char* step :
         {"Inizio esecuzione main", "Import SetupWizard completato", "Import download_runner completato",
          "Import theme completato", "Import i18n completato", "Lingua e configurazioni base inizializzate",
          "Avvio caricamento ML e MainWindow", "MainWindow istanziata (modelli caricati)",
          "Finestra principale mostrata su schermo"}) {
        const qsizetype found = err.indexOf(QString::fromUtf8(step), at);
        ASSERT_GE(found, 0) << step;
        at = found;
    }
}

namespace {

struct ProgramRun {
    int exit_code = -1; // -1: no normal exit (a crash or an abort)
    QString out, err;
};

// The program with `args`, in an environment without any display unless `display` names one.
ProgramRun run_without_display(const QStringList& args, const QString& display = {}) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("QT_QPA_PLATFORM");
    env.remove("WAYLAND_DISPLAY");
    env.remove("DISPLAY");
    if (!display.isEmpty())
        env.insert("DISPLAY", display);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(velarion::testing::app_dir() + "/velarion", args);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

const QString kNoDisplay =
    QStringLiteral("Velarion: le finestre hanno bisogno di un display grafico, che qui "
                   "non c'è. Senza finestre si lavora con --batch (velarion --help).");

} // namespace

TEST(MainEntry, TheUsageNeedsNoDisplay) {
    for (const char* help : {"--help", "-h"}) {
        const ProgramRun run = run_without_display({help});
        EXPECT_EQ(run.exit_code, 0) << help << run.err.toStdString();
        EXPECT_TRUE(
            run.out.startsWith("usage: velarion [FILE ...]\n       velarion --batch FILE ... --out OUT"))
            << run.out.toStdString();
    }
}

// Without a display the windows cannot open: the program says so and ends with status 1, also when a display
// is named that nothing answers on (Qt alone would abort there).
TEST(MainEntry, WindowsWithoutADisplaySaySoAndEndWithOne) {
    const ProgramRun none = run_without_display({});
    EXPECT_EQ(none.exit_code, 1) << none.err.toStdString();
    EXPECT_TRUE(none.err.contains(kNoDisplay)) << none.err.toStdString();

    int unused = 90;
    while (QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(unused)))
        ++unused;
    const ProgramRun unreachable = run_without_display({}, QStringLiteral(":%1").arg(unused));
    EXPECT_EQ(unreachable.exit_code, 1) << unreachable.err.toStdString();
    EXPECT_TRUE(unreachable.err.contains(kNoDisplay)) << unreachable.err.toStdString();
}
