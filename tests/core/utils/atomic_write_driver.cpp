// A stand-in for a batch run that writes outputs on several threads at once: six threads write files of a
// document's text through AtomicFile into the folder given as the only argument, over and over, until a
// signal ends the process. "ready" on standard output once every thread has written its first file.

#include "core/utils/atomic_file.h"
#include "core/utils/termination_cleanup.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdio>
#include <stdexcept>
#include <thread>
#include <vector>

#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: atomic_write_driver FOLDER\n", stderr);
        return 2;
    }
    velarion::termination_cleanup::install();
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QByteArray original = QByteArray("Mario Rossi, IBAN IT60X0542811101000000123456\n").repeated(2000);
    constexpr int kThreads = 6;
    std::atomic<int> started{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (long n = 0;; ++n) {
                try {
                    velarion::write_file_atomically(
                        folder + QStringLiteral("/out-%1-%2.txt").arg(t).arg(n % 4), original);
                } catch (const std::exception&) {
                    // A file removed under the writer by the clean-up: the next one is tried.
                }
                if (n == 0 && ++started == kThreads) {
                    std::fputs("ready\n", stdout);
                    std::fflush(stdout);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    return 0;
}
