// Work on a worker thread behind the busy indicator: the GUI thread keeps handling events, the indicator
// is modal and cannot be dismissed, errors come back as exceptions on the GUI thread.

#include "ui/components/background_task.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QThread>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

using namespace velarion::ui;

namespace {

QDialog* busy_indicator() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->objectName() == QLatin1String(kBusyIndicatorName) && w->isVisible())
            return qobject_cast<QDialog*>(w);
    return nullptr;
}

} // namespace

TEST(BackgroundTask, WorkRunsOffTheGuiThreadWhileEventsAreHandled) {
    QWidget parent;
    parent.show();
    QThread* worker_thread = nullptr;
    std::atomic<bool> release{false};
    bool indicator_seen = false, indicator_modal = false, still_open_after_escape = false;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (QDialog* dialog = busy_indicator()) {
            indicator_seen = true;
            indicator_modal = dialog->isModal() || dialog->windowModality() != Qt::NonModal;
            QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
            QApplication::sendEvent(dialog, &escape);
            dialog->close();
            still_open_after_escape = dialog->isVisible();
        }
        if (ticks >= 5)
            release = true;
    });
    ticker.start(10);
    run_with_busy_indicator(&parent, QStringLiteral("Lavoro in corso"), [&] {
        worker_thread = QThread::currentThread();
        while (!release)
            QThread::msleep(5);
    });
    EXPECT_NE(worker_thread, QThread::currentThread());
    EXPECT_GE(ticks, 5); // the GUI thread handled timer events while the work ran
    EXPECT_TRUE(indicator_seen);
    EXPECT_TRUE(indicator_modal);
    EXPECT_TRUE(still_open_after_escape);
    EXPECT_EQ(busy_indicator(), nullptr); // gone once the work ended
}

TEST(BackgroundTask, AnErrorOfTheWorkIsRethrownOnTheCallingThread) {
    QWidget parent;
    EXPECT_THROW(run_with_busy_indicator(&parent, QStringLiteral("x"),
                                         [] { throw std::runtime_error("lettura fallita"); }),
                 std::runtime_error);
    EXPECT_EQ(busy_indicator(), nullptr);
    try {
        run_on_worker([] { throw std::invalid_argument("valore"); });
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "valore");
    }
}
