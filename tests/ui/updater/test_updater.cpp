/*
 * Runs the update controller against a local https server, from the version check through the
 * signed download to the hand-over to the installer. UpdateServer offers one address per kind of
 * answer and records each request; ScriptedPrompt answers the dialogs and keeps what was asked.
 * The fixture sets the program's version and public key through the environment and replaces the
 * opener and the exit by recorders. Checks and downloads run in the background, so tests wait for
 * a condition before they look at results. The last tests cover cancelling and closing while a
 * request is still held by the server.
 */
#include "ui/updater.h"

#include "config/settings.h"
#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/settings_store.h"
#include "core/update_package.h"
#include "core/utils/logging.h"
#include "log_capture.h"
#include "scripted_prompt.h"
#include "ui_test_helpers.h"
#include "update_test_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

using velarion::testing::LogCapture;
using velarion::testing::ScriptedPrompt;
using velarion::testing::wait_until;
using velarion::ui::MessageKind;
using velarion::ui::UpdateController;
using velarion::update_test::LocalServer;
using velarion::update_test::SigningKey;

namespace {

// The update service and the package host on 127.0.0.1, over https, with the publisher's key pair.
class UpdateServer {
public:
    // The server is built last and calls routes() with this object, so the package, key, mutex and
    // request list must exist before it. Their order as members guarantees that, and also that the
    // server is destroyed before the things its handlers use.
    UpdateServer()
        : package_(velarion::update_test::package_bytes(40000)),
          server_(LocalServer::Kind::Tls, [this](httplib::Server& s) { routes(s); }) {}
    // Runs before the members are destroyed, so a handler that still holds its answer can leave
    // its loop and the server can stop.
    ~UpdateServer() { release_ = true; }

