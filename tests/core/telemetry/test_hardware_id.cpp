/*
 * Checks how a machine identifier becomes the hardware id: the digest of a given text, the choice
 * among several files, and the result for the machine the test runs on. The first two take their
 * input as arguments, so they are tested with made-up identifiers, and the file test uses the
 * digest function to state its expected value.
 */
#include "core/telemetry/hardware_id.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <stdexcept>

using namespace velarion;

namespace {

void write(const QString& path, const QByteArray& data) {
    // The file is closed, and so flushed, when this object goes out of scope; the reader then
    // finds the whole content.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(data);
}

} // namespace

TEST(HardwareId, IsASaltedDigestNeverTheRawIdentifier) {
    const QByteArray machine_id = "0123456789abcdef0123456789abcdef";
    const QString id = hardware_id_from_machine_id(machine_id + "\n");
    EXPECT_EQ(id.size(), 64);
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(id).hasMatch()) << id.toStdString();
    EXPECT_FALSE(id.contains(QString::fromLatin1(machine_id)));
    // Salted: not the plain digest of the identifier.
    EXPECT_NE(id,
              QString::fromLatin1(QCryptographicHash::hash(machine_id, QCryptographicHash::Sha256).toHex()));
    // Stable, and the surrounding white space of the file does not matter.
    EXPECT_EQ(id, hardware_id_from_machine_id(machine_id));
    EXPECT_NE(id, hardware_id_from_machine_id("0123456789abcdef0123456789abcdee"));
}

TEST(HardwareId, EmptyIdentifierIsAnError) {
    EXPECT_THROW(hardware_id_from_machine_id(""), std::runtime_error);
    // White space alone counts as empty. Hashing it after trimming would give one and the same id
    // to different machines.
    EXPECT_THROW(hardware_id_from_machine_id(" \n"), std::runtime_error);
}

TEST(HardwareId, TakesTheFirstFileThatGivesAnIdentifier) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString empty = dir.filePath("empty"), dbus = dir.filePath("dbus"), other = dir.filePath("other");
    write(empty, "\n");
    write(dbus, "aaaabbbbccccddddaaaabbbbccccdddd\n");
    write(other, "ffffffffffffffffffffffffffffffff\n");
    // The missing file and the one holding only a line break are passed over, the third gives the
    // id, and the fourth must not influence it.
    EXPECT_EQ(hardware_id_from_files({dir.filePath("missing"), empty, dbus, other}),
              hardware_id_from_machine_id("aaaabbbbccccddddaaaabbbbccccdddd"));
    EXPECT_THROW(hardware_id_from_files({dir.filePath("missing"), empty}), std::runtime_error);
}

TEST(HardwareId, ThisMachineGivesTheSameTextOnEveryCall) {
    if (!QFile::exists("/etc/machine-id") && !QFile::exists("/var/lib/dbus/machine-id"))
        GTEST_SKIP() << "this machine has no machine id";
    EXPECT_EQ(get_hardware_id(), get_hardware_id());
    // Two empty results would also be equal; the length rules that out.
    EXPECT_EQ(get_hardware_id().size(), 64);
}
