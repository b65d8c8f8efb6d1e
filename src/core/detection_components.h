#pragma once
// Where detection meets the component side: the working languages of the language manager and the
// pipelines of the model store, handed to the entity catalogue and the detector. The program's entry calls
// this once, before anything detects.

#include "core/detectors/presidio_detector.h"

namespace velarion {

// The detector's pipelines as the components have them now: for each working language with a selected
// variant whose package is installed, that package's folder; as the fallback, the installed package of the
// selected Italian variant, else the default Italian model, else none.
DetectorPipelines installed_detector_pipelines();

// Installs the language manager's working languages as the entity catalogue's source,
// installed_detector_pipelines() as the detector's pipeline source, and the model store's folders and
// downloader as the transformer recognizer's. The shared detector, when already
// built, is kept until it is reloaded.
void connect_detection_to_components();

} // namespace velarion
