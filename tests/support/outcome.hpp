#pragma once
// Comparing what two ways of doing one thing gave (a parallel and a one-thread path, say): a call's
// outcome as text (a verification's, for one), and the first place where two trees of items differ.

#include <ostream>
#include <string>

#include "core/archive/verify.hpp"
#include "core/util/result.hpp"

namespace vardok::test {

// What a call gave: its value rendered as text, or its error.
struct Outcome {
    bool ok = false;
    std::string text;
    friend bool operator==(const Outcome&, const Outcome&) = default;
    friend void PrintTo(const Outcome& outcome, std::ostream* out) {
        *out << (outcome.ok ? "ok: " : "error: ") << outcome.text;
    }
};

// The first path whose item differs between two trees (maps from path text to item), for the
// failure message; empty when they are equal.
template <class Tree>
std::string first_difference(const Tree& a, const Tree& b) {
    for (const auto& [path, item] : a) {
        const auto found = b.find(path);
        if (found == b.end()) {
            return path + " only in the first";
        }
        if (!(found->second == item)) {
            return path + " differs";
        }
    }
    for (const auto& [path, item] : b) {
        if (!a.contains(path)) {
            return path + " only in the second";
        }
    }
    return "";
}

// A verification's report (its counts and problems, in order) or its error.
inline Outcome outcome_of(const Result<archive::VerifyReport>& report) {
    if (!report) {
        return Outcome{false, report.error()};
    }
    std::string text = std::to_string(report->files) + " files " + std::to_string(report->bytes) + " bytes\n";
    for (const std::string& problem : report->problems) {
        text += problem + "\n";
    }
    return Outcome{true, text};
}

}  // namespace vardok::test
