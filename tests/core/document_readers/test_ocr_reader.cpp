/*
 * Checks the OCR reader from finding an engine and its language data, through running it on an
 * image, to cleaning up after success, failure, timeout or a signal. In most tests a shell script
 * stands in for the engine and records how it was called, so exact output, exit status and hangs
 * can be staged; the last test needs a real engine. Engine lookup depends on settings, environment
 * variables and folders, which the fixtures redirect into a test folder. The current engine
 * command, the time limit and Qt's allocation limit are process-wide, so tests that change a limit
 * put it back. The ink checks use only images drawn in memory.
 */
#include "core/document_readers/ocr_reader.h"

#include "core/document_readers/txt_reader.h"
#include "core/language_manager.h"
#include "core/ocr_components_manager.h"
#include "core/utils/paths.h"
#include "core/utils/termination_cleanup.h"
#include "test_support.h"

#include "ocr_test_support.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QPen>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QThread>

#include <csignal>
#include <optional>
#include <thread>

namespace {

using namespace velarion;
using readers_test::ScopedEnv;
using readers_test::ScopedSetting;
using readers_test::write_bytes;
using readers_test::write_script;
namespace internal = velarion::ocr_reader_internal;

// Fixture for the tests with scripted engines. It swaps PATH for a folder of its own and moves the
// application folder into the test folder, so lookups find only what a test has placed there.
class OcrEngine : public readers_test::OcrFixture {
protected:
    void SetUp() override {
        OcrFixture::SetUp();
        // PATH is replaced, not extended: an engine installed on the machine would otherwise be
        // found and break the tests that expect an empty result.
        path_env_ = std::make_unique<ScopedEnv>("PATH", QFile::encodeName(path(QStringLiteral("bin"))));
        QDir().mkpath(path(QStringLiteral("bin")));
        // The app folder is only named here; tests that need a bundled engine or data folder
        // create it beneath.
        set_application_dir(path(QStringLiteral("app")));
    }
    void TearDown() override {
        // The application folder is process-wide state, so it must go back to the real one before
        // tests of other fixtures run.
        set_application_dir(velarion::testing::app_dir());
        OcrFixture::TearDown();
    }

    // Writes a script that does nothing but succeed, which is enough for lookup tests because they
    // never need its output. Folders in the name, such as app/tesseract, are created by the caller
    // beforehand.
    QString executable(const QString& name) {
        const QString p = path(name);
        write_script(p, QStringLiteral("exit 0"));
        return p;
    }

