/*
 * Gives update tests real keys, signatures and web servers, so that nothing in them depends on a
 * network or on stored key files. The first use of the shared certificate builds it, writes the
 * two PEM files and points the program's transfers at the trusted one. A TLS server, and either of
 * the bundle path functions, triggers that step. The reply helpers run later, inside a server's
 * route handlers, and control how the body reaches the client.
 */
#include "update_test_support.h"

#include "core/utils/http_transfer.h"

#include <QTemporaryDir>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>

namespace velarion::update_test {

namespace {

void require(bool ok, const char* what) {
    if (!ok)
        throw std::runtime_error(std::string("OpenSSL: ") + what);
}

using Key = std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)>;
using Certificate = std::unique_ptr<X509, void (*)(X509*)>;

// A self-signed certificate for the address 127.0.0.1 and its key.
std::pair<Key, Certificate> make_certificate() {
    Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"), EVP_PKEY_free);
    Certificate cert(X509_new(), X509_free);
    require(key && cert, "certificate set-up");
    X509* x = cert.get();
    // The version field counts from zero, so 2 means X.509 v3, the version that may carry the
    // extensions added below.
    require(X509_set_version(x, 2) == 1, "version");
    require(ASN1_INTEGER_set(X509_get_serialNumber(x), 1) == 1, "serial");
    // The validity starts an hour in the past, so a small clock difference does not make the
    // certificate look not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
    require(X509_set_pubkey(x, key.get()) == 1, "public key");
    // This pointer belongs to the certificate: the entry added through it changes the certificate
    // in place, and it must not be freed here.
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"),
                               -1, -1, 0);
    require(X509_set_issuer_name(x, name) == 1, "issuer");
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    // The certificate is both issuer and subject. The "hash" key identifier below is computed from
    // the subject's public key, so the key has to be set before this loop.
    X509V3_set_ctx(&context, x, x, nullptr, nullptr, 0);
    // Clients that connect to an IP address match it against the alternative name, not the CN.
    // CA:TRUE lets the certificate act as its own trust anchor.
    for (const auto& [nid, value] : {std::pair{NID_subject_alt_name, "IP:127.0.0.1"},
                                     std::pair{NID_basic_constraints, "critical,CA:TRUE"},
                                     std::pair{NID_subject_key_identifier, "hash"}}) {
        X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &context, nid, value);
        require(extension && X509_add_ext(x, extension, -1) == 1, "extension");
        // X509_add_ext stores a copy, so this one is still owned here.
        X509_EXTENSION_free(extension);
    }
    // Signing comes last because the signature covers all fields and extensions. X509_sign returns
    // the signature's size, hence the test for a positive number and not for 1.
    require(X509_sign(x, key.get(), EVP_sha256()) > 0, "signature");
    return {std::move(key), std::move(cert)};
}

void write_pem(const QString& path, X509* cert) {
    BIO* file = BIO_new_file(path.toLocal8Bit().constData(), "w");
    const bool written = file && PEM_write_bio_X509(file, cert) == 1;
    // The file is closed before the check can throw; BIO_free accepts the null left by a failed
    // open.
    BIO_free(file);
    require(written, "PEM file");
}

// The certificate of every https test server, and the PEM files the tests point the program at: the one
// that trusts it, and one of another certificate that does not.
struct TestCertificates {
    std::pair<Key, Certificate> server = make_certificate();
    // Members are initialised in the order of declaration, so the folder must stay above the two
    // paths built from it.
    QTemporaryDir dir;
    QString trusted = dir.filePath(QStringLiteral("test-ca.pem"));
    QString untrusted = dir.filePath(QStringLiteral("other-ca.pem"));

    TestCertificates() {
        require(dir.isValid(), "folder for the certificates");
        write_pem(trusted, server.second.get());
        // This certificate has the same name and address but another key, so a refusal comes from
        // missing trust and not from a host mismatch.
        write_pem(untrusted, make_certificate().second.get());
        http::set_ca_bundle(trusted);
    }
};

