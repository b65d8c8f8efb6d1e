#pragma once
// Poppler reports every syntax problem it recovers from ("May not be a PDF file", "Invalid XRef entry", ...)
// on the standard error stream unless told otherwise. Those are diagnostics for developers, not messages for
// the user: every module that opens a document with Poppler routes them to the debug log first.

namespace velarion {

// Sends Poppler's messages to the logger "velarion.poppler" at debug level. The first call installs the
// route for the whole process; later calls do nothing. Safe to call from any thread.
void route_poppler_messages();

} // namespace velarion
