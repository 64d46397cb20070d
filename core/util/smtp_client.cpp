/*
 * Sends one message through a libcurl easy handle. The envelope is checked first, then server_url
 * turns the options into a URL, the recipients become a curl list, and the options are set one
 * after another before the blocking transfer. During that transfer curl calls read_message, which
 * copies the message out of an Upload record. Small deleter types let unique_ptr release the curl
 * objects on every return path.
 */
#include "core/util/smtp_client.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/util/curl_common.hpp"

namespace vardok::util {
namespace {

struct Easy {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct Url {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct Slist {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// Holds a view, not a copy, so the message must outlive the transfer; `sent` is the position
// between callbacks.
struct Upload {
    std::string_view data;
    std::size_t sent = 0;
};

// Called by curl until it returns 0, which marks the end of the upload. With 100,000 bytes and a
// 65,536-byte buffer it returns 65,536, then 34,464, then 0.
size_t read_message(char* buffer, size_t size, size_t count, void* user) {
    auto& upload = *static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, upload.data.size() - upload.sent);
    std::memcpy(buffer, upload.data.data() + upload.sent, n);
    upload.sent += n;
    return n;
}

// CR or LF would end the SMTP command early, and an angle bracket would break the "<...>" put
// around the address. The length 5 is given explicitly because the set includes a NUL, where a
// plain C string would stop.
bool safe_address(std::string_view address) {
    return !address.empty() &&
           address.find_first_of(std::string_view("\r\n<>\0", 5)) == std::string_view::npos;
}

// The server's URL: smtp:// or smtps://, the host (an IPv6 address in brackets), the port, and
// the EHLO name as the path, which curl takes as the EHLO domain.
Result<std::string> server_url(const SmtpOptions& options) {
    std::unique_ptr<CURLU, Url> url(curl_url());
    if (!url) {
        return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
    }
    // A colon marks an IPv6 address, which a URL needs in brackets: "::1" becomes "[::1]", while
    // "[::1]" stays as it is.
    const std::string host = options.server.find(':') != std::string::npos && !options.server.starts_with("[")
                                 ? "[" + options.server + "]"
                                 : options.server;
    const std::string port = std::to_string(options.port);
    const std::string path = "/" + options.ehlo_name;
    // Each step runs only while `code` is OK, so the first failure is the one reported below.
    CURLUcode code = curl_url_set(url.get(), CURLUPART_SCHEME,
                                  options.security == SmtpSecurity::tls ? "smtps" : "smtp", 0);
    if (code == CURLUE_OK) {
        code = curl_url_set(url.get(), CURLUPART_HOST, host.c_str(), 0);
    }
    if (code == CURLUE_OK) {
        code = curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0);
    }
    if (code == CURLUE_OK) {
        code = curl_url_set(url.get(), CURLUPART_PATH, path.c_str(), CURLU_URLENCODE);
    }
    char* text = nullptr;
    if (code == CURLUE_OK) {
        code = curl_url_get(url.get(), CURLUPART_URL, &text, 0);
    }
    if (code != CURLUE_OK) {
        return fail(curl_url_strerror(code));
    }
    // The text belongs to curl and must go back through curl_free, hence the copy.
    std::string result(text);
    curl_free(text);
    return result;
}

}  // namespace

// Builds the URL just as smtp_send does and drops it, so both accept the same server settings.
Status smtp_check_server(const SmtpOptions& options) {
    curl_detail::init_once();
    VARDOK_TRY(server_url(options));
    return ok();
}

Status smtp_send(const SmtpOptions& options, std::string_view mail_from,
                 const std::vector<std::string>& rcpt_to, std::string_view message) {
    curl_detail::init_once();
    // all_of accepts an empty list, so a missing recipient gets its own text from the next check.
    if (!safe_address(mail_from) || !std::all_of(rcpt_to.begin(), rcpt_to.end(), safe_address)) {
        return fail("invalid envelope address");
    }
    if (rcpt_to.empty()) {
        return fail(std::string(k_smtp_no_recipient));
    }
    std::string url;
    VARDOK_TRY_ASSIGN(url, server_url(options));

    std::unique_ptr<CURL, Easy> curl(curl_easy_init());
    if (!curl) {
        return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    }
    curl_slist* recipients = nullptr;
    std::unique_ptr<curl_slist, Slist> recipients_owner;
    // When an append fails, curl leaves the old list intact and the owner still frees it. On
    // success the head is usually the same pointer, so the owner must release it before the reset,
    // which would otherwise free the list in use.
    for (const auto& to : rcpt_to) {
        const std::string bracketed = "<" + to + ">";
        curl_slist* next = curl_slist_append(recipients, bracketed.c_str());
        if (next == nullptr) {
            return fail(curl_easy_strerror(CURLE_OUT_OF_MEMORY));
        }
        (void)recipients_owner.release();
        recipients = next;
        recipients_owner.reset(recipients);
    }
    const std::string from = "<" + std::string(mail_from) + ">";
    Upload upload{message, 0};
    char error_buffer[CURL_ERROR_SIZE] = {};
    const long timeout_ms = static_cast<long>(options.operation_timeout.count());
    // These limits take whole seconds, so the value is rounded up: 1,500 ms gives 2 s. The minimum
    // of 1 keeps a tiny limit from becoming 0, which has a special meaning to curl.
    const long timeout_s = std::max(1L, static_cast<long>((timeout_ms + 999) / 1000));

    CURL* handle = curl.get();
    CURLcode code = curl_detail::apply_common(handle, "smtp,smtps", options.extra_ca_file);
    // Does nothing after the first failure. curl_easy_setopt is variadic and takes numbers as
    // long, so the values passed here must already have the right type.
    const auto set = [&](auto option, auto value) {
        if (code == CURLE_OK) {
            code = curl_easy_setopt(handle, option, value);
        }
    };
    set(CURLOPT_ERRORBUFFER, error_buffer);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_USE_SSL,
        static_cast<long>(options.security == SmtpSecurity::none ? CURLUSESSL_NONE : CURLUSESSL_ALL));
    set(CURLOPT_CONNECTTIMEOUT_MS, timeout_ms);
    set(CURLOPT_SERVER_RESPONSE_TIMEOUT, timeout_s);
    // While the message goes out: less than one byte a second for the whole limit is a stall.
    set(CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(CURLOPT_LOW_SPEED_TIME, timeout_s);
    set(CURLOPT_FORBID_REUSE, 1L);
    set(CURLOPT_MAIL_FROM, from.c_str());
    set(CURLOPT_MAIL_RCPT, recipients);
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_READFUNCTION, &read_message);
    set(CURLOPT_READDATA, &upload);
    if (options.login) {
        set(CURLOPT_USERNAME, options.login->user.c_str());
        set(CURLOPT_PASSWORD, options.login->password.c_str());
        set(CURLOPT_LOGIN_OPTIONS, "AUTH=PLAIN;AUTH=LOGIN");
    }
    if (code == CURLE_OK) {
        code = curl_easy_perform(handle);
    }
    // A failed option and a failed transfer both end here, since the transfer is skipped unless
    // every option was accepted.
    if (code != CURLE_OK) {
        return fail(curl_detail::failure_text(code, error_buffer));
    }
    return ok();
}

}  // namespace vardok::util
