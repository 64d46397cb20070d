// setup: the minimal settings file, the state folder and the access rights of the data home.

#include <gtest/gtest.h>

#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;

// Runs setup on fresh, existing, blocked and foreign-owned folders and checks what is left on
// disk: this minimal settings text, the state folder, and the modes and owners. Two environments
// matter. With VARDOK_HOME set to a folder, access rights stay untouched; with it unset and
// ProgramData pointing into the test folder, the data home and the state folder are locked down.
// Several tests change owners with chown and therefore need to run as root. Failures to harden are
// listed on standard error but leave the exit code at 0, unlike folders that cannot be created.
const std::string k_minimal =
    "[general]\nlanguage = \"auto\"\nlow_priority = true\n\n[general.api]\nlisten = \"127.0.0.1:7631\"\n";

// The status of the path itself is read, so a link would report its own mode and not its target's.
// The mask keeps the nine read, write and execute bits and drops the set-id and sticky bits.
fs::perms mode_of(const fs::path& path) {
    return fs::symlink_status(path).permissions() & fs::perms::all;
}

// Modes after hardening: 0700 for folders and 0600 for files, so group and others have no access.
constexpr fs::perms k_folder = fs::perms::owner_all;
constexpr fs::perms k_file = fs::perms::owner_read | fs::perms::owner_write;
// Modes of entries that setup leaves alone: 0755 here and 0644 for files, which is what new
// entries get under a umask of 022.
constexpr fs::perms k_open_folder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec;
constexpr fs::perms k_open_file =
    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read;

// Adds a second data home below the test folder, so that the system-wide case can be tried without
// touching the machine's real one. Tests opt in by passing system_env() to run().
class Setup : public ProgramTest {
  protected:
    // The data home when VARDOK_HOME is not set: "Vardok" under ProgramData.
    [[nodiscard]] fs::path program_data() const { return home() / "pd"; }
    [[nodiscard]] fs::path system_home() const { return program_data() / "Vardok"; }
    // The empty optional means that the variable is absent. That differs from an empty string,
    // which AnEmptyVardokHomeSkipsTheAccessRights covers.
    [[nodiscard]] EnvChanges system_env() const {
        return {{"VARDOK_HOME", std::nullopt}, {"ProgramData", program_data().string()}};
    }

    // The numeric user id is printed with a newline, hence comparisons with "0\n" for root.
    [[nodiscard]] std::string owner_of(const fs::path& path) const {
        return run_program("stat", {"-c", "%u", path.string()}).out;
    }

    void set_mode(const fs::path& path, fs::perms mode) const { fs::permissions(path, mode); }
};

TEST_F(Setup, FreshDataHomeAndASecondRunThatChangesNothing) {
    // The second round starts from the result of the first and must meet the same expectations.
    for (int round = 0; round < 2; ++round) {
        const auto got = run({"setup"});
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(read_file(config_path()), k_minimal);
        EXPECT_TRUE(fs::is_directory(home() / "state"));
        // VARDOK_HOME names the data home: its access rights are left as they are.
        EXPECT_EQ(mode_of(home()), k_open_folder);
        EXPECT_EQ(mode_of(config_path()), k_open_file);
    }
    // The lines take 10 + 18 + 20 + 1 + 14 + 26 bytes with their newlines. A changed constant is
    // noticed here even if the program changed with it.
    EXPECT_EQ(k_minimal.size(), 89u);
}