    // Held by pointer because the value depends on path(), which is used only after the base SetUp
    // has run; it lives until the fixture object is destroyed.
    std::unique_ptr<ScopedEnv> path_env_;
};

// Candidates are added from weakest to strongest and none is taken away, so each expectation shows
// that the new one beats all those before it. The resulting order is setting, per-user engine,
// engine beside the program, TESSERACT_CMD, then PATH.
TEST_F(OcrEngine, EngineResolutionTakesTheFirstExecutableInOrder) {
    EXPECT_EQ(resolve_tesseract_cmd(), QString());

    const QString system = executable(QStringLiteral("bin/tesseract"));
    EXPECT_EQ(resolve_tesseract_cmd(), system);

    const QString from_env = executable(QStringLiteral("env-tesseract"));
    // Stays set to the end of the test, so the three stronger candidates below are shown to win
    // over it.
    ScopedEnv env("TESSERACT_CMD", QFile::encodeName(from_env));
    EXPECT_EQ(resolve_tesseract_cmd(), from_env);

    QDir().mkpath(path(QStringLiteral("app/tesseract")));
    const QString bundled = executable(QStringLiteral("app/tesseract/tesseract"));
    EXPECT_EQ(resolve_tesseract_cmd(), bundled);

    const QString per_user = user_tesseract_exe();
    write_script(per_user, QStringLiteral("exit 0"));
    EXPECT_EQ(resolve_tesseract_cmd(), per_user);

    const QString chosen = executable(QStringLiteral("chosen"));
    ScopedSetting setting(settings_keys::TESSERACT_CMD, chosen);
    EXPECT_EQ(resolve_tesseract_cmd(), chosen);
}

TEST_F(OcrEngine, OnlyAnExecutableRegularFileIsAnEngine) {
    const QString fallback = executable(QStringLiteral("bin/tesseract"));
    const QString plain_file = path(QStringLiteral("not-executable"));
    // A script header alone does not make an engine: the file is written without the execute
    // permission that write_script gives.
    write_bytes(plain_file, "#!/bin/sh\n");
    const QString folder = path(QStringLiteral("a-folder"));
    QDir().mkpath(folder);
    // Each bad path goes into both the setting and the variable, so the lookup has to pass over it
    // twice before it reaches the engine in PATH.
    for (const QString& configured : {plain_file, folder, path(QStringLiteral("missing"))}) {
        ScopedSetting setting(settings_keys::TESSERACT_CMD, configured);
        ScopedEnv env("TESSERACT_CMD", QFile::encodeName(configured));
        EXPECT_EQ(resolve_tesseract_cmd(), fallback) << configured.toStdString();
    }
    // A bare program name in TESSERACT_CMD names no file here.
    ScopedEnv env("TESSERACT_CMD", QByteArray("tesseract"));
    // With the PATH engine gone, the bare name is the only candidate left, so an empty result
    // shows that it was not accepted as a path.
    QFile::remove(fallback);
    EXPECT_EQ(resolve_tesseract_cmd(), QString());
    EXPECT_FALSE(is_tesseract_available());
}

// As with the engine, sources are added from weakest to strongest: TESSDATA_PREFIX, the folder
// beside the program, the per-user folder, then the setting.
TEST_F(OcrEngine, DataFolderResolutionInOrder) {
    // Empty even on a machine that has the Debian data folder, because that one is considered only
    // once an engine is found in PATH, and there is none here.
    EXPECT_EQ(resolve_tessdata_dir(), QString());

    const QString from_env = data_folder(QStringLiteral("env-data"), {});
    ScopedEnv env("TESSDATA_PREFIX", QFile::encodeName(from_env));
    EXPECT_EQ(resolve_tessdata_dir(), from_env);

    // The folder beside the program counts even when empty.
    const QString bundled = data_folder(QStringLiteral("app/tesseract/tessdata"), {});
    EXPECT_EQ(resolve_tessdata_dir(), bundled);

    // The per-user folder counts only when it holds a language file.
    EXPECT_EQ(resolve_tessdata_dir(), bundled);
    // An empty file is enough: the name ending in .traineddata decides, not the content.
    write_bytes(user_tessdata_dir() + QStringLiteral("/ita.traineddata"), QByteArray());
    EXPECT_EQ(resolve_tessdata_dir(), user_tessdata_dir());

    // A configured folder counts even when empty; a configured missing folder does not.
    const QString chosen = data_folder(QStringLiteral("chosen-data"), {});
    {
        // Kept in its own block so that this setting is gone before the next one points the same
        // key at a missing folder.
        ScopedSetting setting(settings_keys::TESSDATA_DIR, chosen);
        EXPECT_EQ(resolve_tessdata_dir(), chosen);
    }
    // The missing folder is skipped, and the next source in order is the per-user folder, which
    // still holds the ita file.
    ScopedSetting missing(settings_keys::TESSDATA_DIR, path(QStringLiteral("nowhere")));
    EXPECT_EQ(resolve_tessdata_dir(), user_tessdata_dir());
}

TEST_F(OcrEngine, SystemDataFolderIsTheSystemEnginesOrDebians) {
    const QString engine = executable(QStringLiteral("bin/tesseract"));
    const QString beside = data_folder(QStringLiteral("bin/tessdata"), {});
    EXPECT_EQ(resolve_tessdata_dir(), beside);
    QDir(beside).removeRecursively();
    const QString debian = QStringLiteral("/usr/share/tesseract-ocr/5/tessdata");
    // The second choice is an absolute path outside the test folder, so the expected value has to
    // follow what the machine really has.
    EXPECT_EQ(resolve_tessdata_dir(), QFileInfo(debian).isDir() ? debian : QString());
}

// Creating the per-user folders is a side effect of the lookup reaching that step. With both
// settings valid it stops earlier and leaves the disk alone.
TEST_F(OcrEngine, ResolutionsPastTheirSettingCreateThePerUserFolders) {
    const QString base = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    {
        ScopedSetting engine(settings_keys::TESSERACT_CMD, executable(QStringLiteral("chosen")));
        ScopedSetting data(settings_keys::TESSDATA_DIR, data_folder(QStringLiteral("chosen-data"), {}));
        // Called only for their effect on the disk; the results do not matter here.
        resolve_tesseract_cmd();
        resolve_tessdata_dir();
        EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/tesseract")));
    }
    // The engine lookup must come before the data lookup: it creates only the outer folder, and
    // the check for a missing tessdata folder would fail the other way round.
    resolve_tesseract_cmd();
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/tesseract")).isDir());
    EXPECT_FALSE(QFileInfo::exists(base + QStringLiteral("/tesseract/tessdata")));
    resolve_tessdata_dir();
    EXPECT_TRUE(QFileInfo(base + QStringLiteral("/tesseract/tessdata")).isDir());
}

TEST_F(OcrEngine, AvailabilityWithoutStartingAFoundEngine) {
    const QString marker = path(QStringLiteral("started"));
    const QString engine = path(QStringLiteral("chosen"));
    // If started, this script would leave a marker and exit with 1. A positive answer without the
    // marker shows that finding the executable is sufficient.
    write_script(engine, QStringLiteral("touch '%1'\nexit 1").arg(marker));
    ScopedSetting setting(settings_keys::TESSERACT_CMD, engine);
    EXPECT_TRUE(is_tesseract_available());
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// When no engine can be resolved, availability depends on running the current command and reading
// its version. That command outlives the setting it came from, which is what lets each case reach
// this path.
TEST_F(OcrEngine, AvailabilityFallsBackToTheVersionQueryOfTheCurrentCommand) {
    const QString engine = path(QStringLiteral("versioned"));
    struct Case {
        const char* output;
        int status;
        bool available;
    };
    // The doubled backslash passes a two-character \n to the script, where printf turns it into a
    // line break. The fifth case has a good version but exit status 1, so both must be right.
    const Case cases[] = {{"tesseract 5.3.0\\n leptonica-1.82.0", 0, true},
                          {"tesseract 3.05.02", 0, true},
                          {"tesseract 3.04.01", 0, false},
                          {"tesseract v4.1.1-rc2-22-g08899", 0, true},
                          {"tesseract 5.3.0", 1, false},
                          {"no version here", 0, false}};
    for (const Case& c : cases) {
        // The same path is rewritten for each case, so an answer remembered from the previous case
        // would make the test fail.
        write_script(engine,
                     QStringLiteral("printf '%1\\n'\nexit %2").arg(QLatin1String(c.output)).arg(c.status));
        {
            // A recognition-time configuration makes it the current engine command.
            ScopedSetting setting(settings_keys::TESSERACT_CMD, engine);
            internal::configure_tesseract();
        }
        // Guards the premise: the setting is gone and lookup finds nothing, yet the command
        // checked next is still the script.
        ASSERT_EQ(resolve_tesseract_cmd(), QString());
        EXPECT_EQ(internal::engine_command(), engine);
        EXPECT_EQ(is_tesseract_available(), c.available) << c.output;
    }
}

TEST(OcrVersion, OutputsOfTheVersionQuery) {
    struct Case {
        const char* output;
        bool supported;
    };
    // The lowest accepted version lies between 3.04.01 and 3.05. Parts compare as numbers, so 3.5
    // equals 3.05 and 10.0.0 is above 3. The first and last cases differ in the space that follows
    // the line break, and without it the version is not accepted.
    const Case cases[] = {{"tesseract 5.3.0\n leptonica-1.82.0\n", true},
                          {"tesseract 3.05", true},
                          {"tesseract 3.5", true},
                          {"tesseract 3.04.01", false},
                          {"tesseract 10.0.0", true},
                          {"tesseract 4.1.1-rc1", true},
                          {"tesseract", false},
                          {"", false},
                          {"tesseract 5.3.0\nleptonica-1.82.0", false}};
    for (const Case& c : cases)
        EXPECT_EQ(version_output_is_supported(QString::fromUtf8(c.output)), c.supported) << c.output;
}

TEST_F(OcrEngine, RecognitionReturnsTheEnginesTextUnchangedAndCleansUp) {
    use_fake_engine(QStringLiteral("riga uno\\n\\nriga due\\n\\f"));
    const QString image_path = path(QStringLiteral("scan.png"));
    ASSERT_TRUE(readers_test::text_image({QStringLiteral("x")}, 200, 100).save(image_path));

    // Nothing is trimmed: the blank line, the final line break and the form feed all come back as
    // the engine wrote them.
    EXPECT_EQ(ocr_image(image_path), QStringLiteral("riga uno\n\nriga due\n\f"));
    const QStringList calls = engine_calls();
    ASSERT_EQ(calls.size(), 1);
    // Splitting on spaces relies on the paths holding none; the check for five arguments would
    // catch a path that did.
    const QStringList args = calls.front().split(QLatin1Char(' '));
    ASSERT_EQ(args.size(), 5);
    EXPECT_TRUE(args[0].endsWith(QStringLiteral(".png")));
    EXPECT_EQ(args[2], QStringLiteral("-l"));
    EXPECT_EQ(args[3], QStringLiteral("eng"));
    EXPECT_EQ(args[4], QStringLiteral("txt"));
    // The image and the output lived in a private folder, gone now.
    const QFileInfo folder(QFileInfo(args[0]).absolutePath());
    // For a folder without a trailing slash, absolutePath() gives its parent, so this checks that
    // the private folder was made somewhere under the test's tmp.
    EXPECT_TRUE(folder.absolutePath().startsWith(path(QStringLiteral("tmp"))));
    EXPECT_FALSE(folder.exists());
    EXPECT_TRUE(leftovers().isEmpty());
    // Recognition sets the variable in this process too, and it stays set after the call.
    EXPECT_EQ(qgetenv("TESSDATA_PREFIX"), QFile::encodeName(path(QStringLiteral("fake-data"))));
}

TEST_F(OcrEngine, ThePrivateFolderIsOnlyTheUsers) {
    const QString seen = path(QStringLiteral("mode"));
    // The folder is gone once the call returns, so the script itself has to record the mode while
    // it runs, from the folder of its first argument. 700 gives access to the owner alone.
    use_fake_engine(QStringLiteral("ok"),
                    QStringLiteral("stat -c %a \"$(dirname \"$1\")\" > '%1'").arg(seen));
    ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50));
    QFile f(seen);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll().trimmed(), QByteArray("700"));
}