    QString url(const QString& path) const { return server_.url(path); }
    // Handlers append from the server's threads while the test reads, hence the lock here and in
    // last_target().
    int hits() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(targets_.size());
    }
    std::string last_target() {
        std::lock_guard lock(mutex_);
        return targets_.empty() ? std::string() : targets_.back();
    }
    const std::string& package() const { return package_; }
    const SigningKey& publisher() const { return publisher_; }
    // Set by the test and polled by handlers on other threads, hence atomic.
    std::atomic<bool> release_{false};

private:
    void routes(httplib::Server& s) {
        const auto json = [this, &s](const char* path, std::string body, int status = 200) {
            // The handler outlives routes(), so it keeps copies of body and status; `s` is needed
            // only while the routes are being set up.
            s.Get(path, [this, body, status](const httplib::Request& req, httplib::Response& res) {
                record(req);
                res.status = status;
                res.set_content(body, "application/json");
            });
        };
        json("/newer", R"({"version":"1.5.0","download_url":"https://x/v.deb","notes":"Più veloce"})");
        json("/newer-no-notes", R"({"version":"1.5.0","download_url":"https://x/v.deb","notes":null})");
        json("/same", R"({"version":"1.4.0","download_url":"https://x/v.deb"})");
        // A much newer version without an address to load it from: there is nothing to offer, so
        // it has to count as up to date.
        json("/empty-url", R"({"version":"9.0.0","download_url":""})");
        // The body alone would be an offer of 9.0.0; only the status keeps it from being made.
        json("/not-found", R"({"version":"9.0.0","download_url":"https://x/v.deb"})", 404);
        json("/server-error", "oops", 500);
        json("/not-json", "<html>maintenance</html>");
        json("/array", R"([{"version":"9.0.0","download_url":"https://x/v.deb"}])");
        json("/plus", R"({"version":"1.4.0+7","download_url":"https://x/v.deb"})");
        // Holds its answer until released or until the server stops.
        s.Get("/stall", [this](const httplib::Request& req, httplib::Response& res) {
            // Recorded before the wait, so hits() tells a test that the request has arrived and is
            // being held.
            record(req);
            // At most 400 times 20 ms, that is eight seconds.
            for (int i = 0; i < 400 && !release_; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            res.set_content(R"({"version":"1.4.0","download_url":"https://x/v.deb"})", "application/json");
        });
        // One signature over the original package serves three addresses: it fits the first
        // package and the one from /download, but not /forged.deb, which has one byte more.
        const std::string signature = publisher_.sign(QByteArray::fromStdString(package_)).toStdString();
        const auto file = [this, &s](const char* path, std::string body) {
            s.Get(path, [this, body](const httplib::Request& req, httplib::Response& res) {
                record(req);
                res.set_content(body, "application/octet-stream");
            });
        };
        file("/pkg/velarion_1.5.0_amd64.deb", package_);
        file("/pkg/velarion_1.5.0_amd64.deb.sig", signature);
        file("/forged.deb", package_ + "!");
        file("/forged.deb.sig", signature);
        // The address of this package holds a query: its signature is that address with ".sig" appended,
        // that is the same path with the query "id=42.sig".
        s.Get("/download", [this, signature](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // "/download?id=42" with ".sig" at the end is parsed as id = "42.sig", so one handler
            // has to serve both the package and its signature.
            if (req.get_param_value("id") == "42.sig") {
                res.set_content(signature, "application/octet-stream");
                return;
            }
            velarion::update_test::send_chunked(res, package_, 15000);
        });
        s.Get("/missing.deb", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            res.status = 404;
        });
        // A first part, then nothing until released.
        s.Get("/slow.deb", [this](const httplib::Request& req, httplib::Response& res) {
            record(req);
            // The cancelling test relies on the 5000: it expects a partial file of exactly that
            // size.
            velarion::update_test::send_then_stall(res, package_, 5000, release_);
        });
    }
    // The target keeps the query string, which the test on variant and system compares.
    void record(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        targets_.push_back(req.target);
    }

    SigningKey publisher_;
    std::string package_;
    std::mutex mutex_;
    std::vector<std::string> targets_;
    LocalServer server_;
};

class UpdaterTest : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("VELARION_VERSION", "1.4.0");
        use_public_key(server.publisher().public_key());
        // The request's variant depends on this setting, so a value left by another test would
        // change the address asked for.
        velarion::app_settings()->remove(velarion::settings_keys::NER_LANGUAGE_OVERRIDE);
        window.resize(640, 480);
        window.show();
    }
    void TearDown() override {
        qunsetenv("VELARION_VERSION");
        use_public_key(QString());
    }

    // The publisher key of the configuration, as the environment (or the dotenv file) gives it.
    static void use_public_key(const QString& key) {
        // An empty key removes the variable, which stands for an installation with no key
        // configured.
        if (key.isEmpty())
            qunsetenv("UPDATE_PUBLIC_KEY");
        else
            qputenv("UPDATE_PUBLIC_KEY", key.toLatin1());
        // The configuration is read in again, since changing the environment alone would not reach
        // values already loaded.
        velarion::reload_config();
    }

    // A controller for downloads into `base`, whose hand-over only records what it would open and end.
    std::unique_ptr<UpdateController> downloader_into(const QTemporaryDir& base) {
        // Downloads are given their address directly, so no address for checks is needed. The real
        // opener and exit would start an installer and end the test program; the recorders write
        // to fixture members, so the controller must not outlive the fixture.
        auto c = std::make_unique<UpdateController>(&window, QString());
        c->set_download_base_dir(base.path());
        c->set_package_opener([this](const QString& path) { opened.append(path); });
        c->set_application_exit([this](int code) { exit_codes.append(code); });
        return c;
    }

    // The files below the private download folders under `base`.
    static QStringList downloaded_files(const QTemporaryDir& base) {
        // Looks exactly one folder deep. An empty private folder that stays behind is therefore
        // not counted.
        QStringList files;
        for (const QFileInfo& d : QDir(base.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QFileInfo& f : QDir(d.absoluteFilePath()).entryInfoList(QDir::Files))
                files.append(f.fileName());
        return files;
    }

    // Runs one check to its end; its answer has arrived then.
    static void run_check(UpdateController& c, bool manual) {
        c.check_for_updates(manual);
        // Becomes null when the task is deleted. A finished check may be gone or merely stopped,
        // so the wait below accepts both.
        const QPointer<velarion::ui::BackgroundTask> check = c.update_check();
        ASSERT_FALSE(check.isNull());
        ASSERT_TRUE(wait_until([&] { return check.isNull() || !check->is_running(); }));
    }

    UpdateServer server;
    QWidget window;
    // Filled by the recorders of downloader_into(): the packages that would have been opened and
    // the codes the program would have ended with.
    QStringList opened;
    QList<int> exit_codes;
};

// The texts are plain pointers, so whatever they point to has to live as long as the table of
// cases.
struct Expected {
    const char* path;
    const char* current;
    MessageKind kind;
    const char* title;
    const char* text; // exact, or the beginning when `prefix`
    bool prefix;
};

TEST_F(UpdaterTest, AManualCheckAlwaysAnswersAndAnAutomaticOneOnlyOffers) {
    const QString up_to_date =
        QString::fromUtf8("Stai già utilizzando l'ultima versione disponibile (1.4.0).");
    const QString offer = QString::fromUtf8("E' disponibile la versione 1.5.0 di Velarion!\n\nNovità:\nPiù "
                                            "veloce\n\nVuoi scaricare e installare l'aggiornamento ora?");
    const QString offer_plain = QString::fromUtf8(
        "E' disponibile la versione 1.5.0 di Velarion!\n\nVuoi scaricare e installare l'aggiornamento ora?");
    // Named buffers keep the bytes alive for the pointers in the table; a temporary would be gone
    // after its own statement.
    const QByteArray up = up_to_date.toUtf8();
    const QByteArray off = offer.toUtf8();
    const QByteArray off_plain = offer_plain.toUtf8();
    // The catalogue's text, in the test's English, up to the reason.
    const auto not_comparable_text = [](const char* current) {
        return velarion::t("update.not_comparable", {{"current", current}, {"error", ""}}).toUtf8();
    };
    const QByteArray not_comparable_dev = not_comparable_text("dev");
    const QByteArray not_comparable = not_comparable_text("1.4.0");
    // Each of the ten rows runs once by hand and once automatically. A 404 or 500 counts as no
    // update, whereas an answer that arrives but cannot be understood is an error. The offer has
    // the notes section only when the server sent notes.
    const Expected cases[] = {
        {"/newer", "1.4.0", MessageKind::Question, "Aggiornamento disponibile", off.constData(), false},
        {"/newer-no-notes", "1.4.0", MessageKind::Question, "Aggiornamento disponibile",
         off_plain.constData(), false},
        {"/same", "1.4.0", MessageKind::Information, "Aggiornamenti", up.constData(), false},
        {"/empty-url", "1.4.0", MessageKind::Information, "Aggiornamenti", up.constData(), false},
        {"/not-found", "1.4.0", MessageKind::Information, "Aggiornamenti", up.constData(), false},
        {"/server-error", "1.4.0", MessageKind::Information, "Aggiornamenti", up.constData(), false},
        {"/not-json", "1.4.0", MessageKind::Warning, "Errore aggiornamenti",
         "Impossibile contattare il server degli aggiornamenti:\n", true},
        {"/array", "1.4.0", MessageKind::Warning, "Errore aggiornamenti",
         "Impossibile contattare il server degli aggiornamenti:\n", true},
        // A version that cannot be read is not "up to date": the user hears that no comparison was possible.
        {"/newer", "dev", MessageKind::Warning, "Errore aggiornamenti", not_comparable_dev.constData(), true},
        {"/plus", "1.4.0", MessageKind::Warning, "Errore aggiornamenti", not_comparable.constData(), true},
    };
    for (const Expected& e : cases) {
        for (const bool manual : {true, false}) {
            SCOPED_TRACE(std::string(e.path) + " current " + e.current + (manual ? " manual" : " automatic"));
            // Set before the controller of this round is built, as the rows differ in the version
            // they claim to run.
            qputenv("VELARION_VERSION", e.current);
            ScriptedPrompt prompt;
            const bool offered = e.kind == MessageKind::Question;
            // An answer is scripted only where a dialog is due: for an offer in both modes, for
            // the other results only in the manual check.
            if (offered)
                prompt.answer(QMessageBox::No);
            else if (manual)
                prompt.answer(QMessageBox::Ok);
            UpdateController c(&window, server.url(e.path));
            run_check(c, manual);
            // An automatic check without an offer must stay silent, even when it failed.
            if (!manual && !offered) {
                EXPECT_TRUE(prompt.messages().isEmpty());
                continue;
            }
            ASSERT_EQ(prompt.messages().size(), 1);
            const auto& asked = prompt.messages()[0];
            EXPECT_EQ(asked.parent, &window);
            EXPECT_EQ(asked.request.kind, e.kind);
            EXPECT_EQ(asked.request.title, QString::fromUtf8(e.title));
            if (e.prefix)
                EXPECT_TRUE(asked.request.text.startsWith(QString::fromUtf8(e.text)))
                    << asked.request.text.toStdString();
            else
                EXPECT_EQ(asked.request.text, QString::fromUtf8(e.text));
            if (offered) {
                EXPECT_EQ(asked.request.buttons, QMessageBox::Yes | QMessageBox::No);
                EXPECT_EQ(c.download(), nullptr); // No starts nothing
            }
        }
    }
}

// Automatic checks hide their failures from the user, so the log is the only trace. The first
// failure is a version that cannot be compared, the second an answer that is not JSON, and each
// has its own wording.
TEST_F(UpdaterTest, FailuresAreLoggedOnTheUpdaterLogger) {
    LogCapture log(QStringLiteral("ui.updater"));
    qputenv("VELARION_VERSION", "dev");
    {
        ScriptedPrompt prompt;
        UpdateController c(&window, server.url("/newer"));
        run_check(c, false);
        EXPECT_TRUE(prompt.messages().isEmpty());
    }
    qputenv("VELARION_VERSION", "1.4.0");
    {
        ScriptedPrompt prompt;
        UpdateController c(&window, server.url("/not-json"));
        run_check(c, false);
        EXPECT_TRUE(prompt.messages().isEmpty());
    }
    const QStringList lines = log.lines();
    // Guards the indexed reads below and shows the lines that did arrive.
    ASSERT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines[0].startsWith("ERROR Errore parsing versione: ")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith("ERROR Errore controllo aggiornamenti: ")) << lines[1].toStdString();
}

TEST_F(UpdaterTest, NoAddressMeansNoConnection) {
    LogCapture log(QStringLiteral("ui.updater"));
    ScriptedPrompt prompt;
    UpdateController c(&window, QString());
    run_check(c, false);
    EXPECT_TRUE(prompt.messages().isEmpty());
    // Scripted only now, because the automatic check before it must not open a dialog.
    prompt.answer(QMessageBox::Ok);
    run_check(c, true);
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, MessageKind::Warning);
    EXPECT_EQ(prompt.messages()[0].request.title, "Errore aggiornamenti");
    EXPECT_EQ(prompt.messages()[0].request.text, "URL aggiornamenti non configurato.");
    // No address is the usual configuration: a note, not an error.
    EXPECT_EQ(log.lines(),
              QStringList(2, "INFO Controllo aggiornamenti saltato: UPDATE_API_URL non configurato."));
    EXPECT_EQ(server.hits(), 0);
}

TEST_F(UpdaterTest, TheRequestNamesTheVariantAndTheSystem) {
    ScriptedPrompt prompt;
    // The address already has a query, so variant and system must be joined with "&" and the
    // existing channel kept.
    UpdateController c(&window, server.url("/same?channel=stable"));
    // With "xx" as the override the request asks for the light variant. After the override is
    // cleared and "md" chosen, the same controller asks for "md", so the variant is worked out
    // anew for each check.
    velarion::app_settings()->setValue(velarion::settings_keys::NER_LANGUAGE_OVERRIDE, "xx");
    run_check(c, false);
    EXPECT_EQ(server.last_target(), "/same?channel=stable&variant=light&os=linux");
    velarion::app_settings()->setValue(velarion::settings_keys::NER_LANGUAGE_OVERRIDE, "");
    velarion::set_selected_variant("it", "md");
    run_check(c, false);
    EXPECT_EQ(server.last_target(), "/same?channel=stable&variant=md&os=linux");
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(UpdaterTest, ACheckIsNotStartedWhileOneRuns) {
    ScriptedPrompt prompt;
    UpdateController c(&window, server.url("/stall"));
    c.check_for_updates(false);
    const QPointer<velarion::ui::BackgroundTask> first = c.update_check();
    // Only now is the first check certain to be waiting on the server, so the second call meets a
    // running one.
    ASSERT_TRUE(wait_until([&] { return server.hits() == 1; }));
    c.check_for_updates(true);
    // The manual call returns without replacing the task, and it does not make the running check a
    // manual one: no dialog follows when the answer arrives.
    EXPECT_EQ(c.update_check(), first.data());
    server.release_ = true;
    ASSERT_TRUE(wait_until([&] { return first.isNull() || !first->is_running(); }));
    EXPECT_EQ(server.hits(), 1);
    EXPECT_TRUE(prompt.messages().isEmpty()); // the running check was the automatic one
}

// Goes through the whole path twice, with and without an announced size. Both rounds share one
// base folder, and each package must get a private folder of its own in it.
TEST_F(UpdaterTest, AVerifiedDownloadIsHandedToTheInstallerAndTheProgramEnds) {
    QTemporaryDir base;
    for (const bool announced : {true, false}) {
        SCOPED_TRACE(announced ? "with Content-Length" : "chunked");
        // The records belong to the fixture and would otherwise still hold the first round's
        // package and exit code.
        opened.clear();
        exit_codes.clear();
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Yes);
        auto c = downloader_into(base);
        const QString address = server.url(announced ? "/pkg/velarion_1.5.0_amd64.deb" : "/download?id=42");
        c->start_update_download(address);
        // Available as soon as the call returns, before any data has arrived.
        QProgressDialog* dialog = c->download_progress();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->windowTitle(), "Aggiornamento");
        EXPECT_EQ(dialog->labelText(), "Scaricamento aggiornamento in corso...");
        EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
        EXPECT_EQ(dialog->parentWidget(), &window);
        // The question appears only after the download has been verified, so its arrival is the
        // moment to look at the final state of the dialog.
        ASSERT_TRUE(wait_until([&] { return prompt.messages().size() == 1; }));
        if (announced) {
            // The bar counts bytes: both its end and its value equal the package's size.
            EXPECT_EQ(dialog->maximum(), int(server.package().size()));
            EXPECT_EQ(dialog->value(), int(server.package().size()));
        } else {
            EXPECT_EQ(dialog->maximum(), 0); // a busy bar: no total was announced
        }
        EXPECT_FALSE(dialog->isVisible());
        const auto& asked = prompt.messages()[0].request;
        EXPECT_EQ(asked.kind, MessageKind::Question);
        EXPECT_EQ(asked.title, "Download completato");
        EXPECT_EQ(asked.text,
                  QString::fromUtf8("Il download è completato. Il programma verrà chiuso per completare "
                                    "l'installazione. Procedere?"));
        EXPECT_FALSE(asked.text.contains("sudo")); // no command to install anything by hand
        // Yes: the package, in a private folder of its own under the base folder, went to the opener, and
        // the program was ended with code 0.
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(exit_codes, QList<int>{0});
        const QFileInfo package(opened[0]);
        // The name is the last part of the address when that is a .deb file; "/download" gives
        // none, so the default name is used.
        EXPECT_EQ(package.fileName(), announced ? "velarion_1.5.0_amd64.deb" : "velarion_update.deb");
        const QFileInfo folder(package.absolutePath());
        EXPECT_EQ(folder.absoluteDir().absolutePath(), QDir(base.path()).absolutePath());
        EXPECT_TRUE(folder.fileName().startsWith("velarion-update-"));
        // Masks out the owner's bits: whatever is left would be a right for the group or for
        // others, and none is allowed.
        EXPECT_EQ(folder.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                          QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
                  QFile::Permissions());
        QFile file(package.absoluteFilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray::fromStdString(server.package()));
        EXPECT_FALSE(file.permissions() & QFile::ExeOwner); // nothing makes it runnable
    }
}

TEST_F(UpdaterTest, NoToTheCompletionQuestionKeepsThePackageAndTheProgram) {
    QTemporaryDir base;
    ScriptedPrompt prompt;
    prompt.answer(QMessageBox::No);
    auto c = downloader_into(base);
    c->start_update_download(server.url("/pkg/velarion_1.5.0_amd64.deb"));
    ASSERT_TRUE(wait_until([&] { return prompt.messages().size() == 1; }));
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(exit_codes.isEmpty());
    // Refusing only puts the installation off, so the verified package has to stay on disk.
    EXPECT_TRUE(downloaded_files(base).contains("velarion_1.5.0_amd64.deb"));
}

TEST_F(UpdaterTest, WhenTheInstallerCannotBeStartedTheUserLearnsWhereThePackageIs) {
    QTemporaryDir base;
    LogCapture log(QStringLiteral("ui.updater"));
    ScriptedPrompt prompt;
    // Yes to the completion question, then Ok to the warning that the failing opener leads to.
    prompt.answer(QMessageBox::Yes).answer(QMessageBox::Ok);
    auto c = downloader_into(base);
    // Replaces the recorder with an opener that fails; its message must reach both the user and
    // the log.
    c->set_package_opener([](const QString&) { throw std::runtime_error("nessun gestore per i pacchetti"); });
    c->start_update_download(server.url("/pkg/velarion_1.5.0_amd64.deb"));
    ASSERT_TRUE(wait_until([&] { return prompt.messages().size() == 2; }));
    EXPECT_TRUE(exit_codes.isEmpty()); // the program keeps running
    const auto& shown = prompt.messages()[1].request;
    EXPECT_EQ(shown.kind, MessageKind::Warning);
    EXPECT_TRUE(shown.text.contains("nessun gestore per i pacchetti")) << shown.text.toStdString();
    // The last line of the message is the package's path alone, so the user can find and open the
    // file.
    const QString path = shown.text.section('\n', -1);
    EXPECT_TRUE(path.endsWith("velarion_1.5.0_amd64.deb")) << shown.text.toStdString();
    EXPECT_TRUE(QFileInfo(path).isFile());
    EXPECT_EQ(log.lines(),
              QStringList{"ERROR Impossibile avviare l'installer: nessun gestore per i pacchetti"});
}

TEST_F(UpdaterTest, APackageChangedBeforeTheHandOverIsRemovedAndNeverOpened) {
    QTemporaryDir base;
    LogCapture log(QStringLiteral("ui.updater"));
    ScriptedPrompt prompt;
    // The No leaves the verified package on disk unopened, which gives the test time to change it.
    // The Ok is for the warning that follows.
    prompt.answer(QMessageBox::No).answer(QMessageBox::Ok);
    auto c = downloader_into(base);
    c->start_update_download(server.url("/pkg/velarion_1.5.0_amd64.deb"));
    ASSERT_TRUE(wait_until([&] { return prompt.messages().size() == 1; }));
    // The base folder is new and holds a single download, so its first folder is the private one.
    const QString dir =
        QDir(base.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot).value(0).absoluteFilePath();
    const QString package = QDir(dir).filePath("velarion_1.5.0_amd64.deb");
    QFile file(package);
    // Appending keeps the signed bytes and adds more, so the signature no longer fits the file.
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("tampered");
    file.close();
    // Calls the hand-over directly, as a Yes would. The signature has to be checked again at this
    // point: the check after the download says nothing about changes made since.
    c->run_installer_and_exit(package);
    EXPECT_TRUE(opened.isEmpty());
    EXPECT_TRUE(exit_codes.isEmpty());
    EXPECT_FALSE(QFile::exists(package));
    ASSERT_EQ(prompt.messages().size(), 2);
    // With an empty reason the catalogue's text is the beginning that any reason would follow.
    EXPECT_TRUE(
        prompt.messages()[1].request.text.startsWith(velarion::t("update.not_verified", {{"error", ""}})))
        << prompt.messages()[1].request.text.toStdString();
    ASSERT_EQ(log.lines().size(), 1);
    EXPECT_TRUE(log.lines()[0].startsWith("ERROR Impossibile avviare l'installer: La firma del pacchetto"))
        << log.lines()[0].toStdString();
}

TEST_F(UpdaterTest, AFailedDownloadClosesTheDialogSaysWhyAndLeavesNothing) {
    // `says` is a part of the reason shown to the user; `key` tells whether a public key is
    // configured. The last row uses a package that downloads well in other tests, so the missing
    // key is all that can make it fail.
    const struct {
        const char* path;
        const char* says;
        bool key;
    } cases[] = {
        {"/missing.deb", "404", true},
        {"/forged.deb", "La firma del pacchetto non corrisponde", true},
        {"/pkg/velarion_1.5.0_amd64.deb", "Nessuna chiave pubblica configurata", false},
    };
    for (const auto& e : cases) {
        SCOPED_TRACE(e.path);
        // Set for each row before its controller is built, because the last row runs without a
        // key.
        use_public_key(e.key ? server.publisher().public_key() : QString());
        // The server is shared by all rows, so the last one compares with the count before it and
        // not with zero.
        const int hits_before = server.hits();
        QTemporaryDir base;
        LogCapture log(QStringLiteral("ui.updater"));
        ScriptedPrompt prompt;
        prompt.answer(QMessageBox::Ok);
        auto c = downloader_into(base);
        c->start_update_download(server.url(e.path));
        ASSERT_TRUE(wait_until([&] { return prompt.messages().size() == 1; }));
        const auto& asked = prompt.messages()[0].request;
        EXPECT_EQ(asked.kind, MessageKind::Critical);
        EXPECT_EQ(asked.title, "Errore Download");
        EXPECT_TRUE(asked.text.startsWith("Impossibile scaricare l'aggiornamento:\n"))
            << asked.text.toStdString();
        EXPECT_TRUE(asked.text.contains(QString::fromUtf8(e.says))) << asked.text.toStdString();
        EXPECT_FALSE(c->download_progress()->isVisible());
        ASSERT_EQ(log.lines().size(), 1);
        EXPECT_TRUE(log.lines()[0].startsWith("ERROR Errore download aggiornamento: "));
        // Covers the package and its signature alike: no file may remain in the private folders
        // after a failure.
        EXPECT_TRUE(downloaded_files(base).isEmpty()) << downloaded_files(base).join(' ').toStdString();
        EXPECT_TRUE(opened.isEmpty());
        if (!e.key) {
            EXPECT_EQ(server.hits(), hits_before); // without a key nothing is even fetched
        }
    }
}

TEST_F(UpdaterTest, CancellingEndsTheDownloadSilentlyAndKeepsThePartialFile) {
    QTemporaryDir base;
    ScriptedPrompt prompt;
    UpdateController c(&window, QString());
    c.set_download_base_dir(base.path());
    c.start_update_download(server.url("/slow.deb"));
    QProgressDialog* dialog = c.download_progress();
    // Waits until the bar shows progress or has turned into a busy bar.
    ASSERT_TRUE(wait_until([&] { return dialog->value() > 0 || dialog->maximum() == 0; }));
    const QPointer<velarion::ui::BackgroundTask> download = c.download();
    ASSERT_FALSE(download.isNull());
    auto* cancel_button = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel_button, nullptr);
    EXPECT_EQ(cancel_button->text(), "Annulla");
    cancel_button->click();
    // The click reaches the task at once, before any event is processed.
    EXPECT_TRUE(download->cancel_requested());
    // Well before the server sends more.
    ASSERT_TRUE(wait_until([&] { return download.isNull() || !download->is_running(); }, 5000));
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_FALSE(dialog->isVisible());
    QStringList sizes;
    for (const QFileInfo& d : QDir(base.path()).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot))
        for (const QFileInfo& f : QDir(d.absoluteFilePath()).entryInfoList(QDir::Files))
            sizes.append(QString::number(f.size()));
    // One file with exactly the part the server had sent; cancelling neither removes nor fills it
    // up.
    EXPECT_EQ(sizes, QStringList{"5000"});
}

TEST_F(UpdaterTest, ClosingWaitsABoundedTimeAndNoAnswerArrivesAfterwards) {
    QTemporaryDir base;
    ScriptedPrompt prompt;
    auto* owner = new QWidget;
    // Owned by `owner` and not by a smart pointer, so deleting the window also deletes the
    // controller.
    auto* c = new UpdateController(owner, server.url("/stall"));
    c->set_download_base_dir(base.path());
    // A manual check, which would show a dialog whatever its result; silence at the end therefore
    // means that its answer was dropped.
    c->check_for_updates(true);
    c->start_update_download(server.url("/slow.deb"));
    // Both requests have reached the server and are waiting when the window goes.
    ASSERT_TRUE(wait_until([&] { return server.hits() == 2; }));
    QElapsedTimer timer;
    timer.start();
    delete owner; // the window goes, and its controller with it
    // Both give up their waiting requests; the server would hold them for eight seconds.
    EXPECT_LT(timer.elapsed(), 4000);
    // Lets the tasks finish and then delivers what they may have queued, so that a late answer
    // would be seen here and not in a later test.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompt.messages().isEmpty());
}

TEST_F(UpdaterTest, WorkThatOutlastsTheWaitIsLeftToEndByItself) {
    ScriptedPrompt prompt;
    auto* owner = new QWidget;
    auto* c = new UpdateController(owner, server.url("/stall"));
    c->check_for_updates(true);
    ASSERT_TRUE(wait_until([&] { return server.hits() == 1; }));
    // A waiting time of zero gives up on the check at once and lets go of its task, although the
    // server still holds the request.
    c->shutdown(std::chrono::milliseconds(0));
    EXPECT_EQ(c->update_check(), nullptr);
    QElapsedTimer timer;
    timer.start();
    delete owner; // must not wait for the running work
    EXPECT_LT(timer.elapsed(), 500);
    // The abandoned work must end by itself within five seconds, sooner than the eight the server
    // would hold its answer, and still report nothing.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    QCoreApplication::processEvents();
    EXPECT_TRUE(prompt.messages().isEmpty());
}

} // namespace
