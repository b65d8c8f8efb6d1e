/*
 * Makes and reads authenticated, encrypted tokens with one 32-byte key, split into a signing half
 * and an encryption half. Encryption builds version, time stamp, IV and cipher text, appends an
 * HMAC over them and encodes the whole in Base64. Decryption goes the other way and checks the
 * HMAC before it decrypts. Helpers throw std::runtime_error when the library fails, while bad
 * input ends in InvalidKey or InvalidToken.
 */
#include "core/utils/fernet.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <ctime>
#include <memory>

namespace velarion::fernet {

namespace {

// Kept as a char so that comparing it with a byte of a QByteArray works where char is signed;
// there an int 0x80 would never match.
constexpr char kVersion = '\x80';
constexpr int kBlock = 16;
constexpr int kHmacSize = 32;

// Aborting on errors makes a foreign character fail the decoding; by default Qt would skip it.
const auto kBase64Options = QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors;

// Throws instead of returning the zero-filled buffer, as keys and IVs come from here.
QByteArray random_bytes(int n) {
    QByteArray out(n, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), n) != 1)
        throw std::runtime_error("Fernet: the secure random source failed");
    return out;
}

QByteArray hmac_sha256(const QByteArray& key, const QByteArray& data) {
    QByteArray out(kHmacSize, '\0');
    unsigned int len = 0;
    if (!HMAC(EVP_sha256(), key.constData(), static_cast<int>(key.size()),
              reinterpret_cast<const unsigned char*>(data.constData()), static_cast<size_t>(data.size()),
              reinterpret_cast<unsigned char*>(out.data()), &len) ||
        len != kHmacSize)
        throw std::runtime_error("Fernet: HMAC-SHA256 failed");
    return out;
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-CBC with PKCS#7 padding. Returns false when decryption finds bad padding.
bool aes_cbc(bool encrypt, const QByteArray& key, const QByteArray& iv, const QByteArray& in,
             QByteArray& out) {
    CipherCtx ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    if (!ctx)
        throw std::runtime_error("Fernet: cannot create a cipher context");
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const auto* v = reinterpret_cast<const unsigned char*>(iv.constData());
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_cbc(), nullptr, k, v, encrypt ? 1 : 0) != 1)
        throw std::runtime_error("Fernet: cannot initialise AES-128-CBC");
    // Padding adds 1 to 16 bytes, so 16 bytes of input become 32. The buffer has room for that,
    // and the last resize cuts it to the length really written.
    out.resize(in.size() + kBlock);
    int written = 0;
    int final_len = 0;
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    if (EVP_CipherUpdate(ctx.get(), o, &written, reinterpret_cast<const unsigned char*>(in.constData()),
                         static_cast<int>(in.size())) != 1)
        return false;
    if (EVP_CipherFinal_ex(ctx.get(), o + written, &final_len) != 1)
        return false;
    out.resize(written + final_len);
    return true;
}

} // namespace

Fernet::Fernet(const QByteArray& key) {
    const auto decoded = QByteArray::fromBase64Encoding(key, kBase64Options);
    // 32 bytes make 11 groups of 4 characters, padding included, hence 44. The order of the halves
    // is part of the format: signing first, then encryption.
    if (!decoded || decoded.decoded.size() != 32 || key.size() != 44)
        throw InvalidKey();
    signing_key_ = decoded.decoded.left(16);
    encryption_key_ = decoded.decoded.mid(16);
}

QByteArray Fernet::generate_key() {
    return random_bytes(32).toBase64(QByteArray::Base64UrlEncoding);
}

QByteArray Fernet::encrypt(const QByteArray& data) const {
    // A new random IV each time makes equal data give different tokens.
    return encrypt_at_time(data, static_cast<std::uint64_t>(std::time(nullptr)), random_bytes(kBlock));
}

QByteArray Fernet::encrypt_at_time(const QByteArray& data, std::uint64_t timestamp,
                                   const QByteArray& iv) const {
    if (iv.size() != kBlock)
        throw std::invalid_argument("Fernet: the IV must be 16 bytes");
    QByteArray cipher_text;
    if (!aes_cbc(true, encryption_key_, iv, data, cipher_text))
        throw std::runtime_error("Fernet: AES-128-CBC encryption failed");
    QByteArray token;
    token.append(kVersion);
    // Highest byte first: a time stamp of 1 becomes seven zero bytes and 01.
    for (int shift = 56; shift >= 0; shift -= 8)
        token.append(static_cast<char>((timestamp >> shift) & 0xFF));
    token.append(iv);
    token.append(cipher_text);
    // The HMAC is computed over the token as it stands, before its own bytes are added. For empty
    // data that is 1 + 8 + 16 + 16 + 32 = 73 bytes, or 100 characters.
    token.append(hmac_sha256(signing_key_, token));
    return token.toBase64(QByteArray::Base64UrlEncoding);
}

QByteArray Fernet::decrypt(const QByteArray& token) const {
    // Blanks and line breaks around a token (a file saved by an editor) are not part of it, as the published
    // implementations read it.
    const auto decoded = QByteArray::fromBase64Encoding(token.trimmed(), kBase64Options);
    if (!decoded)
        throw InvalidToken();
    const QByteArray& data = decoded.decoded;
    // version, time stamp, IV, at least one cipher block, HMAC
    if (data.size() < 1 + 8 + kBlock + kBlock + kHmacSize || data[0] != kVersion)
        throw InvalidToken();
    const QByteArray signed_part = data.left(data.size() - kHmacSize);
    const QByteArray expected = hmac_sha256(signing_key_, signed_part);
    // Nothing is decrypted until this matches, so an altered token never reaches the padding
    // check.
    if (CRYPTO_memcmp(expected.constData(), data.constData() + signed_part.size(), kHmacSize) != 0)
        throw InvalidToken();
    // The IV follows the version byte and the 8 bytes of the time stamp, which is covered by the
    // HMAC but not otherwise looked at.
    const QByteArray iv = data.mid(9, kBlock);
    const QByteArray cipher_text = signed_part.mid(9 + kBlock);
    if (cipher_text.size() % kBlock != 0)
        throw InvalidToken();
    QByteArray plain;
    if (!aes_cbc(false, encryption_key_, iv, cipher_text, plain))
        throw InvalidToken();
    return plain;
}

} // namespace velarion::fernet
