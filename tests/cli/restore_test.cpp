// verify, restore and test-restore of backups made through the core library.

#include <gtest/gtest.h>

#include "core/crypto/key_file.hpp"
#include "core/repo/repo.hpp"
#include "tests/cli/backups.hpp"
#include "tests/cli/program.hpp"

namespace vardok::test {
namespace {

namespace fs = std::filesystem;
using archive::Codec;

// The sizes add up to 1000 + 1000 + 48 = 2048 bytes, the "2.0 KiB" in the expected output. Each
// file repeats its own letter, so its content can be found and patched in an uncompressed archive
// without touching the others.
const std::string k_a(1000, 'a');
const std::string k_b(1000, 'b');
const std::string k_c(48, 'c');

// The settings and the source files are written here, while the backups are made directly through
// the library, with a chosen day instead of the clock. This keeps their names predictable; the
// program under test only reads them.
class Backups : public ProgramTest {
  protected:
    void SetUp() override {
        write_file(source() / "a.txt", k_a);
        write_file(source() / "docs" / "b.txt", k_b);
        write_file(source() / "docs" / "c.txt", k_c);
        // Tests start without encryption; those that need it write the settings again with a key
        // file.
        write_settings(std::nullopt);
    }

    // Replaces the whole settings file. Paths stand in single quotes, which TOML takes literally,
    // so backslashes need no escaping.
    void write_settings(const std::optional<fs::path>& key_file) const {
        std::string text = "[[job]]\nname = \"web\"\nsources = ['" + source().string() +
                           "']\ndestination = '" + (home() / "dest").string() + "'\n";
        if (key_file) {
            text += "encryption_key_file = '" + key_file->string() + "'\n";
        }
        write_file(config_path(), text);
    }

    [[nodiscard]] fs::path source() const { return home() / "src"; }
    // The settings name only dest; the backups of a job lie in a subfolder with the job's name.
    [[nodiscard]] fs::path folder() const { return home() / "dest" / "web"; }

    // The day picks the date in January 2025 at 02:00, so day 1 gives web-20250101-020000. A base
    // turns the result into a differential backup against it.
    MadeBackup backup(int day, Codec codec = Codec::zstd,
                      const std::optional<std::string>& key = std::nullopt,
                      const std::optional<MadeBackup>& base = std::nullopt) const {
        return make_archive("web", source(), folder(), day, codec, key, base);
    }

    // The "Roots in the archive" lines of a backup made of the one source.
    [[nodiscard]] std::string roots(const MadeBackup& made) const {
        // The expected text is built from the manifest, which maps each root inside the archive to
        // the folder it came from.
        EXPECT_EQ(made.manifest.sources.size(), 1u);
        std::string text = "Roots in the archive:\n";
        for (const auto& [inside, from] : made.manifest.sources) {
            text += "  " + inside + "/  <-  " + from + "\n";
        }
        return text;
    }

