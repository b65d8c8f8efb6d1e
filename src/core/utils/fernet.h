#pragma once
// Fernet tokens (the published format: version byte 0x80, big-endian time stamp, IV, AES-128-CBC cipher
// text with PKCS#7 padding, HMAC-SHA256 over all of it, URL-safe Base64 with padding), readable by the
// published implementations and able to read theirs. Built on OpenSSL's libcrypto.

#include <QByteArray>

#include <cstdint>
#include <stdexcept>

namespace velarion::fernet {

// A token that is malformed, altered, or made with another key.
struct InvalidToken : std::runtime_error {
    InvalidToken() : std::runtime_error("InvalidToken") {}
};

// A key that is not 32 bytes in URL-safe Base64.
struct InvalidKey : std::invalid_argument {
    InvalidKey() : std::invalid_argument("Fernet key must be 32 url-safe base64-encoded bytes.") {}
};

class Fernet {
public:
    // `key`: 44 characters of URL-safe Base64 for 32 bytes. Throws InvalidKey otherwise.
    explicit Fernet(const QByteArray& key);

    // 44 characters of URL-safe Base64 for 32 bytes from the operating system's secure random source.
    static QByteArray generate_key();

    // A token of `data` stamped with the current time.
    QByteArray encrypt(const QByteArray& data) const;
    // A token with the given time stamp and IV (16 bytes); for reproducible tokens in tests.
    QByteArray encrypt_at_time(const QByteArray& data, std::uint64_t timestamp, const QByteArray& iv) const;

    // The plaintext of a token, whatever its age. Throws InvalidToken when the token is not URL-safe Base64,
    // is not of version 0x80, is too short, fails the HMAC check (compared in constant time) or its padding.
    QByteArray decrypt(const QByteArray& token) const;

private:
    QByteArray signing_key_;
    QByteArray encryption_key_;
};

} // namespace velarion::fernet
