#pragma once
// What batch mode takes from the installed components, and only from them: none of the windowed program's
// settings (stored model variants, working languages, OCR engine and data paths) decides what a batch run
// loads or runs.

#include "core/detectors/presidio_detector.h"

namespace velarion {

// The detector's pipelines of a batch run, which detects in Italian only: the largest installed standard
// variant of the Italian model ("lg", then "md", then "sm"), as both the working pipeline and the fallback;
// none when no Italian model is installed.
DetectorPipelines batch_detector_pipelines();

// Sets batch mode up before anything reads a setting: the settings store is pointed at no location at all,
// so every read gives the caller's default and every write is dropped; batch_detector_pipelines() becomes
// the detector's source and Italian the entity catalogue's working language. The per-user folders of the
// installed components (Qt's standard locations) stay those of the windowed program.
void prepare_batch_components();

} // namespace velarion
