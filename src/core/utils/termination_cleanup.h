#pragma once
// What the process must undo when it is ended by SIGINT or SIGTERM: temporary files and folders it made
// (outputs in progress, OCR page images) and child processes it started. Code that makes such a thing
// registers it for as long as it exists; the handler removes whatever is still registered, then ends the
// process with the usual signal status. From the signal on, the registry stays held until the process is
// gone: a thread that would register something more waits for good instead of making it.

#include <QString>

#include <functional>

#include <sys/types.h>

namespace velarion::termination_cleanup {

// Installs the SIGINT and SIGTERM handlers once (later calls do nothing). Safe to call from any thread.
void install();

// Registers a file or folder (removed recursively) and returns a token for `unregister_path`.
// The path is removed only if the process is ended by a signal while it is registered.
int register_path(const QString& path);
void unregister_path(int token);

// Makes a file or folder and registers it in one step that the clean-up never falls between: `make` creates
// `path` (and returns whether it did) while the registry is held, so a signal coming meanwhile removes the
// new path too. Returns a token for `unregister_path`, or 0 when `make` failed (nothing registered).
int register_made_path(const QString& path, const std::function<bool()>& make);

// Registers a child process, sent SIGKILL if the process is ended by a signal while it is registered.
int register_process(pid_t pid);
// Starts a child process and registers it in one step that the clean-up never falls between: `start`
// returns the new child's id (0 or less when it did not start). Returns a token for `unregister_process`,
// or 0 when nothing started.
int register_started_process(const std::function<pid_t()>& start);
void unregister_process(int token);

// Removes every registered path and kills every registered process, as the signal handler does. Exposed
// for tests; returns how many paths were removed.
int run_now();

// RAII registration of a path: registered at construction, unregistered (not removed) at destruction.
class ScopedPath {
public:
    explicit ScopedPath(const QString& path);
    ~ScopedPath();
    ScopedPath(const ScopedPath&) = delete;
    ScopedPath& operator=(const ScopedPath&) = delete;

private:
    int token_;
};

} // namespace velarion::termination_cleanup
