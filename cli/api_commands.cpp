/*
 * Turns the interface settings into lines a user can copy, and a command line into one HTTP
 * request whose reply is printed. api_info goes from the checked settings to the listen address,
 * then the token, then the certificate, and returns early where the later steps do not apply.
 * remote takes its flags out first, then settles the token, then maps the remaining words to a
 * method and path, and it sends nothing until all of that has succeeded. Failures travel back as
 * error texts, while normal output is printed here line by line.
 */
#include "cli/api_commands.hpp"

#include <cerrno>
#include <optional>
#include <string>

#include "cli/helpers.hpp"
#include "cli/status_commands.hpp"
#include "core/api/client.hpp"
#include "core/api/credentials.hpp"
#include "core/api/server.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/unicode.hpp"
#include "platform/env.hpp"
#include "platform/error.hpp"
#include "platform/read_file.hpp"

namespace vardok::cli {

namespace {

// Counted in code points; field_line adds one more space after the padding.
constexpr std::size_t k_label_width = 12;
// A larger token file is refused rather than sent in part.
constexpr std::size_t k_max_token_file = 1024 * 1024;

// Pads by code points rather than bytes, so labels with multi-byte letters still line up. A label
// of 7 code points gets 5 spaces of padding plus the separator; one of 12 or more is kept whole
// and gets the separator alone.
std::string field_line(std::string_view label, std::string_view value) {
    std::string line(label);
    for (std::size_t n = util::code_point_count(label); n < k_label_width; ++n) {
        line += ' ';
    }
    line += ' ';
    line += value;
    return line;
}

Result<std::string> read_token_file(const std::string& file) {
    // One byte beyond the limit is requested so that a file of exactly the limit can be told from
    // a larger one.
    auto text = platform::read_file_start(file, k_max_token_file + 1);
    if (!text) {
        return fail(file + ": " + text.error());
    }
    if (text->size() > k_max_token_file) {
        return fail(file + ": " + platform::os_error_text(EFBIG));
    }
    if (!util::is_valid_utf8(*text)) {
        return fail(file + ": stream did not contain valid UTF-8");
    }
    return std::string(util::trim(*text));
}

void print_pretty(const util::JsonValue& value) {
    std::string text;
    util::JsonWriter writer(text, util::JsonStyle::pretty);
    writer.value(value, util::JsonMemberOrder::sorted);
    print_line(text);
}

}  // namespace

CommandResult api_info(const DataPaths& paths) {
    auto settings = load_checked_config(paths.config);
    if (!settings) {
        return fail(settings.error());
    }
    const auto listen = api::setting_text(std::optional<std::string>(settings->general.api.listen));
    // Returning here comes before the token call, so a disabled interface does not cause a token
    // to be made.
    if (!listen) {
        print_line(t("cli.api_disabled"));
        return 0;
    }
    auto token = api::load_or_create_api_token(paths.state, settings->general.api.token_file);
    if (!token) {
        return fail(token.error());
    }
    print_line(field_line(t("cli.f_address"), *listen));
    print_line(field_line(t("cli.f_token"), *token));
    // A loopback address needs no fingerprint line, and leaving here means no certificate is
    // loaded or made for it.
    if (api::is_loopback_listen(*listen)) {
        print_line(t("cli.api_local_only"));
        return 0;
    }
    auto tls = api::load_or_create_api_tls(paths.state);
    if (!tls) {
        return fail(tls.error());
    }
    const std::string shown = api::format_fingerprint(tls->fingerprint);
    print_line(field_line(t("cli.f_fingerprint"), shown));
    print_line(tf("cli.api_connect_hint", {{"addr", *listen}, {"fingerprint", shown}}));
    return 0;
}

CommandResult remote(const std::filesystem::path& state_folder, Args args) {
    auto token_file = take_flag_value(args, {"--token-file", "--belirtec-dosyasi"});
    if (!token_file) {
        return fail(token_file.error());
    }
    auto fingerprint = take_flag_value(args, {"--fingerprint", "--parmak-izi"});
    if (!fingerprint) {
        return fail(fingerprint.error());
    }
    // The flag wins over the environment variable; with neither, the request carries no pin.
    std::optional<std::string> pin = *fingerprint;
    if (!pin) {
        pin = platform::get_env("VARDOK_FINGERPRINT");
    }
    const bool json = take_flag(args, {"--json", ""});
    // Tested after the flags are gone, so args[0] is the address wherever the flags stood.
    if (args.empty()) {
        return fail(std::string(t("cli.remote_usage")));
    }
    api::ClientRequest request;
    request.address = args[0];
    request.fingerprint = pin;

    const auto env_token = platform::get_env("VARDOK_TOKEN");
    // The first source present wins: the file, then the environment, then this computer's own
    // token. A file that cannot be used ends the command instead of falling through to the next
    // source.
    if (*token_file) {
        auto token = read_token_file(**token_file);
        if (!token) {
            return fail(token.error());
        }
        request.token = std::move(*token);
    } else if (env_token) {
        request.token = *env_token;
    } else {
        auto token = api::load_or_create_api_token(state_folder, std::nullopt);
        if (!token) {
            return fail(token.error());
        }
        request.token = std::move(*token);
    }

    const std::string word = args.size() > 1 ? args[1] : "status";
    const std::optional<std::string> job =
        args.size() > 2 ? std::optional<std::string>(args[2]) : std::nullopt;
    // Starts as the usage error, so an unknown word, or snapshots or run without a job, leaves it
    // in place and ends below before anything is sent.
    Result<std::string> path = fail(std::string(t("cli.remote_usage")));
    if (word == "status" || word == "durum") {
        request.method = "GET";
        path = api::status_path();
    } else if (word == "history" || word == "gecmis") {
        request.method = "GET";
        path = api::history_path(job);
    } else if ((word == "snapshots" || word == "yedekler") && job) {
        request.method = "GET";
        path = api::snapshots_path(*job);
    } else if ((word == "run" || word == "calistir") && job) {
        request.method = "POST";
        path = api::run_path(*job);
    }
    if (!path) {
        return fail(path.error());
    }
    request.path = std::move(*path);

    auto reply = api::api_call(request);
    if (!reply) {
        return fail(reply.error());
    }
    if (reply->code < 200 || reply->code > 299) {
        return fail(tf("cli.remote_http", {{"code", std::to_string(reply->code)}, {"body", reply->body}}));
    }
    auto parsed = util::parse_json(reply->body);
    // A reply that is not JSON is wrapped as a JSON string, so it can still be printed.
    const util::JsonValue value = parsed ? std::move(*parsed) : util::JsonValue::string(reply->body);
    // Comparing the path covers both spellings and the default word alike. History and snapshots
    // have no layout of their own here and come out as JSON even without the flag.
    if (request.path == api::status_path() && !json) {
        print_status(value);
    } else if (request.method == "POST" && !json) {
        // POST is set only in the branch that requires a job, so job holds a value here.
        print_line(tf("cli.remote_queued", {{"job", *job}}));
    } else {
        print_pretty(value);
    }
    return 0;
}

}  // namespace vardok::cli
