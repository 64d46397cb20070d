#pragma once
// The console page in a real browser: a loopback HTTP server that serves the embedded page under
// the console's own content security policy and forwards each invoke call of the browser driver to
// the real command dispatcher.
//
//   GET  /<path>[?query]    the embedded asset ("/" is /index.html), with its media type and policy
//   POST /invoke/<command>  body: the argument object; answer {"ok":true,"value":...} or
//                           {"ok":false,"error":"<text>"}
//   POST /test/task         body {"kind","job","target"}: adds an unfinished task; answer {"id":n}
//   POST /test/finish       body {"id","ok","message"}: finishes that task; answer null
//
// The page itself never talks to this server except for its assets: the driver places the
// shell's interface on the page and carries its calls here (tests/console_page/page_driver.js).
// Each connection is served on a thread of its own (an asynchronous command may wait while the
// page polls), and every answer closes its connection.

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "console/bridge.hpp"

namespace vardok::test {

class PageServer {
  public:
    // Listens on 127.0.0.1 on a free port. Throws std::runtime_error when it cannot.
    explicit PageServer(console::Backend& backend);
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    // "http://127.0.0.1:<port>"
    [[nodiscard]] std::string base_url() const;

  private:
    void accept_loop();
    void serve(int fd);

    console::Backend& m_backend;
    int m_listen = -1;
    int m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_acceptor;
    std::mutex m_lock;
    std::vector<std::thread> m_workers;
};

// Serves the page of `backend` and runs `scenario` of page_driver.js against it in a browser whose
// profile lives in `browser_dir`; `options` is the driver's JSON object. Records a test failure
// unless the driver prints "ok" and ends with 0. Screenshots go to <build>/artefacts/console_page/.
void run_page_scenario(console::Backend& backend, const std::filesystem::path& browser_dir,
                       const std::string& scenario, const std::string& options = "{}");

}  // namespace vardok::test