    // The entry path of a source file inside the backup.
    [[nodiscard]] std::string entry(const MadeBackup& made, const std::string& below) const {
        // Needs at least one source in the manifest. The root's name is taken from there, so the
        // tests do not depend on how it is formed.
        return made.manifest.sources.front().first + "/" + below;
    }
};

TEST_F(Backups, VerifyPicksTheNewestOrTheNamedBackup) {
    const auto first = backup(1);
    // A different codec for the second backup shows that the newest is picked by its date across
    // file endings.
    const auto second = backup(2, Codec::gzip);
    struct Case {
        std::vector<std::string> args;
        std::string name;
    };
    // A backup can be named with or without its file ending, and en-son is the Turkish word for
    // latest.
    const Case cases[] = {
        {{"verify", "web"}, second.name},
        {{"verify", "web", "latest"}, second.name},
        {{"dogrula", "web", "en-son"}, second.name},
        {{"verify", "web", "web-20250101-020000"}, first.name},
        {{"verify", "web", first.name}, first.name},
    };
    for (const auto& c : cases) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(got.err, "");
        EXPECT_EQ(got.out, "Verifying: " + (folder() / c.name).string() + "\nIntact: 3 files, 2.0 KiB.\n");
    }
    EXPECT_EQ(first.name, "web-20250101-020000.tar.zst");
    EXPECT_EQ(second.name, "web-20250102-020000.tar.gz");
}

TEST_F(Backups, VerifyListsEachDamagedFile) {
    // The content must lie uncompressed in the archive for the patch to find it.
    const auto made = backup(1, Codec::none);
    // The replacement has the same length, so the archive's structure stays whole and only the
    // checksum can reveal the change.
    patch_file(folder() / made.name, k_b, std::string(k_b.size(), 'B'));
    patch_file(folder() / made.name, k_c, std::string(k_c.size(), 'C'));
    const auto got = run({"verify", "web"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "");
    // Checking goes on after the first damaged file. The findings are the result of the command
    // and go to standard output, so standard error stays empty although the exit code is 1.
    EXPECT_EQ(got.out, "Verifying: " + (folder() / made.name).string() +
                           "\n  checksum does not match: " + entry(made, "docs/b.txt") +
                           "\n  checksum does not match: " + entry(made, "docs/c.txt") +
                           "\nDAMAGED: 2 problems.\n");
}

TEST_F(Backups, ChoosingErrors) {
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // These run while the job has no backup yet, so even latest finds nothing. An unknown job is
    // answered with the list of known ones.
    const Case before[] = {
        {{"verify"}, "error: a job name is required\n"},
        {{"test-restore"}, "error: a job name is required\n"},
        {{"verify", "web"}, "error: job \"web\" has no backups\n"},
        {{"dene", "web"}, "error: job \"web\" has no backups\n"},
        {{"restore", "web", "latest", "out"}, "error: job \"web\" has no backups\n"},
        {{"verify", "db"}, "error: there is no job named \"db\". Jobs: web\n"},
    };
    for (const auto& c : before) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(got.out, "") << testing::PrintToString(c.args);
        EXPECT_EQ(got.err, c.err) << testing::PrintToString(c.args);
    }
    // From here on web-20250101-020000 exists, so the next errors come from the name asked for and
    // not from an empty list.
    backup(1);
    // The word latest is matched with its case, a date without the time is not completed, and a
    // well-formed name of another day is refused.
    const Case after[] = {
        {{"verify", "web", "LATEST"}, "error: backup not found: LATEST (list: vardok snapshots web)\n"},
        {{"test-restore", "web", "web-20250101"},
         "error: backup not found: web-20250101 (list: vardok snapshots web)\n"},
        {{"restore", "web", "web-20250102-020000", "out"},
         "error: backup not found: web-20250102-020000 (list: vardok snapshots web)\n"},
    };
    for (const auto& c : after) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(got.out, "") << testing::PrintToString(c.args);
        EXPECT_EQ(got.err, c.err) << testing::PrintToString(c.args);
    }
}

TEST_F(Backups, EncryptedBackupsNeedTheirKey) {
    const auto key_file = home() / "web.key";
    // The key comes from the program and is read back through the library, so the backup is
    // encrypted with the same key that the settings point to.
    ASSERT_EQ(run({"keygen", key_file.string()}).code, 0);
    write_settings(key_file);
    const auto made = backup(1, Codec::zstd, crypto::read_key_file(key_file).value());
    EXPECT_EQ(made.name, "web-20250101-020000.tar.zst.enc");

    auto got = run({"verify", "web"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "Verifying: " + (folder() / made.name).string() + "\nIntact: 3 files, 2.0 KiB.\n");

    const auto out = home() / "out";
    got = run({"restore", "web", "latest", out.string()});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(read_file(out / entry(made, "docs/b.txt")), k_b);

    // Another key: the backup cannot be opened.
    fs::remove(key_file);
    // The old key file had to go first because keygen refuses to replace an existing one.
    ASSERT_EQ(run({"keygen", key_file.string()}).code, 0);
    got = run({"verify", "web"});
    EXPECT_EQ(got.code, 1);
    // The heading is printed before the archive is opened, so it appears even though the key is
    // wrong.
    EXPECT_EQ(got.out, "Verifying: " + (folder() / made.name).string() + "\n");
    // Only the start and the end of the message are fixed here; the text between them is left
    // open.
    EXPECT_TRUE(got.err.starts_with("error: ")) << got.err;
    EXPECT_TRUE(got.err.ends_with("wrong passphrase or damaged archive\n")) << got.err;

    // No key file: nothing is read, nothing printed.
    fs::remove(key_file);
    // The missing key file stops all three commands before their heading, unlike the wrong key
    // above.
    for (const auto& args :
         {std::vector<std::string>{"verify", "web"}, std::vector<std::string>{"test-restore", "web"},
          std::vector<std::string>{"restore", "web", "latest", (home() / "o2").string()}}) {
        got = run(args);
        EXPECT_EQ(got.code, 1);
        EXPECT_EQ(got.out, "");
        EXPECT_EQ(got.err, "error: the encryption key file could not be read " + key_file.string() +
                               ": No such file or directory (os error 2)\n");
    }
}

TEST_F(Backups, RestoreWholeIntoAFolderThatDoesNotExistYet) {
    const auto made = backup(1);
    const auto out = home() / "out" / "new";
    // Turkish command words do not switch the language: the output stays English.
    const auto got = run({"geri-yukle", "web", "en-son", out.string()});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, "Restoring: " + made.name + " -> " + out.string() + "\nDone: 3 files, 2.0 KiB.\n" +
                           roots(made));
    EXPECT_EQ(read_file(out / entry(made, "a.txt")), k_a);
    EXPECT_EQ(read_file(out / entry(made, "docs/b.txt")), k_b);
    EXPECT_EQ(read_file(out / entry(made, "docs/c.txt")), k_c);
}

