#pragma once
// The language-model store: where an installed pipeline package can be loaded from. Every question is
// answered from the file system at the moment it is asked.

#include <QString>

#include <optional>

namespace velarion {

struct ModelInfo {
    QString name; // package name, also its folder in the store
    QString version;
    QString url;
    int size_mb = 0;
    std::optional<QString> sha256;

    bool operator==(const ModelInfo&) const = default;
};

// it_core_news_lg 3.7.0, the detector's last resort.
const ModelInfo& italian_model(); // ITALIAN_MODEL

// The per-user models folder (Qt's AppLocalDataLocation + "/models"), created with its parents.
QString user_models_dir();
QString _exe_dir();

// Where the model can be loaded from: the folder "<name>" of system_models_dir() when it exists (the
// system-wide installation takes the place of a runtime's importable package); else "models/<name>" beside
// the executable when it exists; else in the per-user folder "<name>/<name>-<version>" holding config.cfg,
// else the first such sub-folder in case-insensitive name order, else "<name>" itself when it holds
// config.cfg; else no value.
std::optional<QString> installed_model_path(const ModelInfo& model);
bool is_model_installed(const ModelInfo& model);

// The pipelines installed system-wide with the program: "share/velarion/models" of the installation prefix
// (the application folder's parent). Looked up before the per-user folder; never written by the store.
QString system_models_dir();

} // namespace velarion
