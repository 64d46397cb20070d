/*
 * Gives a test a folder of its own under the system temporary directory and a console back end
 * working in it. The constructor fills in the paths of m_state, and the first command builds the
 * back end from them, so a test changes a path before that command. Arguments travel as JSON text
 * through json() into invoke, and call_json and call_error return the side of the reply they
 * expect.
 */
#include "tests/console/console_support.hpp"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "core/i18n/language.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"

namespace vardok::test {

ConsoleTest::ConsoleTest() {
    ::setenv("VARDOK_LANG", "en", 1);
    i18n::store_language(i18n::Language::en);  // as a console started in English
    std::random_device random;
    m_root = std::filesystem::temp_directory_path() /
             ("vardok-console-" + std::to_string(random()) + "-" + std::to_string(random()));
    // The settings file and its user folder are left absent, so a test can start without settings.
    std::filesystem::create_directories(m_root / "state");
    m_dest = m_root / "dest";
    m_state.config_path = m_root / "vardok.toml";
    m_state.state_dir = m_root / "state";
    m_state.servers_path = m_root / "user" / "Vardok" / "console.json";
}

ConsoleTest::~ConsoleTest() {
    // Members outlive the destructor body, so without this reset the folder would be removed under
    // a live back end.
    m_backend.reset();
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of a destructor.
    std::filesystem::remove_all(m_root, ignored);
}

console::Backend& ConsoleTest::backend() {
    if (!m_backend) {
        m_backend = std::make_unique<console::Backend>(m_state, m_dialogs);
    }
    return *m_backend;
}

console::Reply ConsoleTest::call(std::string_view name, std::string_view args) {
    return backend().invoke(name, json(args));
}

std::string ConsoleTest::call_json(std::string_view name, std::string_view args) {
    auto reply = call(name, args);
    EXPECT_TRUE(reply.has_value()) << name << ": " << (reply ? "" : reply.error());
    // EXPECT_TRUE does not stop the test, so an error reply still needs a value here: the empty
    // string.
    return reply ? compact(*reply) : std::string();
}

std::string ConsoleTest::call_error(std::string_view name, std::string_view args) {
    auto reply = call(name, args);
    EXPECT_FALSE(reply.has_value()) << name << " answered " << (reply ? compact(*reply) : "");
    return reply ? std::string() : reply.error();
}

void ConsoleTest::write_settings(std::string_view text) const {
    write_file(m_state.config_path, text);
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
    std::error_code ignored;
    std::filesystem::create_directories(path.parent_path(), ignored);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

util::JsonValue json(std::string_view text) {
    auto value = util::parse_json(text);
    EXPECT_TRUE(value.has_value()) << text;
    return value ? *value : util::JsonValue::null();
}

std::string compact(const util::JsonValue& value) {
    return util::to_json(value);
}

}  // namespace vardok::test
