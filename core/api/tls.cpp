/*
 * Runs TLS 1.2 and 1.3 through OpenSSL over a Transport, generates the self-signed certificate,
 * and lets a client accept a server by its certificate's fingerprint alone. A config holds an
 * SSL_CTX; TlsStream::server and client make an SSL from it, whose BIO calls back into the stream
 * and so reaches the lower transport, which must outlive the stream. No step runs the handshake by
 * itself: the role is set at creation and the first read or write performs it. The callbacks can
 * only report failure to OpenSSL as 0, so they leave the reason in the stream, where error_text
 * finds it.
 */
#include "core/api/tls.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <array>
#include <climits>
#include <mutex>

#include "core/api/credentials.hpp"
#include "core/i18n/catalogue.hpp"
#include "platform/random.hpp"

namespace vardok::api {

namespace {

// 1975-01-01T00:00:00Z and 2046-01-01T00:00:00Z.
constexpr time_t k_not_before = 157766400;
// Above 2147483647, so time_t must be wider than 32 signed bits. Both ends are fixed, so the
// machine's clock has no part in the certificate's validity.
constexpr time_t k_not_after = 2398377600;

// The oldest error of the thread's OpenSSL queue as text (the queue is emptied), or `fallback`.
std::string openssl_error(std::string_view fallback) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return std::string(fallback);
    }
    std::array<char, 256> text{};
    ERR_error_string_n(code, text.data(), text.size());
    return text.data();
}

// The freeing function is a template argument, so the deleter has no state and the pointers below
// are built from the raw pointer alone.
template <class T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using CtxPtr = std::unique_ptr<SSL_CTX, Deleter<SSL_CTX, SSL_CTX_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, Deleter<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

// Takes the two steps of an OpenSSL i2d function: the caller passes the length it got from a call
// with a null output, and `write` repeats the call into a buffer of that size. A second length
// that differs from the first is a failure, so a partly filled buffer is not returned.
Result<std::vector<std::uint8_t>> to_der(int length, const auto& write) {
    if (length <= 0) {
        return fail(openssl_error("DER encoding failed"));
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(length));
    // The i2d call moves the pointer it is given past the bytes written, so it gets a copy and not
    // the vector's own pointer.
    unsigned char* cursor = out.data();
    if (write(&cursor) != length) {
        return fail(openssl_error("DER encoding failed"));
    }
    return out;
}

Result<X509Ptr> parse_certificate(std::span<const std::uint8_t> der) {
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return fail("certificate too large");
    }
    const unsigned char* cursor = der.data();
    X509Ptr certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    if (!certificate) {
        return fail(openssl_error("not a DER certificate"));
    }
    // d2i_X509 stops after one certificate and leaves the cursor there. With an 800-byte
    // certificate in 1500 bytes of input the cursor stands at 800, and the input is refused; so is
    // a single trailing byte.
    if (cursor != der.data() + der.size()) {
        return fail("the certificate file holds more than one certificate");
    }
    return certificate;
}

Result<PkeyPtr> parse_pkcs8_key(std::span<const std::uint8_t> der) {
    if (der.size() > static_cast<std::size_t>(LONG_MAX)) {
        return fail("key too large");
    }
    const unsigned char* cursor = der.data();
    Pkcs8Ptr info(d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(der.size())));
    // Trailing bytes are refused as for certificates. In that case the decoding itself succeeded
    // and normally left no OpenSSL error, so the fallback text is what the caller sees.
    if (!info || cursor != der.data() + der.size()) {
        return fail(openssl_error("not a PKCS #8 DER private key"));
    }
    PkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) {
        return fail(openssl_error("not a PKCS #8 DER private key"));
    }
    return key;
}

// The method table of our BIO over a Transport; made once, kept for the life of the process.
BIO_METHOD* transport_bio_method();

}  // namespace

// The functions OpenSSL calls back. They are static because it takes plain function pointers, and
// nested in TlsStream so that they may use its non-public members.
struct TlsStream::Impl {
    // All or nothing: write_all either takes the full length or fails, so a partial count is never
    // reported. With the retry flags cleared, a 0 means a final failure to OpenSSL and not a
    // request to call again.
    static int bio_write(BIO* bio, const char* data, size_t length, size_t* written) {
        auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        auto status = stream->m_lower->write_all({reinterpret_cast<const std::uint8_t*>(data), length});
        if (!status) {
            stream->m_lower_error = status.error();
            return 0;
        }
        *written = length;
        return 1;
    }

