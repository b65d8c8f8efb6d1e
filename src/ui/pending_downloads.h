#pragma once
// The start-up's question about components that are still missing after the setup wizard: what will be
// downloaded and how large it is; on Yes the downloads run in the task dialog. Every outcome lets the start
// go on: what is not installed is reported by detection when it is needed.

#include "ui/setup_wizard/download_runner.h"

#include <QList>
#include <QString>

class QWidget;

namespace velarion::ui {

enum class PendingDownloads {
    NothingPending, // no window was shown
    Installed,      // every pending task completed
    Declined,       // the user answered No or closed the question
    Failed,         // the download dialog did not end accepted, or the list could not be built
};

// A size for the user: under 0.1 MB the whole kilobytes ("51 KB"), else megabytes with one decimal
// ("2.6 MB").
QString _fmt_size_mb(double mb);
// The question's text for the tasks.
QString pending_downloads_message(const QList<SetupTask>& tasks);
// Asks (owned by `parent`) and runs the downloads on Yes. Catches and shows what the component queries
// throw.
PendingDownloads run_pending_downloads(QWidget* parent = nullptr);

} // namespace velarion::ui
