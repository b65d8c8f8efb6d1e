#pragma once
// Small helpers shared by the widget tests.

#include "core/utils/paths.h"
#include "ui/access_keys.h"
#include "ui/components/background_task.h"
#include "ui/theme/color_scheme.h"
#include "ui/theme/manager.h"

#include <QAbstractItemView>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QColor>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QIcon>
#include <QImage>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>
#include <QTextEdit>
#include <QThread>
#include <QThreadPool>
#include <atomic>
#include <gtest/gtest.h>
#include <memory>

namespace velarion::testing {

// Restores the application folder when the test ends.
struct AppDirGuard {
    QString old = application_dir();
    ~AppDirGuard() { set_application_dir(old); }
};

// A menu entry's text as the user reads it: without the ampersand that marks its access key.
inline QString shown(const QAction* action) {
    return ui::text_without_access_key(action->text());
}

// The program's sheet of `theme` ("light" or "dark") on the application for the test's lifetime; the widget
// tests' entry has registered the application's own fonts, so the sheet's families resolve to the delivered
// files and never to whatever the machine has.
struct ThemeSheetGuard {
    explicit ThemeSheetGuard(const QString& theme = QStringLiteral("light")) {
        ui::install_theme_sheet(theme);
    }
    ~ThemeSheetGuard() { qApp->setStyleSheet(QString()); }
    ThemeSheetGuard(const ThemeSheetGuard&) = delete;
    ThemeSheetGuard& operator=(const ThemeSheetGuard&) = delete;
};

// A colour scheme the test sets.
class FakeColorScheme : public ui::ColorSchemeSource {
public:
    explicit FakeColorScheme(ui::ColorScheme scheme) : scheme_(scheme) {}
    ui::ColorScheme scheme() const override { return scheme_; }
    void set(ui::ColorScheme scheme) {
        scheme_ = scheme;
        emit scheme_changed();
    }

private:
    ui::ColorScheme scheme_;
};

// The colour of the most opaque pixel of the image (the ink of a line drawing), without alpha.
inline QColor ink_color(const QImage& image) {
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QColor best(Qt::transparent);
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            const QColor c = argb.pixelColor(x, y);
            if (c.alpha() > best.alpha())
                best = c;
        }
    best.setAlpha(255);
    return best;
}

// Whether two colours differ by at most `tolerance` in each channel.
inline bool near_color(const QColor& a, const QColor& b, int tolerance = 3) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// Handles events until `done` holds or `ms` have passed; whether it holds.
template <typename Pred> bool wait_until(Pred done, int ms = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Handles events until no background task of the program is left running (a failure after `ms`): work the
// windows started (a run, a load, a save) has then shown its outcome.
inline void wait_for_tasks(int ms = 120000) {
    QElapsedTimer timer;
    timer.start();
    // Events first: a queued signal (a drop's) may be what starts the work.
    do
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    while (ui::BackgroundTask::running_count() > 0 && timer.elapsed() < ms);
    EXPECT_EQ(ui::BackgroundTask::running_count(), 0)
        << "background work still running after " << ms << " ms";
}

// The busy indicator on screen, or null.
inline ui::BusyIndicator* shown_indicator() {
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* indicator = qobject_cast<ui::BusyIndicator*>(widget); indicator && indicator->isVisible())
            return indicator;
    return nullptr;
}

// Holds the shared thread pool's only thread while it lives (or until release()): work a window starts
// meanwhile waits in the pool's queue, so a test can look at its busy indicator, or cancel it, before it
// begins.
class BlockedPool {
public:
    BlockedPool() : previous_max_(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->waitForDone();
        pool->setMaxThreadCount(1);
        // The flags outlive the guard: the pool's thread may look at them once more after it is gone.
        pool->start([running = running_, released = released_] {
            running->store(true);
            while (!released->load())
                QThread::msleep(2);
        });
        while (!running_->load())
            QThread::msleep(1);
    }
    ~BlockedPool() { release(); }
    BlockedPool(const BlockedPool&) = delete;
    BlockedPool& operator=(const BlockedPool&) = delete;
    void release() {
        if (released_->exchange(true))
            return;
        QThreadPool::globalInstance()->setMaxThreadCount(previous_max_);
    }

private:
    int previous_max_;
    std::shared_ptr<std::atomic<bool>> running_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> released_ = std::make_shared<std::atomic<bool>>(false);
};

// The stops Tab makes in `window` that show no focus: scroll areas that only hold other controls (a text
// view or a list draws its own focus, a bare scroll area draws none). Each is named by its class and object
// name; empty when every stop is a control the user can see taking the focus. The window must be shown.
inline QStringList tab_stops_without_focus_look(QWidget* window) {
    QStringList stops;
    QWidget* w = window;
    for (int guard = 0; guard < 1000; ++guard) {
        w = w->nextInFocusChain();
        if (w == window)
            break;
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(window) || !w->isEnabled())
            continue;
        const bool draws_focus = qobject_cast<QTextEdit*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
                                 qobject_cast<QAbstractItemView*>(w);
        if (qobject_cast<QAbstractScrollArea*>(w) && !draws_focus)
            stops << QString::fromLatin1(w->metaObject()->className()) + QLatin1Char(' ') + w->objectName();
    }
    return stops;
}

} // namespace velarion::testing