TEST_F(OcrEngine, EngineFailureCarriesStatusAndErrorOutput) {
    use_fake_engine(QStringLiteral("unused"),
                    QStringLiteral("echo 'Error opening data file' >&2\necho '  second line ' >&2\nexit 3"));
    try {
        ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50));
        FAIL() << "no error";
    } catch (const TesseractError& e) {
        EXPECT_EQ(e.status, 3);
        // Line breaks become spaces and the ends are trimmed, while inner spaces stay. The break
        // plus the two leading spaces of the second line make the three spaces seen here.
        EXPECT_EQ(e.message, QStringLiteral("Error opening data file   second line"));
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(OcrEngine, AHungEngineIsStoppedAtTheTimeLimit) {
    // With exec the sleep takes over the shell's process, so stopping the engine's process stops
    // the sleep itself and leaves no child behind.
    use_fake_engine(QStringLiteral("unused"), QStringLiteral("exec sleep 60"));
    // The limit is shared by the whole process, so the old value is kept and put back before the
    // remaining checks.
    const int before = internal::recognition_time_limit_ms();
    internal::set_recognition_time_limit_ms(300);
    QElapsedTimer timer;
    timer.start();
    EXPECT_THROW(ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50)),
                 TesseractTimeoutError);
    internal::set_recognition_time_limit_ms(before);
    // Far above the 300 ms limit to allow for a slow machine, yet well below the 60 seconds of the
    // sleep, so a run that waited for the engine would fail.
    EXPECT_LT(timer.elapsed(), 20000);
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(OcrEngine, ABudgetEndsTheEngineWithItsOwnError) {
    use_fake_engine(QStringLiteral("unused"), QStringLiteral("exec sleep 60"));
    const QImage image = readers_test::text_image({QStringLiteral("x")}, 100, 50);
    // run_tesseract is called directly here, so the preparation that ocr_pil_image would otherwise
    // cover must be done first; it also yields the language string.
    const QString langs = internal::prepare_recognition();
    EXPECT_EQ(langs, QStringLiteral("eng"));
    try {
        internal::run_tesseract(image, QStringLiteral("PNG"), langs, TimeBudget::of_ms(300));
        FAIL() << "no error";
    } catch (const OcrBudgetError& e) {
        // The budget of 300 ms is reported as 1 second, so a part of a second does not show as 0.
        EXPECT_EQ(
            QString::fromUtf8(e.what()),
            QStringLiteral("Il riconoscimento ottico (OCR) del documento non è terminato entro il tempo "
                           "massimo di 1 secondi ed è stato interrotto."));
    }
    // A spent budget starts no engine.
    QFile::remove(path(QStringLiteral("engine.log")));
    // The log of the first run has been deleted, so the empty call list below speaks for this run
    // alone.
    EXPECT_THROW(internal::run_tesseract(image, QStringLiteral("PNG"), langs, TimeBudget::of_ms(0)),
                 OcrBudgetError);
    EXPECT_TRUE(engine_calls().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

// What the termination handler does when SIGINT or SIGTERM arrives during a recognition: the engine is
// killed and the private folder with the page image is removed while the recognition still waits.
TEST_F(OcrEngine, TerminationCleanupStopsTheEngineAndRemovesThePrivateFolder) {
    const QString pid_file = path(QStringLiteral("engine.pid"));
    // The process number is written to a temporary name and then renamed, so the waiting loop
    // cannot see the file before its content is complete.
    use_fake_engine(QStringLiteral("unused"),
                    QStringLiteral("echo $$ > '%1.tmp'\nmv '%1.tmp' '%1'\nexec sleep 60").arg(pid_file));
    std::string error_kind;
    // Recognition blocks until its engine ends, so it runs on a second thread while this one
    // triggers the cleanup. error_kind is read only after join(), which keeps the two threads from
    // touching it together.
    std::thread recognition([&] {
        try {
            ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50));
            error_kind = "none";
        } catch (const TesseractError&) {
            error_kind = "TesseractError";
        } catch (const std::exception& e) {
            error_kind = e.what();
        }
    });
    // Waits at most 400 times 50 ms, 20 seconds, for the engine to be running.
    for (int i = 0; i < 400 && !QFileInfo::exists(pid_file); ++i)
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(pid_file)) << "the engine did not start";
    ASSERT_EQ(leftovers().size(), 1);
    // Must happen before join(): the thread is waiting on a sleep of 60 seconds and ends early
    // only because the cleanup kills the engine.
    const int removed = termination_cleanup::run_now();
    recognition.join();
    EXPECT_EQ(removed, 1);
    // A killed engine reaches the caller as an ordinary engine failure, not as a separate kind of
    // error.
    EXPECT_EQ(error_kind, "TesseractError");
    QFile f(pid_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Signal 0 delivers nothing and only asks whether the process exists. A killed process that
    // nobody has waited for still counts as existing, so this also shows that the engine was
    // reaped.
    EXPECT_NE(::kill(static_cast<pid_t>(f.readAll().trimmed().toInt()), 0), 0);
    EXPECT_TRUE(leftovers().isEmpty());
    // Once a recognition is over, nothing of it stays registered.
    use_fake_engine(QStringLiteral("ok"));
    EXPECT_EQ(ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50)), QStringLiteral("ok"));
    EXPECT_EQ(termination_cleanup::run_now(), 0);
}

