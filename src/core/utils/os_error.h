#pragma once
// A failure of the operating system on a path, with the message form "[Errno 2] No such file or directory:
// '/home/u/notes.txt'" that the user sees wherever a file cannot be opened, read or written.

#include <QString>

#include <stdexcept>

namespace velarion {

struct OsError : std::runtime_error {
    OsError(int error_number, const QString& path);
    int error_number;
};

} // namespace velarion
