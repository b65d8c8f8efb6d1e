/*
 * Supplies the preferences pages with their outside calls and tops up partly filled sets.
 * default_services() wraps the program's functions in lambdas, so an answer is worked out when a
 * page asks, not when the set is built; complete() copies those lambdas into the gaps a caller
 * left.
 */
#include "ui/preferences/services.h"

#include "config/settings.h"
#include "core/ocr_components_manager.h"
#include "core/ocr_components_manager_install.h"
#include "core/telemetry/app_open.h"
#include "core/transformer_deps.h"

namespace velarion::ui::preferences {

PreferencesServices default_services() {
    // language_setup stays empty here, so its connected() is false until a caller sets its
    // functions.
    PreferencesServices s;
    s.ocr.configured_languages = [] { return current_config()->ocr_languages; };
    s.ocr.is_language_installed = [](const OCRLanguageConfig& lang) {
        return velarion::is_language_installed(lang);
    };
    s.ocr.is_engine_installed = [] { return is_tesseract_runtime_installed(); };
    s.ocr.engine_download_url = [] { return tesseract_bundle().url; };
    s.transformer.is_trf_available = [] { return is_trf_available(); };
    s.transformer.libraries_installed = [] { return is_spacy_transformers_installed(); };
    s.transformer.has_gpu = [] { return has_gpu_acceleration(); };
    s.send_opt_out_ping = [] { (void)telemetry::send_telemetry_opt_out_ping(); };
    return s;
}

PreferencesServices complete(PreferencesServices services) {
    const PreferencesServices d = default_services();
    // Generic because the members have different signatures. A caller who sets just has_gpu keeps
    // that one and gets defaults for the others; language_setup is not passed through here and
    // stays as given.
    auto fill = [](auto& member, const auto& fallback) {
        if (!member)
            member = fallback;
    };
    fill(services.ocr.configured_languages, d.ocr.configured_languages);
    fill(services.ocr.is_language_installed, d.ocr.is_language_installed);
    fill(services.ocr.is_engine_installed, d.ocr.is_engine_installed);
    fill(services.ocr.engine_download_url, d.ocr.engine_download_url);
    fill(services.transformer.is_trf_available, d.transformer.is_trf_available);
    fill(services.transformer.libraries_installed, d.transformer.libraries_installed);
    fill(services.transformer.has_gpu, d.transformer.has_gpu);
    fill(services.send_opt_out_ping, d.send_opt_out_ping);
    return services;
}

} // namespace velarion::ui::preferences
