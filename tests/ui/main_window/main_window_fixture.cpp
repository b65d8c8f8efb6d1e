/*
 * Puts the Italian test model in place, makes a shown main window over the shared detector for
 * each test, and supplies the helpers for files, drops and table rows. SetUp needs its order: the
 * detector is reloaded first, the derived fixture's before_window follows, and the window comes
 * last because it takes the detector instance and reads the settings as they then stand. The
 * helpers that reach into window_ work only once SetUp has completed.
 */
#include "main_window_fixture.h"

#include "core/detectors/presidio_detector.h"
#include "core/settings_store.h"
#include "test_support.h"
#include "ui/mapping_viewer.h"

#include <QCoreApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTableView>
#include <QTextEdit>
#include <QWidget>

namespace velarion::testing {

bool install_italian_fixture_model() {
    if (fixtures_dir().isEmpty())
        return false;
    // A model folder that already exists is reused, so the install runs only when it is missing.
    if (!QDir(italian_lg_model_dir()).exists() && !install_fixture_as_italian_lg("it_test_ner_lg"))
        return false;
    QSettings().setValue("languages/working", QStringList{"it"});
    PresidioDetector::reload();
    return true;
}

QString write_text_file(const QString& dir, const QString& name, const QString& text) {
    const QString path = dir + "/" + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return {};
    file.write(text.toUtf8());
    return path;
}

QByteArray read_all(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool drop_on(QWidget* zone, const QMimeData& mime) {
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &enter);
    // A zone that refuses the drag gets no drop event, as in a real drag.
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(zone, &drop);
    return drop.isAccepted();
}

int viewer_row_of(const ui::MappingViewer& viewer, const QString& original) {
    for (int row = 0; row < row_count(viewer); ++row)
        if (cell_text(viewer, row, ui::MappingViewer::COL_ORIGINAL) == original)
            return row;
    return -1;
}

void MainWindowFixture::SetUp() {
    if (!install_italian_fixture_model())
        GTEST_SKIP() << "reference fixtures not found";
    QSettings().remove(settings_keys::NER_LANGUAGE_OVERRIDE);
    ASSERT_TRUE(dir_.isValid());
    before_window();
    // An ASSERT in before_window leaves only that function, so its failure has to be looked for
    // here before the window is made.
    if (HasFatalFailure())
        return;
    window_ = std::make_unique<ui::MainWindow>(PresidioDetector::instance(), QString());
    window_->show();
}

void MainWindowFixture::TearDown() {
    // window_ is null when SetUp skipped or stopped early, or when the test destroyed the window
    // itself; TearDown runs in these cases too.
    if (window_)
        window_->controller()->mark_session_saved(); // no question when the fixture closes it
}

void MainWindowFixture::anonymize_text(const QString& text) {
    window_->input_panel()->input_edit()->setPlainText(text);
    window_->anonymize_tab()->on_anonymize();
    wait_for_tasks();
}

QString MainWindowFixture::alias_of(const QString& original) const {
    for (const MappingTriple& row : window_->controller()->session().iter_mappings())
        if (row.original == original)
            return row.alias;
    return {};
}

QString MainWindowFixture::file(const QString& name, const QString& text) const {
    return write_text_file(dir_.path(), name, text);
}

QString MainWindowFixture::status_message() const {
    return window_->statusBar()->currentMessage();
}

} // namespace velarion::testing
