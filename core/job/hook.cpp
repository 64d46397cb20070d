/*
 * Builds process requests for hooks and system tools, passes them to the platform layer and turns
 * each outcome into a result or an error text. A hook goes through run_hook_program, which adjusts
 * the environment and sorts an unsuccessful end into one of the HookFailure kinds that
 * hook_error_text later words. Tools have their output captured instead, and a failed one gets its
 * text through decode_output. No state is kept between calls.
 */
#include "core/job/hook.hpp"

#include <string>

#include "core/i18n/catalogue.hpp"
#include "core/util/unicode.hpp"
#include "platform/env.hpp"

namespace vardok::job {

namespace {

// The given pairs with names folded together by ASCII case, the later value (and spelling) winning,
// each in the place of its first occurrence.
HookVariables merge_variables(const HookVariables& variables) {
    HookVariables merged;
    for (const auto& pair : variables) {
        bool replaced = false;
        for (auto& existing : merged) {
            if (util::ascii_iequals(existing.first, pair.first)) {
                // Replaces the whole pair, so Path=a, X=1, PATH=b becomes PATH=b, X=1. Stopping at
                // the first match is enough because `merged` never holds two names that match.
                existing = pair;
                replaced = true;
                break;
            }
        }
        if (!replaced) {
            merged.push_back(pair);
        }
    }
    return merged;
}

}  // namespace

std::expected<void, HookFailure> run_hook(std::string_view command, const HookVariables& variables) {
    return run_hook_program(platform::shell_request(std::string(command)), variables);
}

std::expected<void, HookFailure> run_hook_program(platform::ProcessRequest request,
                                                  const HookVariables& variables) {
    request.input.clear();
    const auto merged = merge_variables(variables);
    if (!merged.empty()) {
        const auto inherited = platform::environment_names();
        for (const auto& [name, value] : merged) {
            for (const auto& other : inherited) {
                // An inherited spelling that differs only in case gets an entry without a value,
                // which removes it: with Path inherited and PATH given, Path goes and PATH is set.
                // The identical spelling needs no removal, since the entry added after this loop
                // replaces its value.
                if (other != name && util::ascii_iequals(other, name)) {
                    request.environment.emplace_back(other, std::nullopt);
                }
            }
            request.environment.emplace_back(name, value);
        }
    }
    const auto ended = platform::run_inherited(request);
    // The result has two layers: the outer one fails when the child could not be started or waited
    // for, the inner one is empty when there is no exit code. Both must be ruled out before the
    // double dereference below.
    if (!ended) {
        return std::unexpected(HookFailure{HookFailure::StartFailed{ended.error()}});
    }
    if (!ended->has_value()) {
        return std::unexpected(HookFailure{HookFailure::NoExitCode{}});
    }
    if (**ended != 0) {
        return std::unexpected(HookFailure{HookFailure::ExitCode{static_cast<std::int32_t>(**ended)}});
    }
    return {};
}

std::string hook_error_text(const HookFailure& failure) {
    if (const auto* start = std::get_if<HookFailure::StartFailed>(&failure.reason)) {
        return tf("hook.spawn_failed", {{"error", start->error}});
    }
    if (const auto* exit = std::get_if<HookFailure::ExitCode>(&failure.reason)) {
        return tf("hook.exit_code", {{"code", std::to_string(exit->code)}});
    }
    // Reached by elimination, so a further alternative added to the variant would also get this
    // text until it has its own branch.
    return std::string(t("hook.signal"));
}

std::string decode_output(std::string_view bytes) {
    return std::string(util::trim(util::to_valid_utf8(bytes)));
}

std::string tool_error_text(std::string_view out, std::string_view err) {
    auto text = decode_output(err);
    // The text is already trimmed here, so an error stream holding only a line break counts as
    // empty and standard output is used.
    if (text.empty()) {
        text = decode_output(out);
    }
    return text;
}

std::string icacls_error_text(std::string_view out, std::string_view err) {
    // No separator is put between the two: "1 failed\n" and "Denied\n" give "1 failedDenied".
    return decode_output(out) + decode_output(err);
}

Status run_command_checked(platform::ProcessRequest command) {
    command.input.clear();
    const auto output = platform::run_captured(command);
    if (!output) {
        return fail(output.error());
    }
    if (output->exit_code == 0) {
        return ok();
    }
    return fail(tool_error_text(output->out, output->err));
}

Status run_icacls(const std::filesystem::path& path, const std::vector<std::string>& args) {
    platform::ProcessRequest request;
    request.program = "icacls";
    request.args.push_back(path.string());
    request.args.insert(request.args.end(), args.begin(), args.end());
    const auto output = platform::run_captured(request);
    if (!output) {
        return fail(output.error());
    }
    if (output->exit_code == 0) {
        return ok();
    }
    return fail(icacls_error_text(output->out, output->err));
}

}  // namespace vardok::job
