#pragma once
// An opaque identifier of this machine for the usage ping: the same text on every run on the same machine,
// from which the machine's own identifier cannot be read back.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace velarion {

// Lower-case hexadecimal SHA-256 of a program-specific salt followed by the machine identifier (surrounding
// white space removed). Throws std::runtime_error when the identifier is empty.
QString hardware_id_from_machine_id(const QByteArray& machine_id);

// hardware_id_from_machine_id() of the first readable, non-empty file among `candidates`. Throws
// std::runtime_error when none gives an identifier.
QString hardware_id_from_files(const QStringList& candidates);

// hardware_id_from_files() over /etc/machine-id and then the D-Bus machine id.
QString get_hardware_id();

} // namespace velarion