const TestCertificates& certificates() {
    // Built on the first call, even with several threads calling, and kept until the process
    // exits, when the folder and its PEM files are removed.
    static const TestCertificates made;
    return made;
}

QString public_key_base64(EVP_PKEY* key) {
    unsigned char* der = nullptr;
    // With a null pointer passed in, OpenSSL allocates the buffer; the QByteArray copies it before
    // it is freed.
    const int length = i2d_PUBKEY(key, &der);
    require(length > 0, "public key export");
    const QByteArray bytes(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

SigningKey::SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), EVP_PKEY_free) {
    require(key_ != nullptr, "Ed25519 key");
}

QString SigningKey::public_key() const {
    return public_key_base64(key_.get());
}

QString p256_public_key() {
    return public_key_base64(make_certificate().first.get());
}

QByteArray SigningKey::sign(const QByteArray& message) const {
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t length = static_cast<size_t>(signature.size());
    // Ed25519 does its own hashing, so no digest is named and the message is signed in one call.
    // On entry length is the room in the buffer, on return the bytes written.
    require(context && EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) == 1 &&
                EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                               reinterpret_cast<const unsigned char*>(message.constData()),
                               static_cast<size_t>(message.size())) == 1,
            "Ed25519 signature");
    signature.resize(static_cast<qsizetype>(length));
    return signature;
}

LocalServer::LocalServer(Kind kind, const Routes& routes) : kind_(kind) {
    if (kind == Kind::Tls) {
        const TestCertificates& made = certificates();
        server_ = std::make_unique<httplib::SSLServer>(made.server.second.get(), made.server.first.get());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid())
        throw std::runtime_error("the test server could not be set up");
    // Routes are registered and the port is bound before the thread starts, so no request meets a
    // half-built server and port_ is known when the constructor returns.
    routes(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // Waiting for the running state means a test can connect at once, and the destructor's stop()
    // acts on a server that is already listening.
    while (!server_->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

LocalServer::~LocalServer() {
    // stop() makes the listening call return; without it join() would wait forever.
    server_->stop();
    thread_.join();
}

QString LocalServer::url(const QString& path) const {
    // The path follows the port directly, so it must begin with a slash. It is filled in last, so
    // a percent sequence in it is not taken for a place marker.
    return QStringLiteral("%1://127.0.0.1:%2%3")
        .arg(kind_ == Kind::Tls ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(port_)
        .arg(path);
}

QString trusted_ca_bundle() {
    return certificates().trusted;
}

// If this is the first use of the certificates, it also sets the trusted bundle, so fetch this
// path before switching bundles.
QString untrusted_ca_bundle() {
    return certificates().untrusted;
}

void send_chunked(httplib::Response& res, const std::string& body, size_t piece) {
    // The provider is called again and again with the number of bytes sent so far. For 10 bytes in
    // pieces of 4 it writes 4, 4 and 2 at offsets 0, 4 and 8, then ends at 10. It holds its own
    // copy of the body because it runs after the handler has returned.
    res.set_chunked_content_provider(
        "application/octet-stream", [body, piece](size_t offset, httplib::DataSink& sink) {
            if (offset >= body.size()) {
                sink.done();
                return true;
            }
            sink.write(body.data() + offset, std::min(piece, body.size() - offset));
            return true;
        });
}

void send_then_stall(httplib::Response& res, const std::string& body, size_t first,
                     const std::atomic<bool>& release) {
    // The flag is held by reference and must outlive the reply. `first` must be above zero and
    // within the body: at zero the offset would not move and the stall would not be reached.
    res.set_chunked_content_provider("application/octet-stream",
                                     [body, first, &release](size_t offset, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write(body.data(), first);
                                             return true;
                                         }
                                         // The limit of 400 waits of 20 ms lets the server thread
                                         // finish even if a test never sets the flag.
                                         for (int i = 0; i < 400 && !release; ++i)
                                             std::this_thread::sleep_for(std::chrono::milliseconds(20));
                                         sink.done();
                                         return true;
                                     });
}

std::string package_bytes(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + i % 26 + (i / 26) % 3);
    return bytes;
}

} // namespace velarion::update_test
