#pragma once
// Shared by the main-window tests: the Italian fixture pipeline installed as the program's model, the
// window made over it, the letter most tests anonymize and the small helpers they all use.

#include "ui/anonymize_tab.h"
#include "ui/deanonymize_tab.h"
#include "ui/input_panel.h"
#include "ui/main_window.h"
#include "ui/output_actions.h"
#include "ui/session_controller.h"
#include "ui_test_helpers.h"
#include "views_test_helpers.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

class QMimeData;
class QWidget;

namespace velarion::ui {
class MappingViewer;
}

namespace velarion::testing {

// Installs the fixture pipeline "it_test_ner_lg" as "it_core_news_lg" in the private per-user models
// folder, makes Italian the working language and rebuilds the shared detector. False when the fixtures
// are missing (the caller skips).
bool install_italian_fixture_model();

// The files of a test: a folder of its own, removed afterwards.
QString write_text_file(const QString& dir, const QString& name, const QString& text);

// The whole content of a file, or "<unreadable>".
QByteArray read_all(const QString& path);

// Drags `mime` over `zone` and drops it there, as another program would.
bool drop_on(QWidget* zone, const QMimeData& mime);

// The row of `original` in the viewer's table, or -1.
int viewer_row_of(const ui::MappingViewer& viewer, const QString& original);

// The letter most tests anonymize, and the values in it the fixture pipeline finds.
inline const QString kLetter = QStringLiteral(
    "Spett.le Mario Rossi,\n"
    "le confermiamo il bonifico dal conto IT60X0542811101000000123456 intestato a Mario Rossi.\n"
    "Codice fiscale: RSSMRA85T10A562S. Per chiarimenti scriva a mario.rossi@example.com.\n");
inline const QString kIban = QStringLiteral("IT60X0542811101000000123456");
inline const QString kFiscalCode = QStringLiteral("RSSMRA85T10A562S");
inline const QString kEmail = QStringLiteral("mario.rossi@example.com");

// A shown main window over the shared detector on the Italian fixture pipeline (the test skips when the
// fixtures are missing), with the NER language left automatic and a temporary folder of the test's own.
class MainWindowFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    // What a fixture sets up before the window is made (settings it reads, services it uses).
    virtual void before_window() {}

    // Puts `text` in the input and runs the anonymization to its end.
    void anonymize_text(const QString& text);
    // The alias of `original` in the window's session, or empty.
    QString alias_of(const QString& original) const;
    // A UTF-8 text file in the test's folder; its path.
    QString file(const QString& name, const QString& text) const;
    QString status_message() const;

    QTemporaryDir dir_;
    std::unique_ptr<ui::MainWindow> window_;
};

} // namespace velarion::testing
