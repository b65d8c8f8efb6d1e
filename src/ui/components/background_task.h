#pragma once
// Long work (reading, OCR, model loading, detection) runs on a worker thread while the GUI thread keeps
// painting. The caller waits in a local event loop and gets the work's result, or its exception rethrown,
// back on the GUI thread, so handlers read as plain sequential code.

#include <QString>

#include <functional>

class QWidget;

namespace velarion::ui {

// Runs `work` on a new worker thread and returns when it has ended; events are processed meanwhile. An
// exception thrown by `work` is rethrown here. The caller makes sure the user cannot start anything else
// meanwhile (a modal window of its own, such as the splash).
void run_on_worker(const std::function<void()>& work);

// Like run_on_worker, behind a modal busy indicator parented to `parent` with the text `label`: it shows
// an endless progress bar, has no cancel button and cannot be closed by the user; it goes away when the
// work has ended.
void run_with_busy_indicator(QWidget* parent, const QString& label, const std::function<void()>& work);

// The object name of the busy indicator, for tests that look for it while work runs.
inline constexpr const char* kBusyIndicatorName = "busyIndicator";

} // namespace velarion::ui
