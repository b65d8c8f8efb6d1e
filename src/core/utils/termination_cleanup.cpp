#include "core/utils/termination_cleanup.h"

#include <QFile>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace velarion::termination_cleanup {
namespace {

struct Registry {
    std::mutex mutex;
    int next_token = 1;
    std::map<int, std::string> paths;
    std::map<int, pid_t> processes;
};

Registry& registry() {
    static Registry* instance = new Registry; // never destroyed: the handler may run during exit
    return *instance;
}

// The signal handler only writes the signal number into this pipe (async-signal-safe); a watcher thread
// does the work, which needs locks and allocation.
int wake_pipe[2] = {-1, -1};

extern "C" void on_termination_signal(int signo) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signo);
    [[maybe_unused]] const ssize_t written = ::write(wake_pipe[1], &byte, 1);
    errno = saved;
}

// Removes a registered file or folder; a folder that another thread is still filling is emptied again
// until it is gone (once it is, nothing can be made inside it any more).
bool remove_path(const std::string& path) {
    bool removed = false;
    for (int attempt = 0; attempt < 1000; ++attempt) {
        std::error_code ec;
        removed = std::filesystem::remove_all(std::filesystem::path(path), ec) > 0 || removed;
        std::error_code gone;
        if (!std::filesystem::exists(std::filesystem::symlink_status(std::filesystem::path(path), gone)))
            return removed;
    }
    return removed;
}

int remove_registered(Registry& reg) {
    for (const auto& [token, pid] : reg.processes)
        ::kill(pid, SIGKILL);
    reg.processes.clear();
    int removed = 0;
    for (const auto& [token, path] : reg.paths)
        removed += remove_path(path) ? 1 : 0;
    reg.paths.clear();
    return removed;
}

// The signal's clean-up keeps the registry locked from here to the end of the process: every thread that
// would register another path or child waits for good, so nothing is made after the clean-up has run, and
// what was being made while the signal came (under the lock, see register_made_path) is removed with the
// rest.
void remove_all_registered_for_good() {
    Registry& reg = registry();
    reg.mutex.lock();
    remove_registered(reg);
}

void watch() {
    for (;;) {
        unsigned char byte = 0;
        const ssize_t got = ::read(wake_pipe[0], &byte, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return;
        remove_all_registered_for_good();
        // End the process the way the signal would have: default action, delivered again.
        const int signo = byte;
        std::signal(signo, SIG_DFL);
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, signo);
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        ::kill(::getpid(), signo);
        // Only reached if the signal was blocked everywhere else and delivery is delayed.
        ::_exit(128 + signo);
    }
}

void install_once() {
    if (::pipe2(wake_pipe, O_CLOEXEC) != 0)
        return;
    std::thread(watch).detach();
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

void install() {
    static std::once_flag once;
    std::call_once(once, install_once);
}

int register_path(const QString& path) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const int token = reg.next_token++;
    reg.paths.emplace(token, QFile::encodeName(path).toStdString());
    return token;
}

void unregister_path(int token) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.paths.erase(token);
}

int register_made_path(const QString& path, const std::function<bool()>& make) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    if (!make())
        return 0;
    const int token = reg.next_token++;
    reg.paths.emplace(token, QFile::encodeName(path).toStdString());
    return token;
}

int register_started_process(const std::function<pid_t()>& start) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const pid_t pid = start();
    if (pid <= 0)
        return 0;
    const int token = reg.next_token++;
    reg.processes.emplace(token, pid);
    return token;
}

int register_process(pid_t pid) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    const int token = reg.next_token++;
    reg.processes.emplace(token, pid);
    return token;
}

void unregister_process(int token) {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    reg.processes.erase(token);
}

int run_now() {
    Registry& reg = registry();
    std::lock_guard lock(reg.mutex);
    return remove_registered(reg);
}

ScopedPath::ScopedPath(const QString& path) : token_(register_path(path)) {}

ScopedPath::~ScopedPath() {
    unregister_path(token_);
}

} // namespace velarion::termination_cleanup
