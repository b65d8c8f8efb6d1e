#pragma once
// Shared set-up of the preferences tests: a cleared settings store with chosen working languages, and
// services that touch no installed component, no network and no real wizard.

#include "core/settings_store.h"
#include "ui/preferences/services.h"

#include <QSettings>
#include <QStringList>

#include <functional>

namespace velarion::testing {

inline void reset_store(const QStringList& working = {"it"}) {
    auto s = app_settings();
    s->clear();
    if (!working.isEmpty())
        s->setValue(settings_keys::WORKING_LANGUAGES, working);
    s->sync();
}

inline QVariant stored(const QString& key) {
    auto s = app_settings();
    s->sync();
    return s->value(key);
}

inline OCRLanguageConfig ocr_entry(const QString& code, const QString& name) {
    return OCRLanguageConfig{code, name, QStringLiteral("https://example.invalid/") + code, 10.0};
}

// OCR data: `configured` entries, of which `installed` codes are present; engine installed.
inline ui::preferences::OcrEnvironment fake_ocr(QList<OCRLanguageConfig> configured, QStringList installed,
                                                bool engine_installed = true, QString engine_url = {}) {
    ui::preferences::OcrEnvironment env;
    env.configured_languages = [configured] { return configured; };
    env.is_language_installed = [installed](const OCRLanguageConfig& e) {
        return installed.contains(e.code);
    };
    env.is_engine_installed = [engine_installed] { return engine_installed; };
    env.engine_download_url = [engine_url] { return engine_url; };
    return env;
}

inline ui::preferences::TransformerEnvironment fake_transformer(bool available, bool libraries, bool gpu) {
    return {[available] { return available; }, [libraries] { return libraries; }, [gpu] { return gpu; }};
}

// Services for a whole dialog: no OCR data, no transformer, a counted opt-out ping.
inline ui::preferences::PreferencesServices fake_services(int* opt_out_pings = nullptr) {
    ui::preferences::PreferencesServices s;
    s.ocr = fake_ocr({ocr_entry("ita", "Italiano"), ocr_entry("eng", "English")}, {"ita", "eng"});
    s.transformer = fake_transformer(false, false, false);
    s.send_opt_out_ping = [opt_out_pings] {
        if (opt_out_pings)
            ++*opt_out_pings;
    };
    return s;
}

} // namespace velarion::testing
