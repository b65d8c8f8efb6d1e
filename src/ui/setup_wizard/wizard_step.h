#pragma once
// One page of the setup wizard. The wizard activates a step each time it becomes current, enables Next from
// is_complete() when it shows the step and whenever the step emits step_complete, calls commit() when the
// user goes on, and looks at busy_thread() before it closes.

#include <QThread>
#include <QWidget>

namespace velarion::ui {

class WizardStep : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;

    virtual void activate() {}
    virtual bool is_complete() const { return true; }
    virtual void commit() {}
    // The thread of the step's latest download run, kept after it has finished; null when there is none.
    virtual QThread* download_thread() const { return nullptr; }
    // Asks the step's running download to stop; its terminal report still arrives.
    virtual void cancel_download() {}
    bool is_busy() const {
        QThread* thread = download_thread();
        return thread != nullptr && thread->isRunning();
    }

signals:
    void step_complete();
};

} // namespace velarion::ui
