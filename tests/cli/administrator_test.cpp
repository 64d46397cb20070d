// What a new administrator meets in the first commands: cases where a command could change what
// is not Vardok's, act on an argument it does not take, or report success for a wrong result.
// One row per case; each arranges its data home, runs the program and compares what it printed.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "core/repo/repo.hpp"
#include "platform/host.hpp"
#include "tests/cli/backups.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Each text repeats one letter, so it is easy to find in an uncompressed archive, and a cut or
// changed copy can be described by its length.
const std::string k_a(1000, 'a');
const std::string k_b(3000, 'b');

// 0755 for folders and 0644 for files stand for data that is not Vardok's; 0700 and 0600, below,
// are the rights setup leaves on what it locks.
constexpr fs::perms k_open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms k_open_file =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;
constexpr fs::perms k_own_folder = fs::perms::owner_all;
constexpr fs::perms k_own_file = fs::perms::owner_read | fs::perms::owner_write;

// Reads the mode of the path itself, without following a symlink, and drops the set-ID and sticky
// bits. A missing path does not throw: its permissions are perms::unknown, which masked give 0777,
// and that equals none of the four modes above.
fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

class Administrator;

// What a row runs and what it must print. `program` empty: vardok itself.
struct Step {
    std::vector<std::string> args;
    EnvChanges env;
    int code = 0;
    std::string out;
    std::string err;
    std::string program;
    std::function<void()> after;  // further checks once it ran
};

// Lets a row leave out the tail of a step. The arguments are positional: a row that runs vardok
// itself but has further checks must pass an empty string for `program` to reach `after`.
Step step(std::vector<std::string> args, EnvChanges env, int code, std::string out, std::string err,
          std::string program = {}, std::function<void()> after = {}) {
    return Step{std::move(args),    std::move(env),  code, std::move(out), std::move(err),
                std::move(program), std::move(after)};
}

struct Row {
    const char* name;
    // Called from the test body, because the table is built before there is a fixture and the
    // paths depend on its home folder. It prepares the files and returns the step, which run_row()
    // then starts.
    std::function<Step(Administrator&)> arrange;
};

// Rows print as their names in the test output.
[[maybe_unused]] void PrintTo(const Row& row, std::ostream* os) {
    *os << row.name;
}

class Administrator : public ProgramTest, public ::testing::WithParamInterface<Row> {
  public:
    using ProgramTest::config_path;
    using ProgramTest::home;
    using ProgramTest::run_program;

    [[nodiscard]] fs::path source() const { return home() / "src"; }
    // The job folder is the destination plus the job's name, so "web" must stay equal to the name
    // in write_settings(), or the commands would not find the backups put here.
    [[nodiscard]] fs::path folder() const { return home() / "dest" / "web"; }
    [[nodiscard]] fs::path system_home() const { return home() / "pd" / "Vardok"; }

    // VARDOK_HOME unset: the data home is Vardok under ProgramData, and setup locks rights down.
    [[nodiscard]] EnvChanges system_env() const {
        return {{"VARDOK_HOME", std::nullopt}, {"ProgramData", (home() / "pd").string()}};
    }

    // Writes the two source files and one job over them. The paths stand in single quotes, where
    // TOML knows no escapes, so a home path holding a single quote would break the file.
    void write_settings() const {
        write_file(source() / "a.txt", k_a);
        write_file(source() / "docs" / "b.txt", k_b);
        write_file(config_path(), "[[job]]\nname = \"web\"\nsources = ['" + source().string() +
                                      "']\ndestination = '" + (home() / "dest").string() + "'\n");
    }

    // The entry path of a source file inside a backup of the one source.
    [[nodiscard]] static std::string entry(const MadeBackup& made, const std::string& below) {
        // Archive paths start with a name for the source, taken from the manifest rather than
        // assumed: if that name is 0-src, "docs/b.txt" gives "0-src/docs/b.txt". Restored files
        // lie under the same path in the target folder.
        return made.manifest.sources.front().first + "/" + below;
    }

    [[nodiscard]] std::string restoring(const MadeBackup& made, const fs::path& out) const {
        return "Restoring: " + made.name + " -> " + out.string() + "\n";
    }