// The child side of the next test: a recognition whose engine hangs until the process is signalled.
TEST_F(OcrEngine, DISABLED_ChildRecognitionUntilSignalled) {
    // The parent passes this folder in the environment because it has to know where the process
    // number will appear.
    const QString shared = QString::fromLocal8Bit(qgetenv("VELARION_OCR_CHILD_DIR"));
    ASSERT_FALSE(shared.isEmpty()) << "run by ASignalDuringRecognitionLeavesNoFolderAndNoEngine";
    // Installed before the engine starts, so the handler is in place by the time the parent sees
    // the file and sends its signal.
    termination_cleanup::install();
    const QString pid_file = shared + QStringLiteral("/engine.pid");
    use_fake_engine(QStringLiteral("unused"),
                    QStringLiteral("echo $$ > '%1.tmp'\nmv '%1.tmp' '%1'\nexec sleep 60").arg(pid_file));
    ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50));
}

// SIGTERM while the engine runs: the process ends by the signal, the engine is gone and no private OCR
// folder stays in the temporary folder.
TEST_F(OcrEngine, ASignalDuringRecognitionLeavesNoFolderAndNoEngine) {
    const QString shared = path(QStringLiteral("shared"));
    const QString child_tmp = path(QStringLiteral("child-tmp"));
    QDir().mkpath(shared);
    QDir().mkpath(child_tmp);
    // Searches all levels below child-tmp, so a private folder is found even when the child's
    // fixture nests its own folders there.
    const auto ocr_folders = [&] {
        QStringList found;
        QDirIterator it(child_tmp, {QStringLiteral("velarion-ocr-*")}, QDir::Dirs | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
        return found;
    };
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("VELARION_OCR_CHILD_DIR"), shared);
    env.insert(QStringLiteral("TMPDIR"), child_tmp);
    child.setProcessEnvironment(env);
    // The child's error output stays visible to help explain a failure, while its normal test
    // report is dropped so it does not mix with this one.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.setStandardOutputFile(QProcess::nullDevice());
    // The test program starts itself with a filter for the single child test; the second option is
    // needed because names that begin with DISABLED_ are otherwise skipped.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=OcrEngine.DISABLED_ChildRecognitionUntilSignalled"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const QString pid_file = shared + QStringLiteral("/engine.pid");
    // Gives up after 600 times 50 ms, 30 seconds, or as soon as the child has ended, since the
    // file cannot appear after that.
    for (int i = 0; i < 600 && !QFileInfo::exists(pid_file) && child.state() == QProcess::Running; ++i)
        QThread::msleep(50);
    ASSERT_TRUE(QFileInfo::exists(pid_file)) << "the child's engine did not start";
    EXPECT_EQ(ocr_folders().size(), 1);

    ::kill(static_cast<pid_t>(child.processId()), SIGTERM);
    ASSERT_TRUE(child.waitForFinished(20000));
    // QProcess reports an end by signal as CrashExit. A handler that cleaned up and then exited
    // normally would fail here.
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_TRUE(ocr_folders().isEmpty()) << ocr_folders().join(QLatin1Char(' ')).toStdString();

    // The engine was killed; orphaned, it is reaped by the system soon after.
    QFile f(pid_file);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString stat = QStringLiteral("/proc/%1/stat").arg(QString::fromLatin1(f.readAll().trimmed()));
    const auto running = [&] {
        QFile s(stat);
        if (!s.open(QIODevice::ReadOnly))
            return false;
        const QByteArray line = s.readAll();
        // The program name stands in parentheses and may contain one itself, so the last one marks
        // its end. In "123 (sleep) S 1" the state letter S is two characters further on. Z means
        // dead but not yet reaped, which counts as not running.
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && line.mid(close + 2, 1) != "Z";
    };
    // Allows up to 5 seconds for the orphan to disappear or become a zombie.
    for (int i = 0; i < 100 && running(); ++i)
        QThread::msleep(50);
    EXPECT_FALSE(running());
}

