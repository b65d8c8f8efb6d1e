// The main window's clipboard and text-file saving: what lands on the clipboard and on disk, the dialog
// asked, cancelling, an empty text and a write that fails.

#include "core/i18n.h"
#include "main_window_fixture.h"
#include "scripted_prompt.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QStatusBar>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velarion;
using velarion::testing::ScriptedPrompt;
using velarion::ui::MainWindow;

namespace {

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

class MainWindowOutputTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        window_ = std::make_unique<MainWindow>(std::nullopt, QStringLiteral("nessun modello"));
    }
    QTemporaryDir dir_;
    std::unique_ptr<MainWindow> window_;
};

} // namespace

TEST_F(MainWindowOutputTest, CopyPutsThePlainTextOnTheClipboardAndSaysSo) {
    for (const QString& text : {QStringLiteral("<b>Mario</b> & Co."), QString()}) {
        QApplication::clipboard()->setText(QStringLiteral("prima"));
        window_->statusBar()->clearMessage();
        window_->copy_to_clipboard(text);
        EXPECT_EQ(QApplication::clipboard()->text(), text);
        EXPECT_EQ(window_->statusBar()->currentMessage(), t("msg.copy_success"));
    }
}

TEST_F(MainWindowOutputTest, SavedTextIsUtf8WithItsLineFeedsAndReplacesTheFile) {
    const QString path = dir_.filePath(QStringLiteral("risultato"));
    QFile old(path);
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("un contenuto precedente, più lungo del nuovo");
    old.close();

    ScriptedPrompt prompt;
    prompt.choose({path});
    window_->save_text_to_file(QStringLiteral("Müller\nRoma"), QStringLiteral("risultato.html"),
                               QStringLiteral("File HTML (*.html)"));
    ASSERT_EQ(prompt.files().size(), 1);
    EXPECT_EQ(prompt.files()[0].request.kind, ui::FileDialogKind::SaveFile);
    EXPECT_EQ(prompt.files()[0].request.title, t("btn.save_as"));
    EXPECT_EQ(prompt.files()[0].request.directory, QStringLiteral("risultato.html"));
    EXPECT_EQ(prompt.files()[0].request.filter, QStringLiteral("File HTML (*.html)"));
    EXPECT_TRUE(prompt.messages().isEmpty());
    // No suffix added, no byte-order mark, line feeds as they are.
    EXPECT_EQ(read_all(path), QByteArray("M\xc3\xbcller\nRoma"));
    EXPECT_EQ(window_->statusBar()->currentMessage(), QStringLiteral("\u2713 Salvato: ") + path);
    EXPECT_EQ(QDir(dir_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"risultato"});
}

TEST_F(MainWindowOutputTest, TheDefaultFilterIsTheTextFilesOne) {
    ScriptedPrompt prompt;
    prompt.cancel_file_dialog();
    window_->save_text_to_file(QStringLiteral("testo"), QStringLiteral("risultato.txt"));
    ASSERT_EQ(prompt.files().size(), 1);
    EXPECT_EQ(prompt.files()[0].request.filter, QStringLiteral("File di testo (*.txt)"));
    // Cancelled: nothing written, nothing shown.
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_TRUE(QDir(dir_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}

TEST_F(MainWindowOutputTest, AnEmptyTextOpensNoDialogAndSaysWhy) {
    ScriptedPrompt prompt;
    window_->save_text_to_file(QString(), QStringLiteral("risultato.txt"));
    EXPECT_TRUE(prompt.files().isEmpty());
    EXPECT_TRUE(prompt.messages().isEmpty());
    EXPECT_FALSE(window_->statusBar()->currentMessage().isEmpty());
}

TEST_F(MainWindowOutputTest, AFailedWriteIsShownAndLeavesNothingBehind) {
    const QString missing_folder = dir_.filePath(QStringLiteral("non-esiste/risultato.txt"));
    ScriptedPrompt prompt;
    prompt.choose({missing_folder}).answer(QMessageBox::Ok);
    window_->save_text_to_file(QStringLiteral("testo"), QStringLiteral("risultato.txt"));
    ASSERT_EQ(prompt.messages().size(), 1);
    EXPECT_EQ(prompt.messages()[0].request.kind, ui::MessageKind::Critical);
    EXPECT_EQ(prompt.messages()[0].request.title, t("msg.error"));
    EXPECT_TRUE(prompt.messages()[0].request.text.startsWith(QStringLiteral("Impossibile salvare:\n")));
    EXPECT_GT(prompt.messages()[0].request.text.size(), QStringLiteral("Impossibile salvare:\n").size());
    EXPECT_TRUE(QDir(dir_.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden));
}
