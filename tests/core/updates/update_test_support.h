#pragma once
// What the update tests share: an Ed25519 key pair made in the test, and local web servers on 127.0.0.1,
// plain or https. An https server presents a certificate made once per process for 127.0.0.1; from the first
// such server on, the program's transfers trust that certificate (http::set_ca_bundle) instead of the
// system's, so the https-only rule and certificate verification run as they do in the program.

#include <QByteArray>
#include <QString>
#include <httplib.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

typedef struct evp_pkey_st EVP_PKEY;

namespace velarion::update_test {

// A publisher key pair made for the test.
class SigningKey {
public:
    SigningKey();
    // The public key as the configuration takes it: base64 of its DER SubjectPublicKeyInfo.
    QString public_key() const;
    // The detached Ed25519 signature of `message` (64 bytes).
    QByteArray sign(const QByteArray& message) const;

private:
    std::shared_ptr<EVP_PKEY> key_;
};

// A public key that is not an Ed25519 one (P-256), in the configuration's form.
QString p256_public_key();

using Routes = std::function<void(httplib::Server&)>;

// A server on 127.0.0.1 running on a thread of its own from construction to destruction.
class LocalServer {
public:
    enum class Kind { Plain, Tls };
    LocalServer(Kind kind, const Routes& routes);
    ~LocalServer();
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    // "https://127.0.0.1:<port><path>" (or "http://" for a plain one).
    QString url(const QString& path) const;

private:
    Kind kind_;
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = 0;
};

// The PEM file that trusts the https test servers' certificate, and one of another certificate, for a test
// that shows an untrusted server is refused (set it with http::set_ca_bundle, then set the trusted one back).
QString trusted_ca_bundle();
QString untrusted_ca_bundle();

// Answers with `body` sent in pieces of `piece` bytes, without a Content-Length.
void send_chunked(httplib::Response& res, const std::string& body, size_t piece);
// Answers with the first `first` bytes of `body`, then nothing until `release` is set (or about eight seconds
// have passed), then the end of the reply; without a Content-Length.
void send_then_stall(httplib::Response& res, const std::string& body, size_t first,
                     const std::atomic<bool>& release);

// A package of `size` bytes that differ from one another.
std::string package_bytes(size_t size);

} // namespace velarion::update_test
