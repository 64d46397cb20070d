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
// every entry reads as an empty list.
//
// Writing: indented by two spaces, no line feed after the closing bracket, "[]" for no servers.
// The file holds bearer tokens, so it lives in the console's own folder, which only its user may
// enter (0700), and is itself readable only by that user (0600); it is replaced durably (temporary
// sibling, flushed, renamed, folder flushed), so a crash leaves the old list or the new one.
//
// Tokens at rest: this platform keeps a token as plain text, shielded by those access rights. A
// token protected for a user of another system ("dpapi:" and the protected bytes in base64, as the
// console on Windows writes it) cannot be unprotected here and reads as the empty text; the other
// members and entries are read as usual.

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

// Writes the list to `path` as above (its folder created first). Failure: the system's text.
[[nodiscard]] Status write_servers(const std::filesystem::path& path, const std::vector<Server>& servers);

// The list's file text (the format above).
[[nodiscard]] std::string servers_text(const std::vector<Server>& servers);

// The prefix of a token protected for one user.
inline constexpr std::string_view k_protected_token_prefix = "dpapi:";

// A token as console.json holds it, in plain text: a plain token unchanged; a protected one, which
// this platform cannot unprotect, the empty text.
[[nodiscard]] std::string unprotect_token(std::string stored);

// A token as console.json stores it on this platform: the plain text.
[[nodiscard]] std::string protect_token(std::string plain);

}  // namespace vardok::console