TEST_F(OcrEngine, NoLanguageMeansNoEngineRunAndNoFile) {
    // Puts an engine within reach that would create engine.log if started, so the empty call list
    // means it was left alone, not that none was found.
    write_script(path(QStringLiteral("bin/tesseract")),
                 QStringLiteral("touch '%1'").arg(path(QStringLiteral("engine.log"))));
    use_no_language();
    try {
        ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50));
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), NO_OCR_LANGUAGE_MESSAGE);
        // The literal repeats the constant's text on purpose: a changed constant would pass the
        // check above but not this one.
        EXPECT_EQ(
            QString::fromUtf8(e.what()),
            QStringLiteral("Nessuna lingua OCR disponibile. Completa il setup dei file traineddata prima di "
                           "usare l'OCR."));
    }
    EXPECT_TRUE(engine_calls().isEmpty());
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(OcrEngine, AVanishedEngineIsNotFound) {
    use_fake_engine(QStringLiteral("ok"));
    const QString engine = path(QStringLiteral("fake-tesseract"));
    // Makes the script the current command while it still exists. After its removal the lookup
    // finds nothing, and the error names this remembered path.
    internal::configure_tesseract();
    ASSERT_EQ(internal::engine_command(), engine);
    QFile::remove(engine);
    try {
        ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50));
        FAIL() << "no error";
    } catch (const TesseractNotFoundError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  engine +
                      QStringLiteral(" is not installed or it's not in your PATH. See README file for more "
                                     "information."));
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(OcrEngine, TransparentImagesAreFlattenedOntoWhite) {
    use_fake_engine(QStringLiteral("ok"));
    QImage rgba(120, 60, QImage::Format_ARGB32);
    // Qt::transparent is black with zero opacity, so merely dropping the alpha channel would turn
    // the left half black. Only painting over white gives the white pixel expected at (10, 10).
    rgba.fill(Qt::transparent);
    QPainter painter(&rgba);
    painter.fillRect(QRect(60, 0, 60, 60), Qt::black);
    painter.end();
    const QString file = path(QStringLiteral("alpha.png"));
    ASSERT_TRUE(rgba.save(file));
    ocr_image(file);
    // The image as the engine received it, not the source file, which still has its alpha channel.
    const QImage seen(path(QStringLiteral("input.png")));
    ASSERT_FALSE(seen.isNull());
    EXPECT_FALSE(seen.hasAlphaChannel());
    EXPECT_EQ(seen.pixel(10, 10), qRgb(255, 255, 255));
    EXPECT_EQ(seen.pixel(100, 10), qRgb(0, 0, 0));
}

