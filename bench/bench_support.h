#pragma once
// Shared by the benchmarks (which do not link the test support library: it holds the test entry point).

#include <QString>
#include <QStringList>

namespace velarion::bench {

// Copies the folder `from` with everything below it to `to` (created); the copies are writable by their
// owner, as fixtures may be read-only. Returns false when a file could not be copied.
bool copy_tree(const QString& from, const QString& to);

// The shared folder with the reference fixtures: $VELARION_SHARED_DIR, else the one beside the checkout.
QString shared_dir();

// The Italian fixture pipeline (it_test_ner_lg) installed as the catalogue's "it_core_news_lg" in the model
// store folder `models_dir`. Returns false when it could not be copied.
bool install_italian_fixture_pipeline(const QString& models_dir);

// kB of a field of the process's /proc/self/status ("VmHWM", "VmRSS", "RssAnon" …); -1 when it cannot be
// read.
long status_kb(const char* field);

// Resets the kernel's high-water mark of the process's resident set (VmHWM) to its current size; false
// when it cannot.
bool reset_peak_rss();

// Points HOME (which a benchmark may also use for its own files) and the per-user settings and data folders
// at a private folder that lasts until the process ends, so that a benchmark never reads or changes the real
// ones. Call before the application object.
void use_private_home();

// Names the application as the program does, so that its settings go to the private home's store, and
// stores `languages` as the working languages. Call after the application object.
void name_application(const QStringList& languages);

} // namespace velarion::bench