TEST_F(Backups, RestoreSucceedsWithoutRootsWhenTheManifestCannotBeReadAfterwards) {
    const auto made = backup(1, Codec::none);
    // Both texts have the same length, so the archive keeps its layout and only the key host is
    // missing from the manifest.
    patch_file(folder() / made.name, "\"host\":", "\"hoxt\":");  // inside the archive's manifest entry
    const auto out = home() / "out";
    const auto got = run({"restore", "web", "latest", out.string()});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.err, "");
    // Compared with a normal restore, only the lines about the roots are missing; the files are
    // restored and the exit code stays 0.
    EXPECT_EQ(got.out, "Restoring: " + made.name + " -> " + out.string() + "\nDone: 3 files, 2.0 KiB.\n");
    EXPECT_EQ(read_file(out / entry(made, "a.txt")), k_a);
}

TEST_F(Backups, RestoreRefusesAFolderThatHoldsSomethingUnlessTold) {
    const auto made = backup(1);
    const auto out = home() / "out";
    // A single unrelated file is enough for the folder to count as not empty.
    write_file(out / "keep.txt", "mine");
    auto got = run({"restore", "web", "latest", out.string()});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.out, "");
    EXPECT_EQ(got.err,
              "error: " + out.string() + " is not empty; use --overwrite to overwrite existing files\n");
    // The refusal comes before anything is written.
    EXPECT_FALSE(fs::exists(out / entry(made, "a.txt")));

    // The flag may stand before or after the other arguments, under its English or its Turkish
    // name.
    for (const auto& args :
         {std::vector<std::string>{"restore", "--overwrite", "web", "latest", out.string()},
          std::vector<std::string>{"restore", "web", "latest", out.string(), "--uzerine-yaz"}}) {
        // The first pass leaves restored files behind; removing them makes sure that the second
        // pass writes its own. keep.txt stays, so the folder is still not empty and the flag is
        // really needed.
        fs::remove_all(out / made.manifest.sources.front().first);
        got = run(args);
        EXPECT_EQ(got.code, 0) << got.err;
        EXPECT_EQ(read_file(out / entry(made, "a.txt")), k_a);
        EXPECT_EQ(read_file(out / "keep.txt"), "mine");
    }
}

