#pragma once
// The transformer runtime behind the "trf" model variant: whether it is present, whether the variant may
// be offered, whether a working language has chosen it, and whether a GPU is there for it. The runtime
// (BERT token classification, libs/nlp) is built into the program, so nothing is ever installed for it:
// the variant is present as soon as a copy of the model lies where the transformer recognizer looks.

#include "core/models_manager_download.h"

#include <QString>

#include <atomic>
#include <optional>

namespace velarion {

// Estimated download size of the transformer libraries, in MB.
inline constexpr int TRANSFORMER_DEPS_SIZE_MB = 2500;
// The transformer runtime is part of this build: the only download the variant needs is the model.
inline constexpr bool TRANSFORMER_RUNTIME_BUILT_IN = true;
// Approximate size of the multilingual NER model's files, in MB.
inline constexpr int HF_MODEL_SIZE_MB = 710;

// The folder "models_hf_ner" of the application folder (a copy delivered with the program).
QString bundled_hf_model_dir();
// The per-user copy of the model: "models_hf_ner" in the per-user data folder of the model store (the
// Linux form of LOCALAPPDATA\Velarion); empty when there is no per-user data folder. Not created here.
QString user_hf_model_dir();
// The first of the two folders that holds "config.json", or no value.
std::optional<QString> local_hf_model_dir();

// True for a compiled, delivered build (always, for this program).
bool is_frozen();
// Whether the transformer runtime can run: it is built in, and a model folder is present.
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
