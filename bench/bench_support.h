#pragma once
// Shared by the benchmarks (which do not link the test support library: it holds the test entry point).

#include <QString>

namespace velarion::bench {

// Copies the folder `from` with everything below it to `to` (created); the copies are writable by their
// owner, as fixtures may be read-only. Returns false when a file could not be copied.
bool copy_tree(const QString& from, const QString& to);

} // namespace velarion::bench
