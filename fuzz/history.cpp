// Lines of history.jsonl, with and without a job filter.
#include "core/job/run_report.hpp"
#include "fuzz/fuzz_support.hpp"

#include <optional>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = vardok::fuzz::as_text(data, size);
    const std::optional<std::string> job = std::string("job");
    while (!text.empty()) {
        const auto end = text.find('\n');
        // Without a further newline, end is npos and substr takes the whole rest.
        const auto line = text.substr(0, end);
        (void)vardok::job::parse_history_line(line, std::nullopt);
        (void)vardok::job::parse_history_line(line, job);
        // Must come before remove_prefix: npos + 1 wraps to 0, which would remove nothing and
        // repeat the last line forever.
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return 0;
}
