#pragma once
// Installing language models into the per-user store, finding obsolete copies and removing them.

#include "core/models_manager.h"
#include "core/models_manager_download.h"

#include <QList>
#include <QString>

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
