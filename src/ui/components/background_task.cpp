#include "ui/components/background_task.h"

#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace velarion::ui {

namespace {

// A dialog the user cannot dismiss: Escape and the close button do nothing while the work runs.
class BusyDialog : public QDialog {
public:
    BusyDialog(QWidget* parent, const QString& label) : QDialog(parent) {
        setObjectName(QString::fromLatin1(kBusyIndicatorName));
        setWindowFlags((windowFlags() | Qt::CustomizeWindowHint | Qt::WindowTitleHint) &
                       ~(Qt::WindowCloseButtonHint | Qt::WindowContextHelpButtonHint));
        setWindowModality(Qt::ApplicationModal);
        setWindowTitle(QStringLiteral("Velarion"));
        auto* layout = new QVBoxLayout(this);
        auto* text = new QLabel(label, this);
        text->setWordWrap(true);
        layout->addWidget(text);
        auto* bar = new QProgressBar(this);
        bar->setRange(0, 0); // endless
        bar->setTextVisible(false);
        layout->addWidget(bar);
        setMinimumWidth(360);
    }
    void allow_close() { closable_ = true; }
    void reject() override {
        if (closable_)
            QDialog::reject();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (closable_)
            QDialog::closeEvent(event);
        else
            event->ignore();
    }

private:
    bool closable_ = false;
};

} // namespace

void run_on_worker(const std::function<void()>& work) {
    std::exception_ptr error;
    QEventLoop loop;
    std::unique_ptr<QThread> thread(QThread::create([&work, &error] {
        try {
            work();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    thread->start();
    // The loop may only start after the thread ended (a queued quit is still delivered then), so the wait
    // below never misses the end.
    loop.exec();
    thread->wait();
    if (error)
        std::rethrow_exception(error);
}

void run_with_busy_indicator(QWidget* parent, const QString& label, const std::function<void()>& work) {
    BusyDialog dialog(parent, label);
    dialog.show();
    std::exception_ptr error;
    try {
        run_on_worker(work);
    } catch (...) {
        error = std::current_exception();
    }
    dialog.allow_close();
    dialog.close();
    if (error)
        std::rethrow_exception(error);
}

} // namespace velarion::ui
