#pragma once
// One page of the setup wizard. The wizard activates a step each time it becomes current, enables Next from
// is_complete() when it shows the step and whenever the step emits step_complete, calls commit() when the
// user goes on, and looks at download_run() before it closes.

#include "ui/setup_wizard/download_run.h"

#include <QWidget>

namespace velarion::ui {

class WizardStep : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void activate() {}
    virtual bool is_complete() const { return true; }
    virtual void commit() {}
    // The step's latest download run, kept after it has ended; null when there is none.
    virtual DownloadRun* download_run() const { return nullptr; }
    // Asks the step's running download to stop; its terminal report still arrives.
    virtual void cancel_download() {}
    bool is_busy() const {
        const DownloadRun* run = download_run();
        return run != nullptr && run->is_running();
    }

signals:
    void step_complete();
};

} // namespace velarion::ui
