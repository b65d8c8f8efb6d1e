#pragma once
// What the process must undo when it is ended by SIGINT or SIGTERM: temporary files and folders it made
// (outputs in progress, OCR page images) and child processes it started. Code that makes such a thing
// registers it for as long as it exists; the handler removes whatever is still registered, then ends the
// process with the usual signal status.

#include <QString>

#include <sys/types.h>

namespace velarion::termination_cleanup {

// Installs the SIGINT and SIGTERM handlers once (later calls do nothing). Safe to call from any thread.
void install();

// Registers a file or folder (removed recursively) and returns a token for `unregister_path`.
// The path is removed only if the process is ended by a signal while it is registered.
int register_path(const QString& path);
void unregister_path(int token);

// Registers a child process, sent SIGKILL if the process is ended by a signal while it is registered.
int register_process(pid_t pid);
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