TEST_F(Backups, RestoreArguments) {
    backup(1);
    const std::string usage =
        "error: usage: restore <job> <backup>|latest <folder> [--only <path>] [--overwrite]\n";
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    // Only one --overwrite is taken as the flag, so a second one counts as a surplus argument and
    // leads to the usage line. --only does not accept a following --overwrite as its value.
    const Case cases[] = {
        {{"restore"}, usage},
        {{"restore", "web", "latest"}, usage},
        {{"restore", "web", "latest", "out", "extra"}, usage},
        {{"restore", "web", "latest", "out", "--overwrite", "--overwrite"}, usage},
        {{"restore", "web", "latest", "out", "--only"}, "error: --only needs a value\n"},
        {{"restore", "web", "latest", "out", "--yalniz"}, "error: --yalniz needs a value\n"},
        {{"restore", "web", "latest", "out", "--only", "--overwrite"}, "error: --only needs a value\n"},
    };
    for (const auto& c : cases) {
        const auto got = run(c.args);
        EXPECT_EQ(got.code, 1) << testing::PrintToString(c.args);
        EXPECT_EQ(got.out, "") << testing::PrintToString(c.args);
        EXPECT_EQ(got.err, c.err) << testing::PrintToString(c.args);
    }
    // The arguments are checked before the target is touched, so not even the folder appears.
    EXPECT_FALSE(fs::exists(home() / "out"));
}

TEST_F(Backups, RestoreOnlyBelowAPath) {
    const auto made = backup(1);
    const auto out = home() / "out";
    // A trailing slash on the path is accepted; the deduplicated test below passes the same path
    // without one.
    const auto got = run({"restore", "web", "latest", out.string(), "--yalniz", entry(made, "docs") + "/"});
    EXPECT_EQ(got.code, 0) << got.err;
    // Only b.txt and c.txt count: 1000 + 48 = 1048 bytes, shown as 1.0 KiB.
    EXPECT_EQ(got.out, "Restoring: " + made.name + " -> " + out.string() + "\nDone: 2 files, 1.0 KiB.\n" +
                           roots(made));
    EXPECT_EQ(read_file(out / entry(made, "docs/b.txt")), k_b);
    EXPECT_FALSE(fs::exists(out / entry(made, "a.txt")));
}

TEST_F(Backups, ADifferentialIsRestoredWithItsFullBackup) {
    const auto full = backup(1);
    // Only a.txt changes after the full backup, from 1000 to 500 bytes.
    write_file(source() / "a.txt", std::string(500, 'n'));
    const auto diff = backup(2, Codec::zstd, std::nullopt, full);
    EXPECT_EQ(diff.name, "web-20250102-020000.diff.tar.zst");
    const auto out = home() / "out";
    const auto got = run({"restore", "web", "latest", out.string()});
    EXPECT_EQ(got.code, 0) << got.err;
    // The figures cover the complete tree and not only the changed file: 500 + 1000 + 48 = 1548
    // bytes, shown as 1.5 KiB.
    EXPECT_EQ(got.out, "Restoring: " + diff.name + " -> " + out.string() + "\nDone: 3 files, 1.5 KiB.\n" +
                           roots(diff));
    EXPECT_EQ(read_file(out / entry(diff, "a.txt")), std::string(500, 'n'));
    // b.txt has not changed since the full backup, yet it must be restored as well.
    EXPECT_EQ(read_file(out / entry(diff, "docs/b.txt")), k_b);

    const auto tested = run({"test-restore", "web"});
    EXPECT_EQ(tested.code, 0) << tested.err;
    EXPECT_EQ(tested.out, "Restore test: " + diff.name + "\nRestore test passed: 3 files, 1.5 KiB.\n");
}

