#pragma once
// The unattended backup service: pass after pass it re-reads the settings, starts the management
// interface once, keeps the next run of every enabled scheduled job, warns about jobs without a
// recent success, runs the due jobs and then the queued ones on the calling thread, and waits.
//
// clang-format off
//   start   started_at = now; the run queue; the settings read once for the language only;
//           daemon.started
//   pass    1 settings: load + validate; accepted -> language stored, current settings replaced;
//             rejected -> daemon.config_invalid once per distinct text (the last good settings
//             stay); an accepted load forgets the text
//           2 low priority, once, with the first accepted settings
//           3 management interface, once, with the first accepted settings whose listen is not
//             blank: token, TLS beyond loopback, start; every failure is logged, never retried
//           4 now, state.json
//           5 per enabled job in settings order: stale check (warned once per stale period, with a
//             problem notification), then its schedule entry: kept when the schedule text is the
//             same, else next_run = now on a missed run (catch_up, a last run, a scheduled time
//             after it that is not later than now), else the first scheduled time after now
//           6 entries of jobs no longer enabled and scheduled dropped
//           7 run list: due entries, by name (bytes); 8 then the queued names not already in it
//           9 each run (stop checked before each), then a due entry's next run recomputed
//   wait    clamp(earliest next run - now, 200 ms, 30 s), or 30 s without one, slept in slices of
//           at most 500 ms; a waiting name ends it and goes back into the queue behind the others
// clang-format on
//
// Log lines go through log_line (standard output and vardok.log) with the daemon.* keys.
// Threading: everything runs on the caller's thread; only the run queue's sending ends travel to
// the interface's threads. `stop` may be set from any thread (or a signal handler).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/api/credentials.hpp"
#include "core/api/run_queue.hpp"
#include "core/api/server.hpp"
#include "core/config/config.hpp"
#include "core/notify/notify.hpp"
#include "core/schedule/schedule.hpp"
#include "core/util/date_time.hpp"
#include "core/util/result.hpp"
#include "platform/socket.hpp"

namespace vardok::service {

// Bounds of the wait between passes.
inline constexpr std::chrono::milliseconds k_min_wait{200};
inline constexpr std::chrono::milliseconds k_max_wait{30'000};
inline constexpr std::chrono::milliseconds k_wait_slice{500};

// What the loop keeps for one scheduled job.
struct ScheduleEntry {
    std::string schedule_text;  // the Schedule's text (trimmed, case kept)
    schedule::Schedule schedule;
    std::optional<util::DateTime> next_run;  // none: the schedule has no next run
};

using ScheduleEntries = std::map<std::string, ScheduleEntry, std::less<>>;

// Everything the loop reaches outside itself. Each member starts as the real operation; tests
// replace the ones they drive. Called only on the loop's thread.
struct ServiceDependencies {
    std::function<util::DateTime()> now;                   // the current local time
    std::function<void(std::chrono::milliseconds)> sleep;  // blocks for that long
    std::function<void(const config::Job&, const config::Notify&, const std::filesystem::path&)> run_job;
    std::function<Result<platform::SocketAddress>(std::string_view listen, api::ApiContext context,
                                                  std::optional<api::ApiTls> tls)>
        start_api;
    std::function<bool()> set_low_priority;  // true when the system accepted it
    std::function<std::vector<std::string>(const config::Notify&, const notify::NotifyEvent&)> notify;
    std::function<void(std::string_view)> log;  // one line; empty: log_line with the state folder

    ServiceDependencies();
};

// The loop's state and its steps, so that a caller can drive it pass by pass.
class ServiceLoop {
  public:
    ServiceLoop(std::filesystem::path settings_path, std::filesystem::path state_dir,
                ServiceDependencies dependencies = {});

    // The steps before the first pass (started_at, the language, daemon.started).
    void start();

    // One pass: settings, priority, interface, schedules, stale warnings, the runs. `stop` is
    // checked before each run.
    void run_pass(const std::atomic<bool>& stop);

    // The wait after a pass; ends early when `stop` is set or a name waits in the queue.
    void wait(const std::atomic<bool>& stop);

    // The wait length that a wait beginning now would have.
    [[nodiscard]] std::chrono::milliseconds wait_length();

    // Logs daemon.stopped.
    void log_stopped();

    // A further sending end of the loop's run queue.
    [[nodiscard]] api::RunQueueSender sender() const { return m_queue.sender(); }

    [[nodiscard]] const ScheduleEntries& entries() const { return m_entries; }
    [[nodiscard]] const std::optional<config::Config>& current_settings() const { return m_current; }

  private:
    void log(std::string_view line) const;
    void load_settings();
    void start_interface();
    void check_stale(const config::Job& job, const util::DateTime& now,
                     const std::optional<util::DateTime>& last_success);
    void log_next_run(std::string_view job, const util::DateTime& time) const;

    std::filesystem::path m_settings_path;
    std::filesystem::path m_state_dir;
    ServiceDependencies m_deps;

    api::RunQueue m_queue;
    api::RunQueueSender m_own_sender;
    util::DateTime m_started_at;
    std::optional<config::Config> m_current;
    std::optional<std::string> m_last_invalid_text;
    bool m_priority_done = false;
    bool m_api_attempted = false;
    ScheduleEntries m_entries;
    std::set<std::string, std::less<>> m_stale_warned;
};

// The service: start, then passes and waits until `stop` is seen set; then daemon.stopped. Returns
// only then.
void run_service_loop(const std::filesystem::path& settings_path, const std::filesystem::path& state_dir,
                      const std::atomic<bool>& stop, ServiceDependencies dependencies = {});

// The wait length for the earliest next run among `entries` seen at `now`: the whole milliseconds
// until it (toward zero), at least k_min_wait and at most k_max_wait; k_max_wait when none has one.
[[nodiscard]] std::chrono::milliseconds wait_length(const ScheduleEntries& entries,
                                                    const util::DateTime& now);

}  // namespace vardok::service
