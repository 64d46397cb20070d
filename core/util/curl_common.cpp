#include "core/util/curl_common.hpp"

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <mutex>
#include <string_view>

namespace vardok::util::curl_detail {
namespace {

// Adds the extra CA file's certificates to the store of each TLS context curl makes, beside the
// system's roots that curl has already loaded into it.
CURLcode add_extra_ca(CURL* /*handle*/, void* ssl_ctx, void* user) {
    const auto* path = static_cast<const std::filesystem::path*>(user);
    X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
    if (store == nullptr || X509_STORE_load_file(store, path->c_str()) != 1) {
        return CURLE_SSL_CACERT_BADFILE;
    }
    return CURLE_OK;
}

}  // namespace

void init_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            // Without it no transfer can work at all; every later call would fail obscurely.
            std::abort();
        }
    });
}

CURLcode apply_common(CURL* handle, const char* protocols,
                      const std::optional<std::filesystem::path>& extra_ca_file) {
    CURLcode code = CURLE_OK;
    const auto set = [&](auto option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(handle, option, value);
        }
    };
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_PROXY, "");
    set(CURLOPT_PROTOCOLS_STR, protocols);
    set(CURLOPT_REDIR_PROTOCOLS_STR, protocols);
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    if (extra_ca_file) {
        // The shared CA cache would hand the changed store to later transfers without the callback.
        set(CURLOPT_CA_CACHE_TIMEOUT, 0L);
        set(CURLOPT_SSL_CTX_FUNCTION, &add_extra_ca);
        set(CURLOPT_SSL_CTX_DATA, static_cast<const void*>(&*extra_ca_file));
    }
    return code;
}

std::string failure_text(CURLcode code, const char* error_buffer) {
    std::string text = curl_easy_strerror(code);
    std::string_view detail = error_buffer != nullptr ? error_buffer : "";
    while (!detail.empty() && (detail.back() == '\n' || detail.back() == '\r' || detail.back() == ' ')) {
        detail.remove_suffix(1);
    }
    if (!detail.empty() && detail != text && detail.find_first_of("/@?\r\n") == std::string_view::npos) {
        text += ": ";
        text += detail;
    }
    return text;
}

}  // namespace vardok::util::curl_detail