TEST_F(Backups, TestRestoreChecksEveryFileInTheScratchFolder) {
    const auto first = backup(1, Codec::none);
    const auto second = backup(2, Codec::none);
    // Only the older backup is damaged, so the first run passes with the newest one and the second
    // fails with the one it names.
    patch_file(folder() / first.name, k_b, std::string(k_b.size(), 'B'));

    auto got = run({"dene", "web"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out, "Restore test: " + second.name + "\nRestore test passed: 3 files, 2.0 KiB.\n");

    got = run({"test-restore", "web", "web-20250101-020000"});
    EXPECT_EQ(got.code, 1);
    EXPECT_EQ(got.err, "");
    EXPECT_EQ(got.out, "Restore test: " + first.name + "\n  checksum does not match: " +
                           entry(first, "docs/b.txt") + "\nDAMAGED: 1 problems.\n");
    // The scratch folder lies in the state folder and is gone again.
    EXPECT_FALSE(fs::exists(home() / "state" / "restore-test" / "web"));
}

TEST_F(Backups, DeduplicatedSnapshots) {
    const auto key_file = home() / "web.key";
    ASSERT_EQ(run({"keygen", key_file.string()}).code, 0);
    write_settings(key_file);
    // Both snapshots use the key from the settings; otherwise the program could not open them.
    make_dedup("web", source(), folder(), 1, crypto::read_key_file(key_file).value());
    // Added between the two snapshots, so only the second one holds d.txt.
    write_file(source() / "docs" / "d.txt", "dddd");
    const auto made = make_dedup("web", source(), folder(), 2, crypto::read_key_file(key_file).value());
    EXPECT_EQ(made.name, "web-20250102-020000.snap.enc");

    auto got = run({"verify", "web"});
    EXPECT_EQ(got.code, 0) << got.err;
    // The fourth file adds 4 bytes: 2052 bytes still show as 2.0 KiB.
    EXPECT_EQ(got.out, "Verifying: " + (folder() / made.name).string() + "\nIntact: 4 files, 2.0 KiB.\n");

    const auto out = home() / "out";
    got = run({"restore", "web", "latest", out.string(), "--only", entry(made, "docs")});
    EXPECT_EQ(got.code, 0) << got.err;
    // Below docs lie 1000 + 48 + 4 = 1052 bytes in three files.
    EXPECT_EQ(got.out, "Restoring: " + made.name + " -> " + out.string() + "\nDone: 3 files, 1.0 KiB.\n" +
                           roots(made));
    EXPECT_EQ(read_file(out / entry(made, "docs/d.txt")), "dddd");
    EXPECT_FALSE(fs::exists(out / entry(made, "a.txt")));

    // The older snapshot must still give its own three files after a later one was added to the
    // same folder.
    got = run({"test-restore", "web", "web-20250101-020000"});
    EXPECT_EQ(got.code, 0) << got.err;
    EXPECT_EQ(got.out,
              "Restore test: web-20250101-020000.snap.enc\nRestore test passed: 3 files, 2.0 KiB.\n");

    got = run({"snapshots", "web"});
    EXPECT_EQ(got.code, 0) << got.err;
    // The listing shows a dash in place of the number of files for this kind of backup.
    EXPECT_NE(got.out.find("  deduplicated \U0001F512 - files, 2.0 KiB data\n"), std::string::npos)
        << got.out;
}

TEST_F(Backups, DeduplicatedSnapshotWithAMissingChunk) {
    const auto made = make_dedup("web", source(), folder(), 1);
    // b.txt is small enough to be one chunk: take it away.
    const auto repository =
        repo::open_repo(folder(), std::nullopt, config::Compression::zstd, std::nullopt, false);
    ASSERT_TRUE(repository.has_value()) << repository.error();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(k_b.data());
    // The id is computed from the content with the opened repository, which leads to the chunk's
    // file without reading the snapshot.
    const auto id = repo::chunk_id(*repository, repo::ByteView(bytes, k_b.size()));
    // remove returns false when there is no such file, so the test stops here if b.txt was not
    // stored as this one chunk.
    ASSERT_TRUE(fs::remove(repo::chunk_path(folder(), id)));
    // The message shortens the id to its first 12 hex digits.
    const std::string missing = "data chunk " + repo::chunk_id_hex(id).substr(0, 12) +
                                " is missing: No such file or directory (os error 2)";

    auto got = run({"verify", "web"});
    EXPECT_EQ(got.code, 1) << got.err;
    // verify reports the missing chunk as a problem of the file that needs it and still prints its
    // summary.
    EXPECT_EQ(got.out, "Verifying: " + (folder() / made.name).string() + "\n  " + entry(made, "docs/b.txt") +
                           ": " + missing + "\nDAMAGED: 1 problems.\n");

    got = run({"test-restore", "web"});
    EXPECT_EQ(got.code, 1);
    // test-restore has to write the file and cannot go on without the chunk: it ends with an error
    // on standard error and prints no summary.
    EXPECT_EQ(got.out, "Restore test: " + made.name + "\n");
    EXPECT_EQ(got.err, "error: " + missing + "\n");
}

}  // namespace
}  // namespace vardok::test
