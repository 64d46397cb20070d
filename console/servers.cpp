#include "console/servers.hpp"

#include "core/util/json_reader.hpp"
#include "core/util/unicode.hpp"
#include "platform/read_file.hpp"

namespace vardok::console {

namespace {

// console.json is a short list; a larger file is not one the console wrote.
constexpr std::size_t k_max_servers_file = 16 * 1024 * 1024;

constexpr util::JsonField<Server> k_server_fields[] = {
    util::json_field<&Server::name>("name", util::JsonNeed::required),
    util::json_field<&Server::address>("address", util::JsonNeed::required),
    util::json_field<&Server::token>("token", util::JsonNeed::required),
    util::json_field<&Server::fingerprint>("fingerprint"),
};

}  // namespace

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
    const auto text = platform::read_file_start(path, k_max_servers_file + 1);
    if (!text || text->size() > k_max_servers_file || !util::is_valid_utf8(*text)) {
        return {};
    }
    std::vector<Server> servers;
    if (!util::read_json_document(*text, servers)) {
        return {};
    }
    for (Server& server : servers) {
        server.token = unprotect_token(std::move(server.token));
    }
    return servers;
}

std::string unprotect_token(std::string stored) {
    return stored;
}

}  // namespace vardok::console
