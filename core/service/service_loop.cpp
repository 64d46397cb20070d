/*
 * Drives the unattended backups: run_service_loop calls start, then alternates run_pass and wait
 * until stop is set. A pass turns the settings file into m_current, m_current and the recorded
 * state into m_entries, and due entries plus queued names into one run list worked off in order.
 * m_entries carries each job's next run from pass to pass, and wait_length derives the pause from
 * it. start has to come first, since the stale check measures from m_started_at for jobs without a
 * recorded success. Clock, sleep and runs go through ServiceDependencies, so a caller can replace
 * them.
 */
#include "core/service/service_loop.hpp"

#include <algorithm>
#include <string>
#include <thread>
#include <utility>

#include "core/config/validate.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "core/job/host.hpp"
#include "core/job/log.hpp"
#include "core/job/run_job.hpp"
#include "core/state/state.hpp"
#include "core/util/time_format.hpp"
#include "core/util/unicode.hpp"

namespace vardok::service {

namespace {

constexpr std::int64_t k_nanos_per_second = 1'000'000'000;

// later - earlier as whole seconds and a fraction 0..999,999,999.
struct Span {
    std::int64_t seconds = 0;
    std::int64_t nanoseconds = 0;
};

// Borrows a second when the nanosecond difference is negative, so the fraction stays within its
// range. From 10 s 900,000,000 ns to 12 s 100,000,000 ns gives 2 s and -800,000,000 ns first, then
// 1 s and 200,000,000 ns. If later lies before earlier, even by one nanosecond, seconds is
// negative, which is what wait_length tests.
Span span_between(const util::DateTime& earlier, const util::DateTime& later) {
    Span span{later.utc_seconds - earlier.utc_seconds,
              static_cast<std::int64_t>(later.nanoseconds) - static_cast<std::int64_t>(earlier.nanoseconds)};
    if (span.nanoseconds < 0) {
        span.nanoseconds += k_nanos_per_second;
        span.seconds -= 1;
    }
    return span;
}

// Strict: equal instants are not later, so a next run falling exactly on now counts as due.
bool later_than(const util::DateTime& a, const util::DateTime& b) {
    return a.utc_seconds > b.utc_seconds || (a.utc_seconds == b.utc_seconds && a.nanoseconds > b.nanoseconds);
}

// The order of the problems matters, because load_settings compares the whole text with the last
// one it logged.
std::string joined(const std::vector<config::ConfigProblem>& problems) {
    std::string text;
    for (const auto& problem : problems) {
        if (!text.empty()) {
            text += "; ";
        }
        text += problem;
    }
    return text;
}

void store_language_of(const config::Config& settings) {
    const auto& configured = settings.general.language;
    i18n::store_language(
        i18n::detect_language(configured ? std::optional<std::string_view>(*configured) : std::nullopt));
}

// The pointer reaches into settings and is good only until load_settings replaces m_current in the
// next pass. The enabled flag is not looked at, so a queued name runs a disabled job too.
const config::Job* find_job(const config::Config& settings, std::string_view name) {
    for (const auto& job : settings.job) {
        if (job.name == name) {
            return &job;
        }
    }
    return nullptr;
}

}  // namespace

ServiceDependencies::ServiceDependencies()
    : now([] { return util::local_now(); }),
      sleep([](std::chrono::milliseconds length) { std::this_thread::sleep_for(length); }),
      run_job(
          [](const config::Job& job, const config::Notify& settings, const std::filesystem::path& state_dir) {
              static_cast<void>(job::run_job(job, settings, state_dir));
          }),
      start_api([](std::string_view listen, api::ApiContext context, std::optional<api::ApiTls> tls) {
          return api::start_api_server(listen, std::move(context), std::move(tls));
      }),
      set_low_priority([] { return job::set_low_priority(); }),
      notify([](const config::Notify& settings, const notify::NotifyEvent& event) {
          return notify::send_notification(settings, event);
      }) {}

std::chrono::milliseconds wait_length(const ScheduleEntries& entries, const util::DateTime& now) {
    const util::DateTime* earliest = nullptr;
    for (const auto& [name, entry] : entries) {
        if (entry.next_run && (earliest == nullptr || later_than(*earliest, *entry.next_run))) {
            earliest = &*entry.next_run;
        }
    }
    if (earliest == nullptr) {
        return k_max_wait;
    }
    const Span span = span_between(now, *earliest);
    // An overdue run still gets the minimum and not zero, which keeps passes from following each
    // other without a pause.
    if (span.seconds < 0) {
        return k_min_wait;
    }
    // Decided in whole seconds first, so that the multiplication below cannot overflow for a run
    // far in the future.
    if (span.seconds >= k_max_wait.count() / 1000) {
        return k_max_wait;
    }
    // With now at 10.9 s and the earliest run at 12.1 s the span is 1 s and 200,000,000 ns, which
    // makes 1200 ms.
    const std::int64_t millis = span.seconds * 1000 + span.nanoseconds / 1'000'000;
    return std::chrono::milliseconds(
        std::clamp<std::int64_t>(millis, k_min_wait.count(), k_max_wait.count()));
}

// m_own_sender is taken from m_queue, so m_queue has to stay declared before it in the class.
ServiceLoop::ServiceLoop(std::filesystem::path settings_path, std::filesystem::path state_dir,
                         ServiceDependencies dependencies)
    : m_settings_path(std::move(settings_path)),
      m_state_dir(std::move(state_dir)),
      m_deps(std::move(dependencies)),
      m_own_sender(m_queue.sender()) {}

void ServiceLoop::log(std::string_view line) const {
    if (m_deps.log) {
        m_deps.log(line);
    } else {
        job::log_line(m_state_dir, line);
    }
}

void ServiceLoop::log_next_run(std::string_view job, const util::DateTime& time) const {
    log(tf("daemon.next_run", {{"job", std::string(job)},
                               {"time", util::format_time(util::to_local(time).wall(), "%Y-%m-%d %H:%M")}}));
}

void ServiceLoop::log_stopped() {
    log(t("daemon.stopped"));
}

void ServiceLoop::start() {
    m_started_at = m_deps.now();
    // Only the language is taken from this first read; the first pass loads the settings again.
    if (const auto settings = config::load_config(m_settings_path)) {
        store_language_of(*settings);
    }
    log(tf("daemon.started", {{"app", std::string(t("app.name"))}, {"config", m_settings_path.string()}}));
}

void ServiceLoop::load_settings() {
    auto loaded = config::load_config(m_settings_path);
    std::string text;
    if (!loaded) {
        text = loaded.error();
    } else {
        const auto problems = config::validate_config(*loaded);
        if (problems.empty()) {
            // Has to come before the move below, which takes the contents out of *loaded.
            store_language_of(*loaded);
            m_current = std::move(*loaded);
            m_last_invalid_text.reset();
            return;
        }
        text = joined(problems);
    }
    // An empty m_last_invalid_text differs from every text, so the first rejection after an
    // accepted load is logged even if its words are the same as before.
    if (m_last_invalid_text != text) {
        log(tf("daemon.config_invalid", {{"error", text}}));
        m_last_invalid_text = std::move(text);
    }
}

// Needs m_current to hold settings; run_pass checks that before the call.
void ServiceLoop::start_interface() {
    const auto listen = api::setting_text(std::optional<std::string>(m_current->general.api.listen));
    if (!listen) {
        return;  // looked at again in the next pass
    }
    // Set before the first step that can fail, so that a failure is not repeated and logged again
    // in each pass.
    m_api_attempted = true;
    auto token = api::load_or_create_api_token(m_state_dir, m_current->general.api.token_file);
    if (!token) {
        log(token.error());
        return;
    }
    api::ApiContext context;
    context.queue = m_queue.sender();
    context.config_path = m_settings_path;
    context.state_dir = m_state_dir;
    context.token = std::move(*token);
    std::optional<api::ApiTls> tls;
    if (!api::is_loopback_listen(*listen)) {
        auto made = api::load_or_create_api_tls(m_state_dir);
        if (!made) {
            log(tf("daemon.api_tls_failed", {{"error", made.error()}}));
            return;
        }
        tls = std::move(*made);
    }
    // Formatted now because tls is moved into start_api below; it is logged only once the server
    // is bound.
    const std::optional<std::string> fingerprint =
        tls ? std::optional<std::string>(api::format_fingerprint(tls->fingerprint)) : std::nullopt;
    auto bound = m_deps.start_api(*listen, std::move(context), std::move(tls));
    if (!bound) {
        log(bound.error());
        return;
    }
    log(tf("daemon.api_listening", {{"addr", bound->to_string()}}));
    if (fingerprint) {
        log(tf("daemon.api_fingerprint", {{"fingerprint", *fingerprint}}));
    }
}

// Dereferences job.stale_hours and m_current, so the caller must have checked both. Without a
// recorded success the time counts from the start of the service, which gives a new job its full
// period before the first warning.
void ServiceLoop::check_stale(const config::Job& job, const util::DateTime& now,
                              const std::optional<util::DateTime>& last_success) {
    const std::uint32_t hours = *job.stale_hours;
    const util::DateTime reference = last_success ? *last_success : m_started_at;
    const Span span = span_between(reference, now);
    const std::int64_t limit = static_cast<std::int64_t>(hours) * 3'600;
    // 24 hours make a limit of 86,400 s: a span of exactly that is still in time, one nanosecond
    // more is stale.
    const bool stale = span.seconds > limit || (span.seconds == limit && span.nanoseconds > 0);
    if (!stale) {
        m_stale_warned.erase(job.name);
        return;
    }
    if (m_stale_warned.contains(job.name)) {
        return;
    }
    // Remembered before the notification goes out, so a failed one is logged but not sent again in
    // the next pass.
    m_stale_warned.insert(job.name);
    const std::string line = tf("daemon.stale", {{"job", job.name}, {"hours", std::to_string(hours)}});
    log(line);
    notify::NotifyEvent event;
    event.title = tf("notify.title", {{"app", std::string(t("app.name"))},
                                      {"host", job::host_name()},
                                      {"job", job.name},
                                      {"status", std::string(t("status.stale"))}});
    event.body = line;
    event.problem = true;
    for (const auto& error : m_deps.notify(m_current->general.notify, event)) {
        log(tf("notify.failed", {{"error", error}}));
    }
}

void ServiceLoop::run_pass(const std::atomic<bool>& stop) {
    load_settings();
    if (m_current && !m_priority_done) {
        if (m_current->general.low_priority && !m_deps.set_low_priority()) {
            log(t("daemon.priority_failed"));
        }
        // Set even when the option is off or the system refuses, so a later change of low_priority
        // takes effect only after a restart.
        m_priority_done = true;
    }
    if (m_current && !m_api_attempted) {
        start_interface();
    }

    // One instant serves all schedule decisions of this pass; a catch-up run set to it below is
    // therefore due in this same pass.
    const util::DateTime now = m_deps.now();
    const state::State state = state::load_state(m_state_dir);
    std::set<std::string, std::less<>> scheduled_names;
    if (m_current) {
        for (const auto& job : m_current->job) {
            if (!job.enabled) {
                continue;
            }
            const state::JobState* recorded = state::find_job_state(state, job.name);
            if (job.stale_hours && *job.stale_hours != 0) {
                check_stale(job, now, recorded ? recorded->last_success : std::nullopt);
            }
            if (!job.schedule || util::trim(*job.schedule).empty()) {
                continue;
            }
            auto parsed = schedule::parse_schedule(*job.schedule);
            // The name stays out of scheduled_names, so an entry left from an earlier text is
            // erased below.
            if (!parsed) {
                continue;
            }
            scheduled_names.insert(job.name);
            const auto found = m_entries.find(job.name);
            // The entry must be kept as it is: its next_run may be due by now, and computing it
            // afresh from now would skip that run.
            if (found != m_entries.end() && found->second.schedule_text == parsed->text) {
                continue;
            }
            std::optional<util::DateTime> next_run;
            // Several missed times make a single run. With a daily 02:00 schedule, a last run on
            // Monday at 02:00 and now Wednesday 09:00, the first missed time is Tuesday 02:00, so
            // next_run becomes now, once.
            if (job.catch_up && recorded && recorded->last_run) {
                const auto missed = schedule::next_run_after(*parsed, *recorded->last_run);
                if (missed && !later_than(*missed, now)) {
                    next_run = now;
                }
            }
            if (!next_run) {
                next_run = schedule::next_run_after(*parsed, now);
            }
            if (next_run) {
                log_next_run(job.name, *next_run);
            }
            // Braces evaluate from left to right, so the text is copied before parsed is moved
            // from; keep the text first.
            ScheduleEntry entry{parsed->text, std::move(*parsed), next_run};
            m_entries.insert_or_assign(job.name, std::move(entry));
        }
    }
    std::erase_if(m_entries, [&](const auto& item) { return !scheduled_names.contains(item.first); });

    // The map is ordered by bytes, so the due names come out sorted.
    std::vector<std::string> run_list;
    for (const auto& [name, entry] : m_entries) {
        if (entry.next_run && !later_than(*entry.next_run, now)) {
            run_list.push_back(name);
        }
    }
    // Emptied before the first run starts, so names sent during the runs wait for the next pass. A
    // name that is already due or was queued twice runs once.
    while (auto name = m_queue.try_receive()) {
        if (std::find(run_list.begin(), run_list.end(), *name) == run_list.end()) {
            run_list.push_back(std::move(*name));
        }
    }

    for (const auto& name : run_list) {
        if (stop.load()) {
            break;
        }
        const config::Job* job = m_current ? find_job(*m_current, name) : nullptr;
        if (job != nullptr) {
            m_deps.run_job(*job, m_current->general.notify, m_state_dir);
        } else {
            log(tf("daemon.unknown_job", {{"job", name}}));
        }
        // Applies to queued runs too. An entry whose time is still ahead keeps it, so a run on
        // request does not replace the scheduled one.
        const auto found = m_entries.find(name);
        if (found != m_entries.end() && found->second.next_run &&
            !later_than(*found->second.next_run, m_deps.now())) {
            // The clock is read again because the run took time, and scheduled times that passed
            // meanwhile are skipped. An hourly job started at 10:00 and finished at 11:20 runs
            // next at 12:00.
            found->second.next_run = schedule::next_run_after(found->second.schedule, m_deps.now());
            if (found->second.next_run) {
                log_next_run(name, *found->second.next_run);
            }
        }
    }
}

std::chrono::milliseconds ServiceLoop::wait_length() {
    // The qualifier is needed, as the member hides the free function of the same name.
    return service::wait_length(m_entries, m_deps.now());
}

void ServiceLoop::wait(const std::atomic<bool>& stop) {
    const std::chrono::milliseconds length = wait_length();
    std::chrono::milliseconds slept{0};
    while (!stop.load()) {
        // Taking a name is how the queue is probed here, so it has to be sent back for the next
        // run_pass to find it.
        if (auto name = m_queue.try_receive()) {
            static_cast<void>(m_own_sender.send(std::move(*name)));
            return;
        }
        // A wait of 1200 ms sleeps 500, 500 and 200 ms; stop and the queue are looked at between
        // slices, so either is noticed after at most one slice.
        const auto slice = std::min(k_wait_slice, length - slept);
        m_deps.sleep(slice);
        slept += slice;
        if (slept >= length) {
            return;
        }
    }
}

void run_service_loop(const std::filesystem::path& settings_path, const std::filesystem::path& state_dir,
                      const std::atomic<bool>& stop, ServiceDependencies dependencies) {
    ServiceLoop loop(settings_path, state_dir, std::move(dependencies));
    loop.start();
    while (!stop.load()) {
        loop.run_pass(stop);
        loop.wait(stop);
    }
    loop.log_stopped();
}

}  // namespace vardok::service
