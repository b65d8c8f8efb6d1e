/*
 * Hands fuzz input over as a file, through one folder shared by all calls.
 */
#include "fuzz_support.h"

#include <QFile>
#include <QTemporaryDir>

namespace velarion::fuzzing {

QString work_dir() {
    static QTemporaryDir dir;
    return dir.path();
}

QString write_input(const QString& name, const std::uint8_t* data, std::size_t size) {
    const QString path = work_dir() + u'/' + name;
    QFile file(path);
    // Truncate keeps a longer earlier input from leaving its tail behind.
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    return path;
}

} // namespace velarion::fuzzing