    // May deliver fewer bytes than asked for; OpenSSL calls again for the rest. A failure and an
    // end of the transport both return 0, so m_lower_error and m_lower_end keep them apart for
    // TlsStream::read.
    static int bio_read(BIO* bio, char* data, size_t length, size_t* got) {
        auto* stream = static_cast<TlsStream*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        auto count = stream->m_lower->read({reinterpret_cast<std::uint8_t*>(data), length});
        if (!count) {
            stream->m_lower_error = count.error();
            return 0;
        }
        if (*count == 0) {
            stream->m_lower_end = true;
            return 0;
        }
        *got = *count;
        return 1;
    }

    // OpenSSL flushes its BIO while sending handshake messages and takes a result of 0 or less as
    // a failure, so the flush must answer 1. There is nothing to do for it, since bio_write holds
    // nothing back.
    static long bio_ctrl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

    // The client's whole certificate check: the pin against the leaf's DER bytes.
    static int verify_pin(X509_STORE_CTX* store, void* arg) {
        const auto* pin = static_cast<const Pinned*>(arg);
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        // The callback's argument is the pin, shared by the connections of one config. The stream
        // of this connection is found through its SSL, where new_ssl stored it as app data.
        auto* ssl =
            static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
        auto* stream = ssl != nullptr ? static_cast<TlsStream*>(SSL_get_app_data(ssl)) : nullptr;
        bool accepted = false;
        if (leaf != nullptr) {
            auto der =
                to_der(i2d_X509(leaf, nullptr), [&](unsigned char** out) { return i2d_X509(leaf, out); });
            // A failed encoding leaves `der` without a value and so `accepted` false: a
            // certificate that could not be compared is refused, like a missing one.
            accepted = der && pin->verify(*der).has_value();
        }
        if (!accepted) {
            X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
            if (stream != nullptr) {
                // OpenSSL reports the refusal only as a general verification failure; this flag
                // lets error_text name the fingerprint instead.
                stream->m_pin_mismatch = true;
            }
            return 0;
        }
        return 1;
    }
};

struct TlsServerConfig::Impl {
    CtxPtr ctx;
};

struct TlsClientConfig::Impl {
    CtxPtr ctx;
    std::unique_ptr<Pinned> pin;  // the verify callback's argument, alive as long as ctx
};

namespace {

// The static's initialiser runs once even when several connection threads arrive together. Its
// result is kept, null included, which is why new_ssl tests for null.
BIO_METHOD* transport_bio_method() {
    static BIO_METHOD* method = [] {
        // BIO_get_new_index gives a type number of its own, and the source/sink bit marks a BIO
        // that ends a chain and has no other BIO below it.
        BIO_METHOD* made = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vardok transport");
        if (made != nullptr) {
            BIO_meth_set_write_ex(made, &TlsStream::Impl::bio_write);
            BIO_meth_set_read_ex(made, &TlsStream::Impl::bio_read);
            BIO_meth_set_ctrl(made, &TlsStream::Impl::bio_ctrl);
        }
        return made;
    }();
    return method;
}

}  // namespace

