/*
 * Runs the smtp_peer.js script under node as a child process and reads back the mails it records.
 * The constructor writes the settings to a JSON file, forks, and waits for the "port <n>" line
 * that shows the server is up. From then on the two sides share only the record file, one JSON
 * object per line, which received() parses afresh on each call. The destructor kills and reaps the
 * child but leaves the files in the folder.
 */
#include "tests/peers/smtp_peer.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "core/util/ascii.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"

namespace vardok::test {
namespace {

// A missing member and one of another type both come back as an empty string, so received() need
// not tell them apart.
std::string string_member(const util::JsonValue& object, std::string_view key) {
    const auto* value = object.find(key);
    return value != nullptr && value->type() == util::JsonType::string ? value->as_string() : std::string();
}

std::string from_hex(const std::string& hex) {
    std::string out;
    // Two digits make one byte: "4869" becomes "Hi". Testing i + 1 drops a lone last digit and
    // copes with an empty string.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out += static_cast<char>(util::hex_value(hex[i]) * 16 + util::hex_value(hex[i + 1]));
    }
    return out;
}

}  // namespace

SmtpPeer::SmtpPeer(const std::filesystem::path& folder, const SmtpPeerConfig& config) {
    std::filesystem::create_directories(folder);
    m_record = folder / "smtp-received.jsonl";
    // Clears what an earlier peer in the same folder recorded, so received() does not return old
    // mails.
    std::filesystem::remove(m_record);
    const auto config_path = folder / "smtp-peer.json";
    {
        std::string json;
        util::JsonWriter w(json);
        w.begin_object();
        w.key("record");
        w.string(m_record.string());
        w.key("secure");
        w.boolean(config.secure);
        w.key("starttls");
        w.boolean(config.starttls);
        if (config.certificate) {
            w.key("key");
            w.string(config.certificate->key.string());
            w.key("cert");
            w.string(config.certificate->cert.string());
        }
        w.key("auth");
        w.begin_array();
        for (const auto& method : config.auth) {
            w.string(method);
        }
        w.end_array();
        w.key("users");
        w.begin_object();
        for (const auto& [user, password] : config.users) {
            w.key(user);
            w.string(password);
        }
        w.end_object();
        w.key("reject_rcpt");
        w.string(config.reject_rcpt);
        w.end_object();
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete before node starts.
        std::ofstream(config_path) << json;
    }
    const std::string script = std::string(VARDOK_SOURCE_DIR) + "/tests/peers/smtp_peer.js";
    int out[2];
    if (::pipe(out) != 0) {
        throw std::runtime_error("pipe");
    }
    m_pid = ::fork();
    // The child puts the pipe on its standard output and becomes node. If that fails it leaves
    // through _exit, which skips the exit handlers and buffered output copied from the test
    // process.
    if (m_pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execlp("node", "node", script.c_str(), config_path.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its write end, so a child that dies early ends this read instead of
    // blocking it. The line then lacks the prefix and the constructor throws.
    std::string line;
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') {
        line += c;
    }
    ::close(out[0]);
    if (m_pid < 0 || !line.starts_with("port ")) {
        throw std::runtime_error("the SMTP peer did not start");
    }
    m_port = std::stoi(line.substr(5));
}

SmtpPeer::~SmtpPeer() {
    // SIGKILL cannot be caught, so the wait that follows is short; it also keeps a zombie from
    // staying behind.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }
}

std::vector<ReceivedMail> SmtpPeer::received() const {
    std::vector<ReceivedMail> mails;
    std::ifstream in(m_record);
    std::string line;
    while (std::getline(in, line)) {
        auto value = util::parse_json(line);
        // A line that does not parse is skipped, such as one the server is still writing; a later
        // call can pick it up.
        if (!value) {
            continue;
        }
        ReceivedMail mail;
        mail.ehlo = string_member(*value, "ehlo");
        const auto* secure = value->find("secure");
        mail.secure = secure != nullptr && secure->type() == util::JsonType::boolean && secure->as_bool();
        mail.method = string_member(*value, "method");
        mail.user = string_member(*value, "user");
        mail.from = string_member(*value, "from");
        if (const auto* to = value->find("to")) {
            for (const auto& entry : to->elements()) {
                mail.to.push_back(entry.as_string());
            }
        }
        // The message travels as hex, so its exact bytes, line ends included, survive the JSON.
        mail.data = from_hex(string_member(*value, "data"));
        mails.push_back(std::move(mail));
    }
    return mails;
}

}  // namespace vardok::test
