#pragma once
// Result<T>: the value of an operation or the text of its failure, ready to show to a person
// (a catalogue text already filled in the current language, or a system text passed on as is).
// Nothing is thrown across module boundaries; callers propagate with VARDOK_TRY.

#include <expected>
#include <string>
#include <utility>

namespace vardok {

template <class T>
using Result = std::expected<T, std::string>;

// Result of an operation that has no value of its own.
using Status = Result<void>;

// The failure branch, written `return fail(text);`.
inline std::unexpected<std::string> fail(std::string text) {
    return std::unexpected<std::string>(std::move(text));
}

// A success of a Result<void>.
inline Status ok() {
    return {};
}

}  // namespace vardok

// Propagates the failure of `expr` (a Result) to the caller; evaluates to nothing on success.
#define VARDOK_TRY(expr)                                                  \
    do {                                                                  \
        auto&& vardok_try_result_ = (expr);                               \
        if (!vardok_try_result_) {                                        \
            return ::vardok::fail(std::move(vardok_try_result_).error()); \
        }                                                                 \
    } while (false)

// Assigns the value of `expr` (a Result) to `var`, an already declared variable named by a plain
// identifier, or propagates the failure.
#define VARDOK_TRY_ASSIGN(var, expr)                             \
    auto var##_result_ = (expr);                                 \
    if (!var##_result_) {                                        \
        return ::vardok::fail(std::move(var##_result_).error()); \
    }                                                            \
    var = std::move(*var##_result_)
