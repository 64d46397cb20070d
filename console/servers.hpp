#pragma once
// The console's own list of other computers' services, console.json in the console folder:
//
// clang-format off
//   console.json := "[" ( server ( "," server )* )? "]"      UTF-8, no byte-order mark
//   server       := {"name": text, "address": text, "token": text, "fingerprint": text|null}
//                   read: name, address, token required texts; fingerprint absent, null or a
//                   text; other members ignored; a member given twice is an error
// clang-format on
//
// Reading is all or nothing: a file that is missing, unreadable, not UTF-8 or not such an array in
// every entry reads as an empty list. Nothing here writes the file.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/util/json_value.hpp"
#include "core/util/result.hpp"

namespace vardok::console {

struct Server {
    std::string name;
    std::string address;
    std::string token;
    std::optional<std::string> fingerprint;
};

// A server from a JSON value (a command argument or a file entry). Failure: the JSON reader's
// message naming the member or the expected type ("struct Server").
[[nodiscard]] Result<Server> server_from_json(const util::JsonValue& value);

// The server as {"name", "address", "token", "fingerprint"} (fingerprint null when absent).
[[nodiscard]] util::JsonValue server_json(const Server& server);

// The list kept at `path`, tokens in plain text; empty when the file cannot be used.
[[nodiscard]] std::vector<Server> read_servers(const std::filesystem::path& path);

// A token as console.json holds it, in plain text. A token that is not in the protected form is
// taken unchanged; this platform has no per-user data protection, so every token is.
[[nodiscard]] std::string unprotect_token(std::string stored);

}  // namespace vardok::console