TEST_F(OcrEngine, ImagesTheEngineIsNotGivenOrThatCannotBeOpened) {
    use_fake_engine(QStringLiteral("ok"));
    const QString icon = path(QStringLiteral("icon.ico"));
    // A valid icon that can be read but is of a type not passed to the engine. The garbage and
    // missing files below fail earlier, each with an error type of its own.
    ASSERT_TRUE(readers_test::text_image({QStringLiteral("x")}, 32, 32).save(icon, "ICO"));
    try {
        ocr_image(icon);
        FAIL() << "no error";
    } catch (const ImageTypeError& e) {
        EXPECT_STREQ(e.what(), "Unsupported image format/type");
    }
    EXPECT_TRUE(engine_calls().isEmpty());

    const QString garbage = path(QStringLiteral("garbage.png"));
    write_bytes(garbage, "not an image at all");
    try {
        ocr_image(garbage);
        FAIL() << "no error";
    } catch (const ImageOpenError& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("cannot identify image file '%1'").arg(garbage));
    }
    EXPECT_THROW(ocr_image(path(QStringLiteral("missing.png"))), FileReadError);
    EXPECT_TRUE(engine_calls().isEmpty());
}

// The engine's own threads spin for every core they may take: each engine gets one, whatever limit the
// caller's environment sets.
TEST_F(OcrEngine, EveryEngineRunsWithOneThreadOfItsOwn) {
    const QString seen = path(QStringLiteral("threads"));
    use_fake_engine(QStringLiteral("ok"),
                    QStringLiteral("echo \"${OMP_THREAD_LIMIT:-none}\" > '%1'").arg(seen));
    // An empty optional leaves the variable unset and the other pass sets it to 6; the engine must
    // see 1 in both.
    for (const std::optional<QByteArray>& caller :
         {std::optional<QByteArray>(), std::optional<QByteArray>("6")}) {
        const ScopedEnv limit("OMP_THREAD_LIMIT", caller);
        // Without this, the 1 written in the first pass could satisfy the second even if the
        // script wrote nothing.
        QFile::remove(seen);
        ocr_pil_image(readers_test::text_image({QStringLiteral("x")}, 100, 50));
        QFile f(seen);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_EQ(f.readAll().trimmed(), QByteArray("1")) << caller.value_or("unset").constData();
    }
}

