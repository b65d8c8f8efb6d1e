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

// ---- Installation, obsolete copies and removal ----------------------------------------------------------

// The pipelines installed system-wide with the program: "share/velarion/models" of the installation prefix
// (the application folder's parent). Looked up before the per-user folder; never written by the store.
QString system_models_dir();

} // namespace velarion

#include "core/models_manager_download.h"

#include <QList>

#include <atomic>

namespace velarion {

// Downloads the package archive to "<models>/<name>.whl", checks it against `sha256` when one is given,
// extracts it into a temporary folder beside the package folder and only then replaces "<models>/<name>"
// (and the archive's other top-level entries) with what it holds; the archive is deleted after the
// extraction. Returns the package folder. Throws what the download and the digest check throw (the store is
// unchanged), std::runtime_error "Il file scaricato per '<name>' non è un archivio ZIP valido. Potrebbe
// essere corrotto o l'URL errato." with the ZIP reader's error nested, or the file-system error; after an
// extraction failure the installed package is still the previous one.
QString download_and_install_model(const ModelInfo& model, const ProgressCallback& on_progress = {},
                                   const std::atomic<bool>* cancel_event = nullptr);

// The installed per-user copies of variants that the working languages no longer select (none for a
// language whose selected model is missing), working languages in order, variants in table order, each
// package name once.
QList<ModelInfo> get_obsolete_installed_models();

// Deletes the per-user package folder `model_name`; true when it was deleted. A failure is logged
// ("Errore rimozione <name>: <error>") and gives false.
bool remove_model(const QString& model_name);

// The required models of the working languages that are not installed, in their order.
QList<ModelInfo> missing_models();

} // namespace velarion
