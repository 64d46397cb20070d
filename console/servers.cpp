/*
 * Keeps the list of servers in a file and calls the services it names. Reading and saving convert
 * tokens at the file's edge, so a Server in memory holds the plain token. The status and run
 * commands do not consult the file: each takes a whole server from the page's arguments, sends one
 * request and turns an unexpected answer code into an error text.
 */
#include "console/servers.hpp"

#include <span>

#include "console/client.hpp"
#include "console/commands.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/json_writer.hpp"
#include "platform/fs.hpp"

#include "core/util/json_reader.hpp"
#include "core/util/unicode.hpp"
#include "platform/read_file.hpp"

namespace vardok::console {

namespace {

// console.json is a short list; a larger file is not one the console wrote.
constexpr std::size_t k_max_servers_file = 16 * 1024 * 1024;

// Only fingerprint may be left out; a record without one of the other three is refused.
constexpr util::JsonField<Server> k_server_fields[] = {
    util::json_field<&Server::name>("name", util::JsonNeed::required),
    util::json_field<&Server::address>("address", util::JsonNeed::required),
    util::json_field<&Server::token>("token", util::JsonNeed::required),
    util::json_field<&Server::fingerprint>("fingerprint"),
};

}  // namespace

// Lets the JSON readers fill a Server, so a file entry and a page argument obey the same field
// table.
Status json_read(util::JsonReader& reader, Server& out) {
    return util::read_json_record(reader, "struct Server", k_server_fields, out);
}

Result<Server> server_from_json(const util::JsonValue& value) {
    Server server;
    VARDOK_TRY(util::read_json_value(value, server));
    return server;
}

util::JsonValue server_json(const Server& server) {
    auto object = util::JsonValue::object();
    object.set("name", util::JsonValue::string(server.name));
    object.set("address", util::JsonValue::string(server.address));
    object.set("token", util::JsonValue::string(server.token));
    object.set("fingerprint",
               server.fingerprint ? util::JsonValue::string(*server.fingerprint) : util::JsonValue::null());
    return object;
}

std::vector<Server> read_servers(const std::filesystem::path& path) {
    // Asks for one byte more than the limit, so that a file that is too large shows itself. A file
    // of exactly 16777216 bytes is accepted; a longer one yields 16777217 and gives the empty
    // list, instead of being cut and parsed as if complete.
    const auto text = platform::read_file_start(path, k_max_servers_file + 1);
    if (!text || text->size() > k_max_servers_file || !util::is_valid_utf8(*text)) {
        return {};
    }
    std::vector<Server> servers;
    // Returns a fresh empty list on failure, so entries read before the bad one are not passed on.
    if (!util::read_json_document(*text, servers)) {
        return {};
    }
    for (Server& server : servers) {
        server.token = unprotect_token(std::move(server.token));
    }
    return servers;
}

// Looks only at the prefix: "dpapi:AAAA" gives the empty text, "abc" comes back as it is.
std::string unprotect_token(std::string stored) {
    if (stored.starts_with(k_protected_token_prefix)) {
        return {};
    }
    return stored;
}

std::string protect_token(std::string plain) {
    return plain;
}

// Writes the members in a fixed order, and a missing fingerprint as null rather than leaving it
// out. Each token passes through protect_token, the counterpart of the call in read_servers.
std::string servers_text(const std::vector<Server>& servers) {
    std::string text;
    util::JsonWriter writer(text, util::JsonStyle::pretty);
    writer.begin_array();
    for (const Server& server : servers) {
        writer.begin_object();
        writer.key("name");
        writer.string(server.name);
        writer.key("address");
        writer.string(server.address);
        writer.key("token");
        writer.string(protect_token(server.token));
        writer.key("fingerprint");
        if (server.fingerprint) {
            writer.string(*server.fingerprint);
        } else {
            writer.null();
        }
        writer.end_object();
    }
    writer.end_array();
    return text;
}

Status write_servers(const std::filesystem::path& path, const std::vector<Server>& servers) {
    const std::filesystem::path folder = path.parent_path();
    // A bare file name has no parent folder, so there is nothing to create.
    if (!folder.empty()) {
        VARDOK_TRY(platform::ensure_owner_only_folder(folder));
    }
    const std::string text = servers_text(servers);
    return util::write_file_atomic(
        path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), true);
}

// Replaces the whole list, so the page must send every server it wants kept. The argument is read
// completely before anything is written: one bad entry fails the command and leaves the file as it
// was.
Reply servers_save_command(const CommandContext& context, const CommandArgs& args) {
    const util::JsonValue* value = nullptr;
    VARDOK_TRY_ASSIGN(value, args.value("servers"));
    std::vector<Server> servers;
    if (auto read = util::read_json_value(*value, servers); !read) {
        return fail(args.error("servers", read.error()));
    }
    VARDOK_TRY(write_servers(context.state.servers_path, servers));
    return util::JsonValue::null();
}

namespace {

// The server need not be in the saved list. A reader's error is wrapped with the argument's name.
Result<Server> server_argument(const CommandArgs& args) {
    const util::JsonValue* value = nullptr;
    VARDOK_TRY_ASSIGN(value, args.value("server"));
    auto server = server_from_json(*value);
    if (!server) {
        return fail(args.error("server", server.error()));
    }
    return server;
}

std::string remote_http(const ApiResponse& response) {
    return tf("cli.remote_http", {{"code", std::to_string(response.code)}, {"body", response.body}});
}

}  // namespace

// A request that fails outright returns its own error. Any code but 200 becomes a text with the
// code and body, and a 200 whose body is not JSON fails in the parser.
Reply server_status_command(const CommandContext&, const CommandArgs& args) {
    Server server;
    VARDOK_TRY_ASSIGN(server, server_argument(args));
    ApiResponse response;
    VARDOK_TRY_ASSIGN(response, api_request(server_target(server), "GET", "/v1/status"));
    if (response.code != 200) {
        return fail(remote_http(response));
    }
    return util::parse_json(response.body);
}

// For a job named "daily" this posts to /v1/run/daily. Only 202 counts as success, which in HTTP
// means accepted and not finished, so the null reply says nothing of how the run ends.
Reply server_run_command(const CommandContext&, const CommandArgs& args) {
    Server server;
    VARDOK_TRY_ASSIGN(server, server_argument(args));
    std::string job;
    VARDOK_TRY_ASSIGN(job, args.text("job"));
    // The job's name goes into the path unchanged: the service takes the rest of it as the name.
    ApiResponse response;
    VARDOK_TRY_ASSIGN(response, api_request(server_target(server), "POST", "/v1/run/" + job));
    if (response.code != 202) {
        return fail(remote_http(response));
    }
    return util::JsonValue::null();
}

}  // namespace vardok::console
