#pragma once
// The components that the working languages require: their language models and OCR data files.

#include "core/language_manager.h"
#include "core/models_manager.h"
#include "core/ocr_components_manager_install.h"

#include <QList>
#include <QSet>
#include <QString>

namespace velarion {

// The codes of the five catalogue languages whose effective model is installed.
QSet<QString> installed_language_codes();
// One record per working language in the catalogue: the configuration's model row of that package when
// there is one (every field, digest included), else the chosen variant's package without a digest.
QList<ModelInfo> required_spacy_models();
// The OCR data files of the working languages, the "osd" file first; empty when no working language has
// OCR data listed.
QList<TesseractLanguage> required_ocr_languages();

} // namespace velarion
