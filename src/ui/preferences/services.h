#pragma once
// What the preferences pages need from outside the dialog, as function objects with the program's real
// services as defaults. The main window hands the add-language flow of the setup wizard here; tests hand
// fakes for everything that would touch the network, installed components or the real wizard.

#include "config/base.h"

#include <QList>
#include <QString>

#include <functional>

class QWidget;

namespace velarion::ui::preferences {

// A component still to download, as the pending-download question lists it.
struct PendingTask {
    QString name;
    double size_mb = 0.0;
    bool operator==(const PendingTask&) const = default;
};

// The setup flows the languages page starts. Empty members: the page offers no add-language button.
struct LanguageSetupFlow {
    // Runs the setup wizard on its language step, modally over `parent`; true when it was finished.
    std::function<bool(QWidget* parent)> run_language_wizard;
    // The components still missing, in the order they would be installed.
    std::function<QList<PendingTask>()> pending_tasks;
    // Downloads and installs the components pending_tasks() listed, with the progress dialog over
    // `parent`; returns after the work has ended, true when every task finished.
    std::function<bool(QWidget* parent)> run_pending_tasks;

    bool connected() const { return run_language_wizard && pending_tasks && run_pending_tasks; }
};

// The OCR state the languages page shows.
struct OcrEnvironment {
    std::function<QList<OCRLanguageConfig>()> configured_languages; // the configured OCR language data
    std::function<bool(const OCRLanguageConfig&)> is_language_installed;
    std::function<bool()> is_engine_installed;
    std::function<QString()> engine_download_url; // empty: the engine cannot be downloaded
};

// The transformer state the NER models page shows.
struct TransformerEnvironment {
    std::function<bool()> is_trf_available;
    std::function<bool()> libraries_installed;
    std::function<bool()> has_gpu;
};

struct PreferencesServices {
    LanguageSetupFlow language_setup;
    OcrEnvironment ocr;
    TransformerEnvironment transformer;
    // Sends the opt-out usage ping; the result is not used.
    std::function<void()> send_opt_out_ping;
};

// The program's own services, with no add-language flow (the main window sets one).
PreferencesServices default_services();
// `services` with every empty member except the add-language flow filled from default_services().
PreferencesServices complete(PreferencesServices services);

} // namespace velarion::ui::preferences
