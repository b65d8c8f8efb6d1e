#pragma once
// The setup tasks (the components this machine still lacks, each with its install function) and the worker
// that runs a list of them off the GUI thread (DownloadRun runs it as a background task), reporting progress
// and exactly one outcome through signals.

#include "core/models_manager_download.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <atomic>
#include <functional>

namespace velarion::ui {

// Set once by the user's cancel request, never cleared; install functions test it.
using CancelFlag = std::atomic<bool>;
// Downloads and installs one component; reports (done, total) as often as it likes; fails by throwing an
// exception whose message is a text for the user (a cancellation noticed inside is such a failure).
using InstallFn = std::function<void(const ProgressCallback& on_progress, const CancelFlag& cancel_event)>;

struct SetupTask {
    QString name;         // shown while it runs and in lists of pending downloads
    double size_mb = 0.0; // shown to the user; the task's weight in the overall progress
    InstallFn install;
};

// What the setup windows ask of component management. The program uses the real installers; widget tests
// put fakes in place with ScopedSetupServices.
struct SetupServices {
    std::function<QList<SetupTask>()> build_tasks;
    std::function<bool()> engine_installed;
    std::function<QString()> engine_bundle_url;
    std::function<QSet<QString>()> installed_languages;
};

// The real services: build_setup_tasks, is_tesseract_runtime_installed, the engine archive's address and
// installed_language_codes.
SetupServices real_setup_services();
// The services in use: the real ones unless a ScopedSetupServices lives.
const SetupServices& setup_services();

class ScopedSetupServices {
public:
    explicit ScopedSetupServices(SetupServices services);
    ~ScopedSetupServices();
    ScopedSetupServices(const ScopedSetupServices&) = delete;
    ScopedSetupServices& operator=(const ScopedSetupServices&) = delete;

private:
    const SetupServices* previous_;
    SetupServices services_;
};

// The missing components, in this order: the language model of each working language (its selected
// variant; a selected transformer variant that cannot run is first reset to "lg", with a warning), then,
// unless "ocr/skipped" is set or the engine is missing without a download address, the OCR engine when it
// is missing and the OCR language data files not yet installed. Installs nothing; looks at the file system
// afresh on every call; throws what the component queries throw.
QList<SetupTask> build_setup_tasks();
// Resets every working language whose selected variant is "trf" to "lg", with a warning.
void _fallback_trf_to_lg();

// Runs its tasks, in order, on the thread that calls run(); its signals reach receivers on other threads
// queued. The run ends with exactly one of finished_ok and
// failed. Built without a parent; a worker serves one run.
class DownloadWorker : public QObject {
    Q_OBJECT
public:
    explicit DownloadWorker(QList<SetupTask> tasks);

    const QList<SetupTask>& tasks() const { return tasks_; }
    // Sets the cancel flag and returns at once; callable from any thread, before or during the run.
    void cancel();
    bool is_cancelled() const { return cancel_event_.load(); }

public slots:
    // Runs the list once; a second call does nothing.
    void run();

signals:
    void overall_progress(int percent);
    void task_started(const QString& name);
    void task_progress(qint64 done, qint64 total);
    void finished_ok();
    void failed(const QString& reason);

private:
    const QList<SetupTask> tasks_;
    CancelFlag cancel_event_{false};
    double total_weight_ = 1.0;
    std::atomic<bool> ran_{false};
};

// The overall percentage after `cumulative` MB of `total_weight` are done: trunc(cumulative / weight * 100).
int overall_percent(double cumulative, double total_weight);

} // namespace velarion::ui