// Makes a new P-256 key and a certificate signed with it, both returned as DER in the forms that
// TlsServerConfig::from_der reads. The signature covers the other fields, so anything added to the
// certificate must be set before X509_sign.
Result<CertificateDer> generate_api_certificate(std::string_view host_name) {
    ERR_clear_error();
    PkeyPtr key(EVP_EC_gen("P-256"));
    if (!key) {
        return fail(openssl_error("key generation failed"));
    }
    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
        return fail(openssl_error("certificate creation failed"));
    }
    std::array<std::uint8_t, 16> serial_bytes{};
    VARDOK_TRY(platform::random_bytes(serial_bytes));
    // Clearing the top bit keeps the number positive without an extra leading zero byte in DER;
    // setting the lowest bit keeps the first byte from being zero. For example, 0x80 becomes 0x01
    // and 0xff becomes 0x7f, so the serial is 16 bytes long each time.
    serial_bytes[0] &= 0x7f;
    serial_bytes[0] |= 0x01;  // positive and never zero
    BnPtr serial(BN_bin2bn(serial_bytes.data(), static_cast<int>(serial_bytes.size()), nullptr));
    if (!serial || BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(certificate.get())) == nullptr) {
        return fail(openssl_error("certificate creation failed"));
    }
    const std::string common_name = "Vardok " + std::string(host_name);
    // This points into the certificate, which keeps ownership: adding the entry changes the
    // subject directly, and the name must not be freed here. The same name is then copied in as
    // issuer, as a self-signed certificate needs.
    X509_NAME* name = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_NID(name, NID_commonName, V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(common_name.data()),
                                   static_cast<int>(common_name.size()), -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), name) != 1) {
        return fail(openssl_error("certificate creation failed"));
    }
    if (ASN1_TIME_set(X509_getm_notBefore(certificate.get()), k_not_before) == nullptr ||
        ASN1_TIME_set(X509_getm_notAfter(certificate.get()), k_not_after) == nullptr) {
        return fail(openssl_error("certificate creation failed"));
    }
    NamesPtr names(GENERAL_NAMES_new());
    // `dns` and `text` are plain pointers until their ownership passes on, first `text` to `dns`
    // and then `dns` to `names`. Each failure exit has to free just what has not been passed on
    // yet; the free functions accept null.
    GENERAL_NAME* dns = GENERAL_NAME_new();
    ASN1_IA5STRING* text = ASN1_IA5STRING_new();
    if (!names || dns == nullptr || text == nullptr || ASN1_STRING_set(text, "vardok", 6) != 1) {
        GENERAL_NAME_free(dns);
        ASN1_IA5STRING_free(text);
        return fail(openssl_error("certificate creation failed"));
    }
    // From here `dns` owns `text`, so the exit below frees `dns` alone; freeing `text` as well
    // would be a double free.
    GENERAL_NAME_set0_value(dns, GEN_DNS, text);
    if (sk_GENERAL_NAME_push(names.get(), dns) == 0) {
        GENERAL_NAME_free(dns);
        return fail(openssl_error("certificate creation failed"));
    }
    // The extension stores an encoding of `names`, which therefore stays ours and is freed by its
    // pointer. X509_sign returns the signature's size on success, hence the different test for it.
    if (X509_add1_ext_i2d(certificate.get(), NID_subject_alt_name, names.get(), 0, X509V3_ADD_DEFAULT) != 1 ||
        X509_set_pubkey(certificate.get(), key.get()) != 1 ||
        X509_sign(certificate.get(), key.get(), EVP_sha256()) <= 0) {
        return fail(openssl_error("certificate creation failed"));
    }
    Pkcs8Ptr info(EVP_PKEY2PKCS8(key.get()));
    if (!info) {
        return fail(openssl_error("key encoding failed"));
    }
    CertificateDer out;
    auto key_der = to_der(i2d_PKCS8_PRIV_KEY_INFO(info.get(), nullptr),
                          [&](unsigned char** p) { return i2d_PKCS8_PRIV_KEY_INFO(info.get(), p); });
    if (!key_der) {
        return fail(key_der.error());
    }
    auto cert_der = to_der(i2d_X509(certificate.get(), nullptr),
                           [&](unsigned char** p) { return i2d_X509(certificate.get(), p); });
    if (!cert_der) {
        return fail(cert_der.error());
    }
    out.key = std::move(*key_der);
    out.certificate = std::move(*cert_der);
    return out;
}

