// The routes of the management interface (table in server.hpp).

#include "core/api/server.hpp"

#include "core/api/documents.hpp"
#include "core/job/run_report.hpp"

namespace vardok::api {

namespace {

constexpr std::string_view k_run_prefix = "/v1/run/";
constexpr std::string_view k_snapshots_prefix = "/v1/snapshots/";
constexpr std::uint64_t k_default_history = 50;
constexpr std::uint64_t k_max_history = 1000;

ApiReply reply(std::uint16_t code, util::JsonValue body) {
    return ApiReply{code, std::move(body)};
}

// The name is whatever follows the prefix, used without any decoding here, and must equal a job's
// name exactly. The 202 only says the name was queued; the service loop takes it out later, so the
// run's outcome is not in this reply.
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
    // Without a '?', find gives npos and substr(0, npos) keeps the whole target.
    // "/v1/history?limit=5" splits into "/v1/history" and "limit=5".
    const std::string_view path = target.substr(0, question);
    const std::string_view query =
        question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

    // This stays behind the token check, so a request without the token costs no file read. It
    // also comes before the routing, so a settings file that cannot be loaded gives 500 even for
    // an unknown path.
    auto settings = config::load_config(context.config_path);
    if (!settings) {
        return reply(500, error_body(settings.error()));
    }
    if (request.method == "POST" && path.starts_with(k_run_prefix)) {
        return run_route(context, *settings, path.substr(k_run_prefix.size()));
    }
    if (request.method == "GET" && path == "/v1/status") {
        return reply(200, status_json(settings->job, context.state_dir));
    }
    if (request.method == "GET" && path.starts_with(k_snapshots_prefix)) {
        auto list = snapshots_json(settings->job, path.substr(k_snapshots_prefix.size()));
        if (!list) {
            return reply(404, error_body("job not found"));
        }
        return reply(200, std::move(*list));
    }
    if (request.method == "GET" && path == "/v1/history") {
        const auto limit_text = query_value(query, "limit");
        const auto limit = limit_text ? parse_decimal_u64(*limit_text) : std::nullopt;
        // A missing or unparsable limit gives 50, 5000 is cut to 1000, and 0 stays 0. The cut also
        // keeps the cast to size_t below free of loss.
        const std::uint64_t count = limit ? std::min(*limit, k_max_history) : k_default_history;
        const auto reports =
            job::read_history(context.state_dir, query_value(query, "job"), static_cast<std::size_t>(count));
        return reply(200, history_json(reports));
    }
    return reply(404, error_body("not found"));
}

}  // namespace vardok::api
