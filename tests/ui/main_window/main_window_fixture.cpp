#include "main_window_fixture.h"

#include "core/detectors/presidio_detector.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QStandardPaths>

namespace velarion::testing {

bool install_italian_fixture_model() {
    if (fixtures_dir().isEmpty())
        return false;
    const QString models = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + "/models";
    const QString target = models + "/it_core_news_lg/it_core_news_lg-3.7.0";
    if (!QDir(target).exists() && !copy_tree(fixture_pipeline("it_test_ner_lg"), target))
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

} // namespace velarion::testing
