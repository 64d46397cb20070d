/*
 * Builds the endpoint for a management call and sends single requests to it through the shared API
 * client. A target comes either from a listed server or from this computer's settings and token
 * file, and api_request turns it into a client request. probe_service chains the local target and
 * a status request to tell whether the local service answers.
 */
#include "console/client.hpp"

#include "core/api/client.hpp"
#include "core/api/server.hpp"
#include "core/util/unicode.hpp"
#include "platform/read_file.hpp"

namespace vardok::console {

namespace {

// A token file longer than this is no token file.
constexpr std::size_t k_max_token_file = 1024 * 1024;

}  // namespace

Result<ApiResponse> api_request(const ApiTarget& target, std::string_view method, std::string_view path) {
    api::ClientRequest request;
    request.address = target.address;
    request.method = std::string(method);
    request.path = std::string(path);
    request.token = target.token;
    request.fingerprint = target.fingerprint;
    auto reply = api::api_call(request);
    if (!reply) {
        return fail(std::move(reply).error());
    }
    return ApiResponse{reply->code, std::move(reply->body)};
}

ApiTarget server_target(const Server& server) {
    ApiTarget target;
    target.address = std::string(util::trim(server.address));
    target.token = std::string(util::trim(server.token));
    if (server.fingerprint && !util::trim(*server.fingerprint).empty()) {
        target.fingerprint = *server.fingerprint;
    }
    return target;
}

std::optional<ApiTarget> local_api_target(const std::filesystem::path& state_dir,
                                          const config::Config& config) {
    std::string address(util::trim(config.general.api.listen));
    if (address.empty()) {
        address = config::Api{}.listen;  // the interface's default address
    }
    const std::filesystem::path token_file =
        config.general.api.token_file ? *config.general.api.token_file : state_dir / "api.token";
    // Reading one byte past the limit tells a full-size file from an oversized one: 1,048,576
    // bytes are accepted, while 1,048,577 or more bytes read as 1,048,577 and are refused.
    const auto text = platform::read_file_start(token_file, k_max_token_file + 1);
    if (!text || text->size() > k_max_token_file || !util::is_valid_utf8(*text)) {
        return std::nullopt;
    }
    // The target built below has no fingerprint, so its token travels in plain HTTP. This check
    // keeps it from being sent to another machine.
    if (!api::is_loopback_listen(address)) {
        return std::nullopt;
    }
    return ApiTarget{std::move(address), std::string(util::trim(*text)), std::nullopt};
}

bool probe_service(const std::filesystem::path& state_dir, const config::Config& config) {
    const auto target = local_api_target(state_dir, config);
    if (!target) {
        return false;
    }
    // A failed exchange and any other code, such as 401 for a token that is not accepted, both
    // count as no usable service.
    const auto reply = api_request(*target, "GET", api::status_path());
    return reply && reply->code == 200;
}

}  // namespace vardok::console
