/*
 * Finds the icon files in the resources folder and builds a QIcon from them; load_app_icon() turns
 * to the single-file lookup of resolve_app_icon_path() only when its own loading gave nothing.
 */
#include "ui/app_icon.h"

#include "core/utils/paths.h"

#include <QDir>
#include <QFileInfo>

namespace velarion {

namespace {
QString resources_dir() {
    return QDir(application_dir()).filePath(QStringLiteral("resources"));
}
} // namespace

std::optional<QString> resolve_app_icon_path() {
    // The list order is the preference: with both files present the .ico path is returned and the
    // .png is not tested.
    for (const char* name : {"icon.ico", "icon.png"}) {
        const QString path = QDir(resources_dir()).filePath(QString::fromLatin1(name));
        if (QFileInfo::exists(path))
            return path;
    }
    return std::nullopt;
}

QIcon load_app_icon() {
    QIcon icon;
    const QDir dir(resources_dir());
    if (QFileInfo::exists(dir.filePath(QStringLiteral("icon.ico"))))
        icon.addFile(dir.filePath(QStringLiteral("icon.ico")));
    if (QFileInfo::exists(dir.filePath(QStringLiteral("icon.png"))))
        for (int size : {16, 20, 24, 32, 40, 48, 64, 96, 128, 256})
            icon.addFile(dir.filePath(QStringLiteral("icon.png")), QSize(size, size));
    if (icon.isNull()) {
        if (const auto path = resolve_app_icon_path())
            return QIcon(*path);
    }
    return icon;
}

} // namespace velarion
