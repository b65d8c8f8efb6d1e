#pragma once
// The number of workers the program spreads its work over: batch files, OCR engines, page rendering and the
// threads of the language runtime (the pipelines and the transformer recognizer, which read no setting of
// their own and are given this number). The environment variable VELARION_WORKERS sets it (a whole number
// from 1 up); without it, or with anything else in it, it is the machine's cores. 1 works everything on one
// thread, one file and one page after another. This is the one place that reads the variable.

#include <QByteArray>

namespace velarion {

// The number a VELARION_WORKERS value gives, or `fallback` when the value is no whole number from 1 up
// (surrounding blanks allowed).
int parse_workers(const QByteArray& value, int fallback);

// VELARION_WORKERS as parse_workers reads it, the machine's cores otherwise; read at every call, and never
// more than the limit a WorkerLimit of the calling thread sets.
int workers();

// While it lives, workers() on the creating thread gives at most `limit` (at least 1): work already spread
// over several threads does not spread each of its pieces as widely again.
class WorkerLimit {
public:
    explicit WorkerLimit(int limit);
    ~WorkerLimit();
    WorkerLimit(const WorkerLimit&) = delete;
    WorkerLimit& operator=(const WorkerLimit&) = delete;

private:
    int previous_;
};

} // namespace velarion
