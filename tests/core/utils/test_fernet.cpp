/*
 * Checks the token code against Python's cryptography module in both directions and against the
 * token's byte layout, then feeds it broken keys and tokens. A stored vector covers decryption
 * without needing Python. The reverse direction goes through run_python, and those tests skip
 * themselves when the module cannot be imported. The remaining tests work on fresh keys and undo
 * the URL-safe base64 to look at or change single bytes.
 */
#include "core/utils/fernet.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <gtest/gtest.h>

namespace velarion::fernet {
namespace {

struct PythonVector {
    QByteArray key;
    QByteArray token;
    QByteArray plaintext;
};

// A key and token made once by python3-cryptography's Fernet and kept beside this test.
PythonVector python_vector() {
    QFile file(QStringLiteral(VELARION_SOURCE_DIR "/tests/core/utils/data/fernet_python_vector.json"));
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function has to
    // return one. If the file does not open, the test fails here and all three fields come out
    // empty.
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject o = QJsonDocument::fromJson(file.readAll()).object();
    return {o["key"].toString().toLatin1(), o["token"].toString().toLatin1(),
            o["plaintext"].toString().toUtf8()};
}

const char* const kPython = "/usr/bin/python3";

// Runs a Python snippet with the cryptography module; empty when the module is not there.
std::optional<QByteArray> run_python(const QString& script, const QStringList& args) {
    QProcess probe;
    // The import is tried in a process of its own, so that a missing module leads to a skip while
    // an error in the real script still fails the test. waitForFinished also returns false when
    // the interpreter cannot be started.
    probe.start(kPython, {"-c", "import cryptography.fernet"});
    if (!probe.waitForFinished(30000) || probe.exitStatus() != QProcess::NormalExit || probe.exitCode() != 0)
        return std::nullopt;
    QProcess python;
    // With -c, Python puts whatever follows the script into sys.argv from index 1 on, which is
    // where the snippets read the key and the token.
    python.start(kPython, QStringList{"-c", script} + args);
    EXPECT_TRUE(python.waitForFinished(30000));
    EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    return python.readAllStandardOutput();
}

TEST(Fernet, DecryptsATokenMadeByPythonCryptography) {
    const PythonVector v = python_vector();
    EXPECT_EQ(Fernet(v.key).decrypt(v.token), v.plaintext);
}

TEST(Fernet, PythonCryptographyDecryptsOurToken) {
    const PythonVector v = python_vector();
    // 25 bytes in UTF-8, since ò takes two, and 125 after repeating: the text spans several cipher
    // blocks and ends inside one, so padding is needed. The script answers in base64 to keep the
    // non-ASCII bytes intact on standard output.
    const QByteArray plain = QStringLiteral("{\"original\": \"Niccolò\"} ").toUtf8().repeated(5);
    const QByteArray token = Fernet(v.key).encrypt(plain);
    const auto out = run_python("import sys, base64\n"
                                "from cryptography.fernet import Fernet\n"
                                "sys.stdout.write(base64.b64encode(Fernet(sys.argv[1].encode()).decrypt(sys."
                                "argv[2].encode())).decode())\n",
                                {QString::fromLatin1(v.key), QString::fromLatin1(token)});
    if (!out)
        GTEST_SKIP() << kPython << " has no cryptography module (Debian package python3-cryptography)";
    EXPECT_EQ(QByteArray::fromBase64(*out), plain);
}

TEST(Fernet, PythonCryptographyAcceptsOurGeneratedKey) {
    const QByteArray key = Fernet::generate_key();
    // 32 key bytes make 11 base64 groups of 4 characters, and the last group holds only two bytes,
    // hence one '=' at the end.
    ASSERT_EQ(key.size(), 44);
    EXPECT_TRUE(key.endsWith('='));
    const auto out = run_python("import sys\nfrom cryptography.fernet import Fernet\n"
                                "sys.stdout.write(Fernet(sys.argv[1].encode()).encrypt(b'ciao').decode())\n",
                                {QString::fromLatin1(key)});
    if (!out)
        GTEST_SKIP() << kPython << " has no cryptography module (Debian package python3-cryptography)";
    EXPECT_EQ(Fernet(key).decrypt(*out), "ciao");
}

TEST(Fernet, TokensHaveTheFormatsLayout) {
    const QByteArray key = Fernet::generate_key();
    const QByteArray iv(16, '\x07');
    // Eight different bytes in the time stamp show its byte order: after the version byte 80 they
    // must appear highest first. Time and IV are passed in so that the result can be foretold.
    const QByteArray token = Fernet(key).encrypt_at_time("dati", 0x0102030405060708ULL, iv);
    const QByteArray raw = QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
    // version, time stamp, IV, one block of cipher text, HMAC
    ASSERT_EQ(raw.size(), 1 + 8 + 16 + 16 + 32);
    EXPECT_EQ(raw.left(9), QByteArray::fromHex("800102030405060708"));
    EXPECT_EQ(raw.mid(9, 16), iv);
    EXPECT_EQ(Fernet(key).decrypt(token), "dati");
}

TEST(Fernet, RejectsMalformedKeys) {
    // In turn: empty, too short, the padding cut off, characters outside the alphabet, and 48
    // valid characters, which decode to 36 bytes instead of 32.
    for (const QByteArray& key : {QByteArray(), QByteArray("abc"), Fernet::generate_key().left(43),
                                  QByteArray(44, '!'), QByteArray(44, 'A').append("AAAA")})
        EXPECT_THROW(Fernet{key}, InvalidKey) << key.toStdString();
}

TEST(Fernet, RejectsTokensOfAnotherKeyOrAltered) {
    const QByteArray key = Fernet::generate_key();
    const QByteArray token = Fernet(key).encrypt("segreto");
    EXPECT_THROW(Fernet(Fernet::generate_key()).decrypt(token), InvalidToken);

    QByteArray raw = QByteArray::fromBase64(token, QByteArray::Base64UrlEncoding);
    // One position in each part of the 73 bytes: version, time stamp (1 to 8), IV (9 to 24),
    // cipher text (25 to 40) and the HMAC's last byte. Flipping a single bit in any of them must
    // be enough for a refusal.
    for (qsizetype at : {qsizetype(0), qsizetype(5), qsizetype(20), qsizetype(30), raw.size() - 1}) {
        QByteArray altered = raw;
        altered[at] = static_cast<char>(altered[at] ^ 0x01);
        EXPECT_THROW(Fernet(key).decrypt(altered.toBase64(QByteArray::Base64UrlEncoding)), InvalidToken)
            << at;
    }
    for (const QByteArray& bad :
         {QByteArray(), QByteArray("not a token"), token.left(token.size() - 4), QByteArray("gAAAAAB=")})
        EXPECT_THROW(Fernet(key).decrypt(bad), InvalidToken) << bad.toStdString();
    // A line break after the token, as an editor saves a file, is not part of it.
    EXPECT_EQ(Fernet(key).decrypt(token + "\n"), Fernet(key).decrypt(token));
    EXPECT_EQ(Fernet(key).decrypt(" " + token + "\r\n"), Fernet(key).decrypt(token));
}

} // namespace
} // namespace velarion::fernet
