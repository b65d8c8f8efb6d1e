#include "core/telemetry/hardware_id.h"

#include <QCryptographicHash>
#include <QFile>

#include <stdexcept>

namespace velarion {

namespace {

// Keeps our digest apart from any other program's digest of the same machine id.
constexpr char kSalt[] = "Velarion.Desktop/hardware-id/v1:";

} // namespace

QString hardware_id_from_machine_id(const QByteArray& machine_id) {
    const QByteArray id = machine_id.trimmed();
    if (id.isEmpty())
        throw std::runtime_error("the machine identifier is empty");
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArray(kSalt));
    hash.addData(id);
    return QString::fromLatin1(hash.result().toHex());
}

QString hardware_id_from_files(const QStringList& candidates) {
    for (const QString& path : candidates) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        // A machine id is 33 bytes; a larger file is not one.
        const QByteArray id = file.read(4096).trimmed();
        if (!id.isEmpty())
            return hardware_id_from_machine_id(id);
    }
    throw std::runtime_error("no machine identifier found");
}

QString get_hardware_id() {
    return hardware_id_from_files(
        {QStringLiteral("/etc/machine-id"), QStringLiteral("/var/lib/dbus/machine-id")});
}

} // namespace velarion
