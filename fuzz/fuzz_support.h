#pragma once
// Shared by the fuzz targets that hand their input to code reading a file.

#include <QString>

#include <cstddef>
#include <cstdint>

namespace velarion::fuzzing {

// A private folder for the whole run (removed at exit).
QString work_dir();
// Writes the input to work_dir()/name and returns the path.
QString write_input(const QString& name, const std::uint8_t* data, std::size_t size);

} // namespace velarion::fuzzing
