#pragma once
// The optional transformer runtime behind the "trf" model variant: whether it is present, whether the
// variant may be offered, whether a working language has chosen it, and whether a GPU is there for it.
// This build carries no transformer runtime and cannot install one.

#include "core/models_manager_download.h"

#include <atomic>

namespace velarion {

// Estimated download size of the transformer libraries, in MB.
inline constexpr int TRANSFORMER_DEPS_SIZE_MB = 2500;

// True for a compiled, delivered build (always, for this program).
bool is_frozen();
// Whether the transformer inference libraries are present (never, in this build).
bool is_spacy_transformers_installed();
// Whether this build can install them (never).
bool can_install_transformer_deps();
// is_spacy_transformers_installed() or can_install_transformer_deps().
bool is_trf_available();
// Whether a CUDA driver is present (libcuda.so.1 can be loaded); probed once per process.
bool has_gpu_acceleration();
inline bool has_cuda_gpu() {
    return has_gpu_acceleration();
}
// Whether a working language has the "trf" variant selected.
bool any_trf_model_selected();
// any_trf_model_selected() and not is_spacy_transformers_installed().
bool any_trf_model_needs_install();
// Returns at once, reporting (1, 1), when the libraries are present; otherwise throws std::runtime_error
// "Impossibile installare dipendenze in un build compilato. I modelli Transformer richiedono un build che
// includa transformers e torch." (a compiled build never runs a package installer).
void install_spacy_transformers(const ProgressCallback& on_progress = {},
                                const std::atomic<bool>* cancel_event = nullptr);

} // namespace velarion
