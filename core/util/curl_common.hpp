#pragma once
// What the program's two libcurl users (http_client.cpp, smtp_client.cpp) share: the process-wide
// initialisation and the settings every transfer gets. Only those two files include this header,
// so curl's own headers stay out of the rest of the program.

#include <curl/curl.h>

#include <filesystem>
#include <optional>
#include <string>

namespace vardok::util::curl_detail {

// curl_global_init, exactly once per process, on the first call from any thread.
void init_once();

// The settings of every transfer: no signals; an empty proxy (so none is taken from the
// environment); only `protocols` (a comma list such as "http,https"), also for redirects; peer
// certificate and host name verified against the system's roots and, when given, also the
// certificates of `extra_ca_file`. Returns the first option curl refused.
[[nodiscard]] CURLcode apply_common(CURL* handle, const char* protocols,
                                    const std::optional<std::filesystem::path>& extra_ca_file);

// The one-line description of a failed transfer: curl's text for `code`, followed by the detail of
// `error_buffer` when it adds something and cannot hold a URL (it has no "/", "@" or "?").
[[nodiscard]] std::string failure_text(CURLcode code, const char* error_buffer);

}  // namespace vardok::util::curl_detail
