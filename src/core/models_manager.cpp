/*
 * Finds the folder from which a language package can be loaded, by trying a fixed order of places
 * on disk. The search goes from the system-wide folder to the one beside the executable and then
 * to the per-user store, and the first hit ends it. The yes-or-no check runs the same search, so
 * both answers agree, and no lookup result is cached.
 */
#include "core/models_manager.h"

#include "core/language_manager.h"
#include "core/utils/paths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace velarion {

const ModelInfo& italian_model() {
    static const ModelInfo model{
        QStringLiteral("it_core_news_lg"), QStringLiteral("3.7.0"),
        model_archive_url(QStringLiteral("it_core_news_lg"), QStringLiteral("3.7.0")), 260, std::nullopt};
    return model;
}

QString user_models_dir() {
    const QString dir = QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation))
                            .filePath(QStringLiteral("models"));
    QDir().mkpath(dir);
    return dir;
}

QString _exe_dir() {
    return application_dir();
}

std::optional<QString> installed_model_path(const ModelInfo& model) {
    // filePath() of an empty name gives the folder itself, so an existing models folder would
    // otherwise count as an installed model.
    if (model.name.isEmpty())
        return std::nullopt;
    // A pipeline installed system-wide stands where the runtime's importable package would.
    const QString system = QDir(system_models_dir()).filePath(model.name);
    if (QFileInfo(system).isDir())
        return system;
    // Neither here nor in the system folder are the version and config.cfg looked at.
    const QString beside = QDir(_exe_dir()).filePath(QStringLiteral("models/") + model.name);
    if (QFileInfo::exists(beside))
        return beside;
    const QDir package(QDir(user_models_dir()).filePath(model.name));
    if (!QFileInfo(package.path()).isDir())
        return std::nullopt;
    const auto has_config = [](const QString& dir) {
        return QFileInfo(QDir(dir).filePath(QStringLiteral("config.cfg"))).isFile();
    };
    // For it_core_news_lg 3.7.0 this is "it_core_news_lg/it_core_news_lg-3.7.0" in the store.
    const QString preferred = package.filePath(model.name + u'-' + model.version);
    if (QFileInfo(preferred).isDir() && has_config(preferred))
        return preferred;
    QStringList entries = package.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    std::sort(entries.begin(), entries.end(),
              [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
    // A sub-folder of another version is accepted too, so "installed" does not guarantee the
    // requested version.
    for (const QString& e : entries) {
        const QString p = package.filePath(e);
        if (QFileInfo(p).isDir() && has_config(p))
            return p;
    }
    if (has_config(package.path()))
        return package.path();
    return std::nullopt;
}

bool is_model_installed(const ModelInfo& model) {
    return installed_model_path(model).has_value();
}

} // namespace velarion
