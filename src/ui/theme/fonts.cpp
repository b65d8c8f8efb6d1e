/*
 * Loads the font files of one folder into Qt's process-wide font database in a fixed order and
 * gathers the family names Qt reports for them.
 */
#include "ui/theme/fonts.h"

#include "core/utils/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>

#include <algorithm>

namespace velarion::ui {

bool FontRegistry::register_folder(const QString& folder) {
    if (registered_)
        return true;
    const QDir dir(folder);
    if (!QFileInfo(folder).isDir())
        return false;
    QFileInfoList files;
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Readable)) {
        const QString name = info.fileName();
        if (name.endsWith(QStringLiteral(".ttf"), Qt::CaseInsensitive) ||
            name.endsWith(QStringLiteral(".otf"), Qt::CaseInsensitive))
            files.append(info);
    }
    std::sort(files.begin(), files.end(), [](const QFileInfo& a, const QFileInfo& b) {
        return a.fileName().compare(b.fileName(), Qt::CaseInsensitive) < 0;
    });
    for (const QFileInfo& info : files) {
        const int id = QFontDatabase::addApplicationFont(info.absoluteFilePath());
        if (id < 0)
            continue;
        // Two files, such as the regular and bold cuts of one typeface, can report the same
        // family: it is listed once, where it first appears.
        for (const QString& family : QFontDatabase::applicationFontFamilies(id))
            if (!families_.contains(family))
                families_.append(family);
    }
    // An existing folder is enough to get here, even if it held no loadable font.
    registered_ = true;
    return true;
}

QString fonts_dir() {
    return QDir(application_dir()).filePath(QStringLiteral("resources/fonts"));
}

} // namespace velarion::ui