TEST_F(Setup, AnExistingSettingsFileStaysByteForByte) {
    // A byte order mark, a comment, CRLF endings and single quotes would be lost if setup parsed
    // the file and wrote it again.
    const std::string text = "\xEF\xBB\xBF# mine\r\n[general]\r\nlanguage = 'tr'\r\n";
    write_file(config_path(), text);
    const auto got = run({"kurulum"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(read_file(config_path()), text);
}

TEST_F(Setup, LanguageOption) {
    auto got = run({"setup", "--dil", "en"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "Language set: English\n");
    EXPECT_EQ(
        read_file(config_path()),
        "[general]\nlanguage = \"en\"\nlow_priority = true\n\n[general.api]\nlisten = \"127.0.0.1:7631\"\n");

    // The file exists by now, so this changes a language already set. The confirmation is already
    // in the new language.
    got = run({"setup", "--lang", "tr"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "Dil ayarlandı: Türkçe\n");
}

TEST_F(Setup, LanguageOptionErrors) {
    // The missing value is found before any file is touched and is reported ahead of the stray
    // word "x".
    auto got = run({"setup", "x", "--lang"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "error: --lang needs a value\n");
    EXPECT_FALSE(fs::exists(config_path()));
    EXPECT_FALSE(fs::exists(home() / "state"));

    // The steps before the language stay done.
    got = run({"setup", "--dil", "xx"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "error: unknown language \"xx\" (auto, tr, en, de, fr, ru, ar, zh, az, it, es)\n");
    EXPECT_EQ(read_file(config_path()), k_minimal);
    EXPECT_TRUE(fs::is_directory(home() / "state"));
}

TEST_F(Setup, FoldersThatCannotBeCreated) {
    // A regular file stands where a parent folder is needed. The settings folder is created first,
    // so when it fails the state folder is not attempted.
    write_file(home() / "file", "x");
    const auto blocked = home() / "file" / "sub";
    auto got = run({"--config", (blocked / "vardok.toml").string(), "setup"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "error: " + blocked.string() + ": Not a directory (os error 20)\n");
    EXPECT_FALSE(fs::exists(home() / "state"));

    // The settings file written before the state folder failed stays.
    got = run({"--state", blocked.string(), "setup"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "error: " + blocked.string() + ": Not a directory (os error 20)\n");
    EXPECT_EQ(read_file(config_path()), k_minimal);
}

TEST_F(Setup, AccessRightsOfTheSystemDataHome) {
    const auto state = system_home() / "state";
    write_file(state / "sub" / "f", "data");
    write_file(home() / "outside", "not ours");
    fs::create_symlink(home() / "outside", state / "link");
    // Mode 0400 must become 0600: hardening sets the exact mode and does not merely take bits
    // away.
    set_mode(state / "sub" / "f", fs::perms::owner_read);
    set_mode(state / "sub", k_open_folder);
    // An ordinary user id gets one nested file and the top folder, to show that ownership is
    // repaired at both depths.
    ASSERT_EQ(run_program("chown", {"65534", (state / "sub" / "f").string(), system_home().string()}).code,
              0);

    const auto got = run({"setup"}, system_env());
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(read_file(system_home() / "vardok.toml"), k_minimal);
    EXPECT_EQ(mode_of(system_home()), k_folder);
    EXPECT_EQ(mode_of(state), k_folder);
    EXPECT_EQ(mode_of(state / "sub"), k_folder);
    EXPECT_EQ(mode_of(state / "sub" / "f"), k_file);
    EXPECT_EQ(mode_of(system_home() / "vardok.toml"), k_file);
    EXPECT_EQ(owner_of(state / "sub" / "f"), "0\n");
    EXPECT_EQ(owner_of(system_home()), "0\n");
    // The link is neither followed nor changed.
    EXPECT_EQ(mode_of(home() / "outside"), k_open_file);
    EXPECT_TRUE(fs::is_symlink(state / "link"));

    // Again: nothing to report, nothing changes.
    const auto again = run({"setup"}, system_env());
    EXPECT_EQ(again.code, 0);
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(read_file(system_home() / "vardok.toml"), k_minimal);
}

TEST_F(Setup, EntriesThatStayUnreadableAreListedPerFolder) {
    const auto state = system_home() / "state";
    fs::create_directories(state);
    // A dangling link named like the log (a state folder holds only what Vardok writes there).
    const auto dangling = state / "vardok.log";
    fs::create_symlink(home() / "gone", dangling);
    const auto got = run({"setup"}, system_env());
    EXPECT_EQ(got.code, 0);
    EXPECT_EQ(got.out, "");
    // The same link is reported twice because the state folder lies inside the data home and each
    // of the two is hardened in its own pass.
    EXPECT_EQ(got.err, "error: " + system_home().string() + ": " + dangling.string() + "\n" +
                           "error: " + state.string() + ": " + dangling.string() + "\n");

    // Settings inside the state folder: one hardening folder only, however the state folder is
    // spelled.
    for (const auto& spelled : {state.string(), state.string() + "/",
                                (system_home() / "." / "state").string(), state.string() + "/."}) {
        // With the settings file inside the state folder both passes would cover the same folder,
        // so one error line is expected. It shows the plain path, without the extra slash or dot.
        const auto one =
            run({"--config", (state / "vardok.toml").string(), "--state", spelled, "setup"}, system_env());
        EXPECT_EQ(one.code, 0) << spelled;
        EXPECT_EQ(one.err, "error: " + state.string() + ": " + dangling.string() + "\n") << spelled;
    }
}

TEST_F(Setup, AStateFolderElsewhereIsLockedWhenItHoldsOnlyVardoksFiles) {
    const auto state = home() / "srv" / "vardok-state";
    // The list includes temporary and lock names as well as lasting files, since leftovers of an
    // interrupted write must not make the folder look foreign.
    for (const auto* name :
         {"state.json", "state.json.tmp", "state.lock", "history.jsonl", "vardok.log", "lock-web",
          "api.token", "api.token.0123abcd.tmp", "api-cert.der", "api-key.der"}) {
        write_file(state / name, "x");
    }
    write_file(state / "manifests" / "web" / "web-20250101-020000.manifest.json", "{}");
    fs::create_directories(state / "restore-test");
    const auto got = run({"--state", state.string(), "setup"}, system_env());
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(mode_of(state), k_folder);
    EXPECT_EQ(mode_of(state / "api.token.0123abcd.tmp"), k_file);
    EXPECT_EQ(mode_of(state / "manifests" / "web"), k_folder);
    EXPECT_EQ(mode_of(state / "manifests" / "web" / "web-20250101-020000.manifest.json"), k_file);
    // Hardening stops at the state folder; its parent may belong to others and stays at 0755.
    EXPECT_EQ(mode_of(home() / "srv"), k_open_folder);
}

TEST_F(Setup, AnEmptyVardokHomeSkipsTheAccessRights) {
    fs::create_directories(system_home() / "state");
    set_mode(system_home(), k_open_folder);
    // An empty value counts as unset when the data home is chosen, yet as set when deciding about
    // access rights. So the default place is used but its mode stays 0755.
    const auto got = run({"setup"}, {{"VARDOK_HOME", ""}, {"ProgramData", program_data().string()}});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(read_file(system_home() / "vardok.toml"), k_minimal);  // the default data home
    EXPECT_EQ(mode_of(system_home()), k_open_folder);
}

TEST_F(Setup, WithoutAdministratorRightsWhatCannotBeRepairedIsReported) {
    // A data home owned by an ordinary account, holding a file of root's it cannot read.
    const auto state = system_home() / "state";
    fs::create_directories(state);
    write_file(system_home() / "vardok.toml", k_minimal);
    write_file(state / "secret", "root's");
    set_mode(state / "secret", k_file);
    // The ordinary account must be able to pass through the test folder to reach the data home
    // below it.
    set_mode(home(), k_open_folder);
    // The secret file is left out on purpose: it stays root's with mode 0600, so the account can
    // neither read nor take it over.
    ASSERT_EQ(run_program("chown", {"65534:65534", program_data().string(), system_home().string(),
                                    state.string(), (system_home() / "vardok.toml").string()})
                  .code,
              0);
    // setpriv drops user, group and extra groups before starting the program, so that no right of
    // root remains.
    const auto got = run_program(
        "setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", VARDOK_EXE, "setup"}, system_env());
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, "error: " + system_home().string() + ": " + (state / "secret").string() + "\n" +
                           "error: " + state.string() + ": " + (state / "secret").string() + "\n");
    // An owner may change the mode of its own folders, so these are still locked although the
    // secret could not be repaired.
    EXPECT_EQ(mode_of(system_home()), k_folder);
    EXPECT_EQ(mode_of(state), k_folder);
    EXPECT_EQ(owner_of(state / "secret"), "0\n");
}

}  // namespace
}  // namespace vardok::test
