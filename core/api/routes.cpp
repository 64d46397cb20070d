// The routes of the management interface (table in server.hpp).

#include "core/api/server.hpp"

namespace vardok::api {

namespace {

constexpr std::string_view k_run_prefix = "/v1/run/";

ApiReply reply(std::uint16_t code, util::JsonValue body) {
    return ApiReply{code, std::move(body)};
}

ApiReply run_route(const ApiContext& context, const config::Config& settings, std::string_view name) {
    if (find_job(settings.job, name) == nullptr) {
        return reply(404, error_body("job not found"));
    }
    if (!context.queue.send(std::string(name))) {
        return reply(500, error_body("the service is not taking run requests"));
    }
    util::JsonValue body = util::JsonValue::object();
    body.set("queued", util::JsonValue::string(std::string(name)));
    return reply(202, std::move(body));
}

}  // namespace

ApiReply answer_api_request(const ApiContext& context, const ApiRequest& request) {
    if (!token_matches(request.authorization, context.token)) {
        return reply(401, error_body("unauthorized"));
    }
    const std::string_view target = request.target;
    const auto question = target.find('?');
    const std::string_view path = target.substr(0, question);
    const std::string_view query = question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);
    (void)query;

    auto settings = config::load_config(context.config_path);
    if (!settings) {
        return reply(500, error_body(settings.error()));
    }
    if (request.method == "POST" && path.starts_with(k_run_prefix)) {
        return run_route(context, *settings, path.substr(k_run_prefix.size()));
    }
    return reply(404, error_body("not found"));
}

}  // namespace vardok::api
