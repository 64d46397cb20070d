/*
 * Runs vardok or a helper tool as a child process and hands its exit code and captured output back
 * to the test. Calls through run end up in run_program, which fixes the environment and the
 * working folder so that results do not depend on the machine. The file helpers prepare input
 * before a run and read back what it left behind.
 */
#include "tests/cli/program.hpp"

#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include "platform/process.hpp"

namespace vardok::test {

Outcome ProgramTest::run_program(const std::string& program, const std::vector<std::string>& args,
                                 const EnvChanges& env) const {
    platform::ProcessRequest request;
    request.program = program;
    request.args = args;
    // The language variables carry no value, so that the locale of the machine cannot change the
    // expected texts.
    request.environment = {
        {"VARDOK_HOME", home().string()}, {"VARDOK_LANG", std::nullopt},
        {"ProgramData", std::nullopt},    {"LANGUAGE", std::nullopt},
        {"LC_ALL", std::nullopt},         {"LC_MESSAGES", std::nullopt},
        {"LANG", std::nullopt},           {"TZ", "UTC"},
    };
    // The caller's entries come after the defaults because a test that passes VARDOK_LANG relies
    // on its later entry winning over the one above.
    request.environment.insert(request.environment.end(), env.begin(), env.end());
    // Relative paths in the arguments therefore land in the test's own home.
    request.working_folder = home();
    const auto result = platform::run_captured(request);
    if (!result) {
        // The failure is recorded without stopping the test; the default Outcome has code -1, so
        // checks for a real exit code fail too.
        ADD_FAILURE() << program << " could not be started: " << result.error();
        return {};
    }
    // A child that ended without an exit code is reported as -1.
    return Outcome{result->exit_code.value_or(-1), result->out, result->err};
}

Outcome ProgramTest::run(const std::vector<std::string>& args, const EnvChanges& env) const {
    return run_program(VARDOK_EXE, args, env);
}

std::string read_file(const std::filesystem::path& path) {
    // Binary mode keeps line endings as they are on disk. A file that cannot be opened reads as
    // empty text, not as an error.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
    // Missing parent folders are created, and an existing file is replaced whole.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string english_usage() {
    // Tests compare this text exactly, so spaces and the final line feed matter.
    return R"(Vardok Backup 0.1.0 - server backup for Linux and Windows Server

usage:
  vardok [--config <file>] [--state <folder>] <command>

commands:
  init [--force]                 write a sample settings file
  check                          check the settings file and paths
  jobs                           jobs, schedule, next run, last result
  status [--json]                short status of all jobs
  run <job> | --all              run a job now
  snapshots <job>                list the backups of a job
  verify <job> [<backup> | latest]
                                 read the archive back and check its checksums
  test-restore <job> [<backup> | latest]
                                 restore into a temporary folder and check every file
  restore <job> <backup> | latest <folder> [--only <path-in-archive>] [--overwrite]
  history [<job>] [--last N]     run history
  next "<cron>" [--count N]      the next times of a schedule expression
  keygen <file>                  create a random encryption passphrase file
  remote <address> [status | history [<job>] | snapshots <job> | run <job>] [--token-file <file>] [--fingerprint <sha256>] [--json]
                                 manage Vardok on another server (management API)
  api-info                       address, token and TLS fingerprint for connecting to this server
  lang [auto | tr | en | de | fr | ru | ar | zh | az | it | es]
  service install | uninstall    install the background scheduler as a service
                                 (Linux: systemd, Windows: Task Scheduler, SYSTEM account)
  service-run                    run the scheduler in the foreground (the service calls this)
  version

schedule: "minute hour day month day-of-week", e.g. "0 2 * * *" every night at 02:00,
          "30 1 * * 1-5" weekdays at 01:30, "0 */6 * * *" every 6 hours; @daily @weekly @monthly @hourly

exit code (run): 0 succeeded, 2 partial (some files skipped), 1 failed.
)";
}

}  // namespace vardok::test
