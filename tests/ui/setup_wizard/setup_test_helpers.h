#pragma once
// Fake setup tasks and a recorder of a download run's signals, for the setup window tests.

#include "core/settings_store.h"
#include "ui/setup_wizard/download_run.h"
#include "ui/setup_wizard/download_runner.h"
#include "ui_test_helpers.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStringList>
#include <QThread>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

namespace setup_test {

using velarion::ProgressCallback;
using velarion::testing::wait_until;
using velarion::ui::CancelFlag;
using velarion::ui::SetupTask;

// A task that reports the given (done, total) pairs and succeeds.
inline SetupTask reporting_task(const QString& name, double size_mb,
                                std::vector<std::pair<qint64, qint64>> reports = {}) {
    return {name, size_mb, [reports](const ProgressCallback& on_progress, const CancelFlag&) {
                for (const auto& [done, total] : reports)
                    on_progress(done, total);
            }};
}

inline SetupTask failing_task(const QString& name, double size_mb, const std::string& message) {
    return {name, size_mb,
            [message](const ProgressCallback&, const CancelFlag&) { throw std::runtime_error(message); }};
}

// A task that reports once, then waits until the cancel flag is set (or `release` is), like a download
// testing the flag between chunks; cancelled, it throws the download's own text.
struct GatedTask {
    std::shared_ptr<std::atomic<bool>> started = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    SetupTask task(const QString& name, double size_mb) const {
        auto started_flag = started;
        auto release_flag = release;
        return {name, size_mb,
                [started_flag, release_flag](const ProgressCallback& on_progress, const CancelFlag& cancel) {
                    on_progress(1, 4);
                    started_flag->store(true);
                    while (!release_flag->load()) {
                        if (cancel.load())
                            throw std::runtime_error("Download annullato dall'utente");
                        std::this_thread::sleep_for(std::chrono::milliseconds(2));
                    }
                }};
    }
    void wait_started() const {
        ASSERT_TRUE(wait_until([this] { return started->load(); }));
    }
};

// Every signal of a worker, in arrival order on the GUI thread.
struct Recorder {
    QStringList events;
    int terminals = 0;
    void attach(velarion::ui::DownloadWorker* worker, QObject* context) {
        using velarion::ui::DownloadWorker;
        QObject::connect(worker, &DownloadWorker::task_started, context,
                         [this](const QString& n) { events << "start " + n; });
        QObject::connect(worker, &DownloadWorker::task_progress, context, [this](qint64 d, qint64 t) {
            events << QStringLiteral("progress %1/%2").arg(d).arg(t);
        });
        QObject::connect(worker, &DownloadWorker::overall_progress, context,
                         [this](int p) { events << QStringLiteral("overall %1").arg(p); });
        QObject::connect(worker, &DownloadWorker::finished_ok, context, [this] {
            events << "finished";
            ++terminals;
        });
        QObject::connect(worker, &DownloadWorker::failed, context, [this](const QString& r) {
            events << "failed " + r;
            ++terminals;
        });
    }
    QStringList only(const QString& prefix) const { return events.filter(QRegularExpression("^" + prefix)); }
};

// Records Qt's messages while it lives; a thread destroyed while running shows up as one of them.
class QtMessageRecorder {
public:
    QtMessageRecorder() {
        messages().clear();
        previous_ = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& text) { messages() << text; });
    }
    ~QtMessageRecorder() { qInstallMessageHandler(previous_); }
    static QStringList& messages() {
        static QStringList list;
        return list;
    }
    void expect_no_thread_warning() const {
        for (const QString& m : messages())
            EXPECT_FALSE(m.contains("QThread")) << m.toStdString();
    }

private:
    QtMessageHandler previous_ = nullptr;
};

// Empties the settings store before a test.
inline void clear_settings() {
    auto s = velarion::app_settings();
    s->clear();
    s->sync();
}

} // namespace setup_test