// Builds the server's context from one certificate and its PKCS #8 key. The context takes its own
// references to both, so the parsed objects may go at the end of this function.
Result<TlsServerConfig> TlsServerConfig::from_der(std::span<const std::uint8_t> certificate,
                                                  std::span<const std::uint8_t> key) {
    ERR_clear_error();
    auto parsed_certificate = parse_certificate(certificate);
    if (!parsed_certificate) {
        return fail(parsed_certificate.error());
    }
    auto parsed_key = parse_pkcs8_key(key);
    if (!parsed_key) {
        return fail(parsed_key.error());
    }
    auto impl = std::make_shared<Impl>();
    impl->ctx.reset(SSL_CTX_new(TLS_server_method()));
    SSL_CTX* ctx = impl->ctx.get();
    if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        return fail(openssl_error("TLS set-up failed"));
    }
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
    // No certificate is asked of the client; it proves itself by the bearer token in its request.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_NONE, nullptr);
    // The key can only be checked against the certificate once both are in the context, so a pair
    // that does not match fails here and not at the first connection.
    if (SSL_CTX_use_certificate(ctx, parsed_certificate->get()) != 1 ||
        SSL_CTX_use_PrivateKey(ctx, parsed_key->get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
        return fail(openssl_error("the key does not belong to the certificate"));
    }
    TlsServerConfig config;
    config.m_impl = std::move(impl);
    return config;
}

// Compares text exactly, so the stored fingerprint must be written just as cert_fingerprint writes
// it, including letter case and any separators.
Status Pinned::verify(std::span<const std::uint8_t> certificate_der) const {
    const std::string presented = cert_fingerprint(certificate_der);
    if (presented.size() == fingerprint.size() && presented == fingerprint) {
        return ok();
    }
    return fail(std::string(t("api.fingerprint_mismatch")));
}

std::string Pinned::debug_text() const {
    return "Pinned { fingerprint: \"" + fingerprint + "\", provider: OpenSSL }";
}

Result<TlsClientConfig> TlsClientConfig::pinned(Pinned pin) {
    ERR_clear_error();
    auto impl = std::make_shared<Impl>();
    impl->pin = std::make_unique<Pinned>(std::move(pin));
    impl->ctx.reset(SSL_CTX_new(TLS_client_method()));
    SSL_CTX* ctx = impl->ctx.get();
    if (ctx == nullptr || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx, TLS1_3_VERSION) != 1) {
        return fail(openssl_error("TLS set-up failed"));
    }
    // SSL_VERIFY_PEER makes the callback's verdict final; the callback replaces chain building.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    // OpenSSL keeps only the raw pointer to the pin. The pin is therefore on the heap and owned by
    // the Impl, so moving the config does not move it. A stream's SSL holds its own reference to
    // the context but none to the pin, so the config must stay alive until the handshake is over.
    SSL_CTX_set_cert_verify_callback(ctx, &TlsStream::Impl::verify_pin, impl->pin.get());
    TlsClientConfig config;
    config.m_impl = std::move(impl);
    return config;
}

// Frees the BIO along with the SSL, and accepts the null left when new_ssl failed. It sends no
// closing alert, which is the task of close_notify, and leaves the lower transport open.
TlsStream::~TlsStream() {
    SSL_free(static_cast<SSL*>(m_ssl));
}

namespace {

Result<SSL*> new_ssl(SSL_CTX* ctx, TlsStream* stream) {
    BIO_METHOD* method = transport_bio_method();
    if (method == nullptr) {
        return fail(openssl_error("TLS set-up failed"));
    }
    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr) {
        return fail(openssl_error("TLS set-up failed"));
    }
    BIO* bio = BIO_new(method);
    if (bio == nullptr) {
        SSL_free(ssl);
        return fail(openssl_error("TLS set-up failed"));
    }
    // The BIO and the SSL keep the stream's bare address, so a stream must stay where it was
    // created; this is why it is handed out in a unique_ptr.
    BIO_set_data(bio, stream);
    // OpenSSL refuses reads and writes on a BIO that is not marked as initialised.
    BIO_set_init(bio, 1);
    // The one BIO serves both directions. Passing it twice uses up its single reference, so from
    // here SSL_free releases it and it must not be freed separately.
    SSL_set_bio(ssl, bio, bio);
    SSL_set_app_data(ssl, stream);
    return ssl;
}

}  // namespace

// The stream has to exist before its SSL, because the BIO needs its address. On failure m_ssl is
// still unset and the unique_ptr drops the unfinished stream.
Result<std::unique_ptr<TlsStream>> TlsStream::over(void* ctx, Transport& lower) {
    std::unique_ptr<TlsStream> stream(new TlsStream());
    stream->m_lower = &lower;
    auto ssl = new_ssl(static_cast<SSL_CTX*>(ctx), stream.get());
    if (!ssl) {
        return fail(ssl.error());
    }
    stream->m_ssl = *ssl;
    return stream;
}