TEST_F(OcrEngine, AnImageLargerThanTheReadersLimitSaysSo) {
    use_fake_engine(QStringLiteral("ok"));
    const QString large = path(QStringLiteral("large.png"));
    // At 4 bytes a pixel, 1024 × 1024 pixels take 4 MB in memory, above the limit of 1 MB set
    // below, however small the PNG file is.
    QImage image(1024, 1024, QImage::Format_RGB32);
    image.fill(Qt::white);
    ASSERT_TRUE(image.save(large));
    const int previous = QImageReader::allocationLimit();
    QImageReader::setAllocationLimit(1);
    try {
        ocr_image(large);
        // Not FAIL(), which would return from the test at once and leave the 1 MB limit in force
        // for the tests that follow.
        ADD_FAILURE() << "no error";
    } catch (const ImageTooLargeError& e) {
        EXPECT_EQ(
            QString::fromUtf8(e.what()),
            QStringLiteral("Immagine troppo grande da leggere (1024×1024 pixel, oltre il limite di 1 MB per "
                           "un'immagine): '%1'")
                .arg(large));
    }
    QImageReader::setAllocationLimit(previous);
    EXPECT_TRUE(engine_calls().isEmpty());
}

namespace {

QImage filled(QColor colour, QImage::Format format = QImage::Format_RGB32) {
    QImage image(600, 800, format);
    image.fill(colour);
    return image;
}

QImage drawn(QImage image, QColor ink, int strokes, int width = 2) {
    QPainter painter(&image);
    painter.setPen(QPen(ink, width));
    for (int i = 0; i < strokes; ++i)
        painter.drawLine(50 + i * 12, 300, 50 + i * 12, 316);
    // The painter must let go of the image before it is returned.
    painter.end();
    return image;
}

} // namespace