    // With a wrapper such as timeout or setpriv the row's own arguments carry VARDOK_EXE;
    // otherwise run() supplies the program.
    [[nodiscard]] Outcome run_row(const Step& r) const {
        return r.program.empty() ? run(r.args, r.env) : run_program(r.program, r.args, r.env);
    }
};

// The names become test names, so each must be unique and made of letters, digits and underscores.
const Row k_rows[] = {
    // 1. setup changes access rights only of what is Vardok's.
    {"SetupOutsideTheDataHomeLocksOnlyTheSettingsFile",
     [](Administrator& t) {
         const auto etc = t.home() / "etc";
         write_file(etc / "passwd", "root:x:0:0\n");
         fs::permissions(etc, k_open_folder);
         // `after` runs when this lambda has already returned, so locals are captured by value;
         // the fixture outlives the step and can be held by reference.
         return step({"--config", (etc / "vardok.toml").string(), "setup"}, t.system_env(), 0, "", "", "",
                     [etc, &t] {
                         EXPECT_EQ(mode_of(etc), k_open_folder);
                         EXPECT_EQ(mode_of(etc / "passwd"), k_open_file);
                         EXPECT_EQ(mode_of(etc / "vardok.toml"), k_own_file);
                         EXPECT_EQ(mode_of(t.system_home() / "state"), k_own_folder);
                     });
     }},
    {"SetupLeavesAStateFolderThatHoldsOtherFiles",
     [](Administrator& t) {
         const auto srv = t.home() / "srv";
         write_file(srv / "data.db", "mine");
         write_file(srv / "vardok.log", "");
         fs::permissions(srv, k_open_folder);
         // One foreign file is enough to refuse the folder. Nothing in it is changed, not even
         // vardok.log, although the data home is still locked in the same run that exits with 1.
         return step(
             {"--state", srv.string(), "setup"}, t.system_env(), 1, "",
             "error: " + srv.string() + ": " + (srv / "data.db").string() +
                 " is not one of Vardok's files; the access rights of this folder were left unchanged\n",
             "", [srv, &t] {
                 EXPECT_EQ(mode_of(srv), k_open_folder);
                 EXPECT_EQ(mode_of(srv / "data.db"), k_open_file);
                 EXPECT_EQ(mode_of(srv / "vardok.log"), k_open_file);
                 EXPECT_EQ(mode_of(t.system_home()), k_own_folder);  // the data home is Vardok's
             });
     }},
    {"SetupNeverLocksAFolderAboveTheDataHome",
     [](Administrator& t) {
         const auto above = t.home() / "pd";
         fs::create_directories(above);
         fs::permissions(above, k_open_folder);
         return step({"--state", above.string(), "setup"}, t.system_env(), 1, "",
                     "error: " + above.string() + ": this folder holds the data home " +
                         t.system_home().string() + "; its access rights were left unchanged\n",
                     "", [above] { EXPECT_EQ(mode_of(above), k_open_folder); });
     }},

    // 2. Flags a command does not know and words beyond those it takes are errors; nothing is done.
    {"CheckRefusesAGlobalOptionAfterTheCommandWord",
     [](Administrator& t) {
         t.write_settings();
         return step({"check", "--config", "new.toml"}, {}, 1, "",
                     "error: check: unknown option \"--config\"\n");
     }},
    {"KeygenRefusesAnUnknownOptionInsteadOfWritingIt",
     [](Administrator& t) {
         return step({"keygen", "--force", "k.key"}, {}, 1, "", "error: keygen: unknown option \"--force\"\n",
                     "", [&t] {
                         // Neither word may end up as a file: "--force" must not be taken as the
                         // key's path, nor skipped in favour of k.key.
                         EXPECT_FALSE(fs::exists(t.home() / "--force"));
                         EXPECT_FALSE(fs::exists(t.home() / "k.key"));
                     });
     }},
    {"KeygenHelpWritesNothing",
     [](Administrator& t) {
         return step({"anahtar-uret", "--help"}, {}, 1, "",
                     "error: anahtar-uret: unknown option \"--help\"\n", "",
                     [&t] { EXPECT_FALSE(fs::exists(t.home() / "--help")); });
     }},
    {"SnapshotsRefusesAWordBeyondTheJob",
     [](Administrator& t) {
         t.write_settings();
         return step({"snapshots", "web", "extra"}, {}, 1, "",
                     "error: snapshots: unexpected argument \"extra\"\n");
     }},

    {"StatusRefusesAnOptionSpelledOtherwise",
     [](Administrator& t) {
         t.write_settings();
         return step({"durum", "--JSON"}, {}, 1, "", "error: durum: unknown option \"--JSON\"\n");
     }},

    // 3. restore: a path that names nothing, damaged content, a file left half-written.
    {"RestoreOnlyAPathThatNamesNothing",
     [](Administrator& t) {
         t.write_settings();
         const auto made = make_archive("web", t.source(), t.folder(), 1, archive::Codec::zstd);
         const auto out = t.home() / "out";
         const auto only = Administrator::entry(made, "nope");
         return step({"restore", "web", "latest", out.string(), "--only", only}, {}, 1,
                     t.restoring(made, out),
                     "error: nothing in the backup lies at " + only + "; nothing was restored\n");
     }},
    {"RestoreNamesFilesThatDifferFromTheManifest",
     [](Administrator& t) {
         t.write_settings();
         // Without compression the text of b.txt stands in the archive byte for byte, where
         // patch_file can find it. The replacement has the same length, so the archive still
         // unpacks and the recorded checksum is what gives the change away.
         const auto made = make_archive("web", t.source(), t.folder(), 1, archive::Codec::none);
         patch_file(t.folder() / made.name, k_b, std::string(k_b.size(), 'B'));
         const auto out = t.home() / "out";
         const auto b = Administrator::entry(made, "docs/b.txt");
         return step(
             {"restore", "web", "latest", out.string()}, {}, 1, t.restoring(made, out),
             "error: 1 restored files do not match the backup's record (they were kept as restored):\n"
             "  checksum does not match: " +
                 b + "\n",
             "", [out, b, made] {
                 // The differing file is kept with its changed bytes and the other file is
                 // restored as usual.
                 EXPECT_EQ(read_file(out / b), std::string(k_b.size(), 'B'));
                 EXPECT_EQ(read_file(out / Administrator::entry(made, "a.txt")), k_a);
             });
     }},
    {"RestoreNamesTheFileItLeftIncomplete",
     [](Administrator& t) {
         t.write_settings();
         const auto made = make_archive("web", t.source(), t.folder(), 1, archive::Codec::none);
         const auto archive = t.folder() / made.name;
         const auto at = read_file(archive).find(k_b);
         EXPECT_NE(at, std::string::npos);
         // Cuts the archive inside b.txt: with its content at offset `at`, 1000 of its 3000 bytes
         // remain. Those 1000 must be in the restored file, and the message must name that file by
         // its full path.
         fs::resize_file(archive, at + 1000);
         const auto out = t.home() / "out";
         const auto b = out / Administrator::entry(made, "docs/b.txt");
         return step({"restore", "web", "latest", out.string()}, {}, 1, t.restoring(made, out),
                     "error: the archive is damaged: unexpected end of archive\n" + b.string() +
                         " was left incomplete\n",
                     "", [b] { EXPECT_EQ(read_file(b), std::string(1000, 'b')); });
     }},

    // 4. verify: a chunk file that cannot be read is a read error, not damage.
    {"VerifyReportsAnUnreadableChunkAsAReadError",
     [](Administrator& t) {
         t.write_settings();
         const auto made = make_dedup("web", t.source(), t.folder(), 1);
         const auto repository =
             repo::open_repo(t.folder(), std::nullopt, config::Compression::zstd, std::nullopt, false);
         EXPECT_TRUE(repository.has_value());
         const auto* bytes = reinterpret_cast<const std::uint8_t*>(k_b.data());
         // The chunk is found through its content: the id is computed again from the bytes of
         // b.txt. This holds only while the 3000 bytes are stored as a single chunk.
         const auto chunk =
             repo::chunk_path(t.folder(), repo::chunk_id(*repository, repo::ByteView(bytes, k_b.size())));
         fs::permissions(chunk, k_own_file);  // the test runs as root; the program below does not
         // setpriv changes user, group and supplementary groups before it starts the program; for
         // root the mode 0600 would stop nothing.
         return step({"--reuid=65534", "--regid=65534", "--clear-groups", VARDOK_EXE, "verify", "web"}, {}, 1,
                     "Verifying: " + (t.folder() / made.name).string() + "\n",
                     "error: " + chunk.string() + ": Permission denied (os error 13)\n", "setpriv");
     }},

    // 5. A settings file that is not a regular file is never waited on, nor read as empty.
    {"VersionWithAPipeAsTheSettingsFile",
     [](Administrator& t) {
         EXPECT_EQ(t.run_program("mkfifo", {t.config_path().string()}).code, 0);
         // Nobody writes to the pipe, so opening it for reading in the ordinary way would block.
         // timeout would then end the program after 20 seconds and exit with 124, which fails the
         // row instead of hanging the suite.
         return step({"20", VARDOK_EXE, "version"}, {}, 0, "Vardok Backup 0.1.0\n", "", "timeout");
     }},
    {"CheckWithAPipeAsTheSettingsFile",
     [](Administrator& t) {
         EXPECT_EQ(t.run_program("mkfifo", {t.config_path().string()}).code, 0);
         return step(
             {"20", VARDOK_EXE, "check"}, {}, 1, "",
             "error: " + t.config_path().string() +
                 " is a pipe (FIFO), not a regular file; the settings are read only from a regular file\n",
             "timeout");
     }},
    {"CheckOfAProcessSubstitution",
     [](Administrator&) {
         // bash passes the first word after the script as $0 and replaces <(...) by the path of a
         // pipe, here /dev/fd/63. The refusal rests on the file type, not on the text in the pipe.
         // Plain sh may not know this syntax.
         return step(
             {"-c", "exec \"$0\" --config <(printf '[general]\\n') check", VARDOK_EXE}, {}, 1, "",
             "error: /dev/fd/63 is a pipe (FIFO), not a regular file; the settings are read only from a "
             "regular file\n",
             "bash");
     }},

    // 6. Output that cannot be written fails the command.
    {"HelpIntoAFullDevice",
     [](Administrator&) {
         // Writes to /dev/full fail with ENOSPC, error 28. The redirection takes standard output
         // away from the test, hence the empty expected output.
         return step({"-c", "exec \"$0\" help > /dev/full", VARDOK_EXE}, {}, 1, "",
                     "error: the output could not be written: No space left on device (os error 28)\n", "sh");
     }},

    // 7. A blank destination is a problem of the settings.
    {"CheckFindsABlankDestination",
     [](Administrator& t) {
         fs::create_directories(t.source());
         write_file(t.config_path(), "[[job]]\nname = \"web\"\nsources = ['" + t.source().string() +
                                         "']\ndestination = ' '\n");
         // The finding is check's result and goes to standard output; standard error stays empty
         // although the exit code is 1. The source folder exists, so the destination is the one
         // problem reported.
         return step({"check"}, {}, 1, "ERROR    job \"web\": a destination folder is required\n", "");
     }},

    // 8. The sample of this platform shows this platform's paths.
    {"InitShowsLinuxExamplePaths",
     [](Administrator& t) {
         return step({"init"}, {}, 0,
                     "Sample settings written: " + t.config_path().string() +
                         "\nEdit it, then check it with `vardok check`.\n",
                     "", "", [&t] {
                         const auto text = read_file(t.config_path());
                         EXPECT_NE(text.find("\nsources = ['/var/www', '/srv/data']\n"
                                             "destination = '/var/backups/vardok'\n"),
                                   std::string::npos)
                             << text;
                         // A colon followed by a backslash would come from a Windows drive path.
                         EXPECT_EQ(text.find(":\\"), std::string::npos) << text;
                     });
     }},
};

TEST_P(Administrator, Case) {
    // Decided before the row is arranged, since without root setpriv cannot switch accounts. The
    // row is recognized by its name: renaming it in the table alone would lose this skip.
    if (std::string_view(GetParam().name) == "VerifyReportsAnUnreadableChunkAsAReadError" &&
        !platform::is_superuser()) {
        GTEST_SKIP() << "needs root to hand the program to another account";
    }
    const Step r = GetParam().arrange(*this);
    const Outcome got = run_row(r);
    EXPECT_EQ(got.code, r.code) << got.err;
    EXPECT_EQ(got.out, r.out);
    EXPECT_EQ(got.err, r.err);
    if (r.after) {
        r.after();
    }
}

// Gives the tests readable ids, such as FirstCommands/Administrator.Case/HelpIntoAFullDevice,
// which a filter can pick out.
INSTANTIATE_TEST_SUITE_P(FirstCommands, Administrator, ::testing::ValuesIn(k_rows),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace vardok::test