Result<std::unique_ptr<TlsStream>> TlsStream::server(const TlsServerConfig& config, Transport& lower) {
    ERR_clear_error();
    // A default-built config has no Impl; without this test its context would be read through
    // null.
    if (!config.impl()) {
        return fail("TLS set-up failed");
    }
    auto stream = over(config.impl()->ctx.get(), lower);
    if (stream) {
        SSL_set_accept_state(static_cast<SSL*>((*stream)->m_ssl));
    }
    return stream;
}

// `server_name` is only sent to the server as the SNI name. It is not compared with the
// certificate, since the pin alone decides whether the server is accepted.
Result<std::unique_ptr<TlsStream>> TlsStream::client(const TlsClientConfig& config, Transport& lower,
                                                     const std::string& server_name) {
    ERR_clear_error();
    if (!config.impl()) {
        return fail("TLS set-up failed");
    }
    auto stream = over(config.impl()->ctx.get(), lower);
    if (!stream) {
        return stream;
    }
    auto* ssl = static_cast<SSL*>((*stream)->m_ssl);
    if (SSL_set_tlsext_host_name(ssl, server_name.c_str()) != 1) {
        return fail(openssl_error("TLS set-up failed"));
    }
    SSL_set_connect_state(ssl);
    return stream;
}

// Picks the most telling cause: the refused pin, then the lower transport's error, then OpenSSL's
// queue, and last the bare number. The first two also leave OpenSSL errors behind, which are
// cleared so that they do not show up in a later call on this thread.
std::string TlsStream::error_text(int ssl_error) {
    if (m_pin_mismatch) {
        ERR_clear_error();
        return std::string(t("api.fingerprint_mismatch"));
    }
    if (!m_lower_error.empty()) {
        ERR_clear_error();
        return m_lower_error;
    }
    return openssl_error("TLS error " + std::to_string(ssl_error));
}

// Zero means that the peer ended the stream with its closing alert. A transport that ends without
// the alert is a failure instead, so that cut-off data cannot pass for complete data.
Result<std::size_t> TlsStream::read(std::span<std::uint8_t> out) {
    ERR_clear_error();
    m_lower_error.clear();
    m_unexpected_end = false;
    auto* ssl = static_cast<SSL*>(m_ssl);
    std::size_t got = 0;
    if (SSL_read_ex(ssl, out.data(), out.size(), &got) == 1) {
        return got;
    }
    // Must directly follow the failed call: SSL_get_error also looks at the thread's error queue,
    // which is the reason for clearing the queue before each operation.
    const int code = SSL_get_error(ssl, 0);
    if (code == SSL_ERROR_ZERO_RETURN) {
        return std::size_t{0};
    }
    // Set only when nothing else explains the failure, so a caller can tell a peer that merely
    // left out the alert from a transport error or a refused pin.
    if (m_lower_end && m_lower_error.empty() && !m_pin_mismatch) {
        m_unexpected_end = true;
    }
    return fail(error_text(code));
}

Status TlsStream::write_all(std::span<const std::uint8_t> data) {
    ERR_clear_error();
    m_lower_error.clear();
    auto* ssl = static_cast<SSL*>(m_ssl);
    std::size_t done = 0;
    // Empty data never reaches OpenSSL, so such a call does not start the handshake either. On a
    // failure, bytes from earlier rounds may already be sent, and the error does not say how many.
    while (done < data.size()) {
        std::size_t wrote = 0;
        if (SSL_write_ex(ssl, data.data() + done, data.size() - done, &wrote) != 1) {
            return fail(error_text(SSL_get_error(ssl, 0)));
        }
        done += wrote;
    }
    return ok();
}

void TlsStream::close_notify() {
    ERR_clear_error();
    auto* ssl = static_cast<SSL*>(m_ssl);
    // SSL_shutdown is an error during a handshake, so a connection that never finished one ends
    // without the alert. The single call sends our alert and does not wait for the peer's; its
    // result is dropped because the connection is ending anyway.
    if (SSL_is_init_finished(ssl) == 1) {
        (void)SSL_shutdown(ssl);
    }
    ERR_clear_error();
}

}  // namespace vardok::api