TEST(OcrInk, PagesOfOneColourHoldNoInkAndAFaintLineDoes) {
    QImage grain = filled(QColor(240, 236, 226));
    // A fixed seed gives the same grain on each run, so the result cannot vary.
    QRandomGenerator noise(3);
    for (int y = 0; y < grain.height(); ++y)
        for (int x = 0; x < grain.width(); ++x) {
            // The upper bound is exclusive, so d runs from -12 to 12 and the channels stay between
            // 214 and 252, within the valid range.
            const int d = noise.bounded(-12, 13);
            grain.setPixel(x, y, qRgb(240 + d, 236 + d, 226 + d));
        }
    QImage specks = filled(Qt::white);
    // Single black pixels spread along a diagonal, the last at (445, 667). They have full contrast
    // but no extent, so contrast alone must not count as ink.
    for (int i = 0; i < 12; ++i)
        specks.setPixel(40 * i + 5, 60 * i + 7, qRgb(0, 0, 0));
    // The cases close in on the limit from both sides: grain that strays by 12 levels is paper,
    // while a line one pixel wide and 40 levels below white is ink. Dark sheets show that ink may
    // also be lighter than its page.
    const struct {
        const char* name;
        QImage image;
        bool ink;
    } cases[] = {
        {"white", filled(Qt::white), false},
        {"black", filled(Qt::black), false},
        {"tinted paper with scanner grain", grain, false},
        {"a dozen specks of dust", specks, false},
        {"transparent (white paper shows)", filled(Qt::transparent, QImage::Format_ARGB32), false},
        {"grey, as 8-bit grey", filled(QColor(128, 128, 128)).convertToFormat(QImage::Format_Grayscale8),
         false},
        {"one short word in black", drawn(filled(Qt::white), Qt::black, 4), true},
        {"one faint line in light grey", drawn(filled(Qt::white), QColor(215, 215, 215), 10, 1), true},
        {"one line in yellow", drawn(filled(Qt::white), QColor(255, 235, 0), 10, 1), true},
        {"white text on a dark sheet", drawn(filled(QColor(30, 30, 40)), Qt::white, 4), true},
        {"a word on grainy paper", drawn(grain, QColor(90, 90, 90), 4), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(image_has_ink(c.image), c.ink) << c.name;
}

// Built on OcrFixture and not on OcrEngine, so PATH is not narrowed to the test's own bin folder.
class RealOcr : public readers_test::OcrFixture {};

TEST_F(RealOcr, ItalianAndEnglishWordsAreRecognisedInAnImageFile) {
    REQUIRE_REAL_OCR_ENGINE();
    EXPECT_EQ(tesseract_lang_string(), QStringLiteral("osd+ita+eng"));
    const QString file = path(QStringLiteral("lettera.png"));
    ASSERT_TRUE(readers_test::text_image({QStringLiteral("Mario Rossi abita a Milano"),
                                          QStringLiteral("Invoice number 2024 paid")})
                    .save(file));
    const QString text = ocr_image(file);
    // Words are looked for one by one, so differences in spacing or line breaks between engine
    // versions do not fail the test.
    for (const char* word : {"Mario", "Rossi", "abita", "Milano", "Invoice", "number", "2024", "paid"})
        EXPECT_TRUE(text.contains(QLatin1String(word))) << word << " not in: " << text.toStdString();
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
