/*
 * Pins how a repository folder is created, opened and refused, and how its chunks are named, read
 * and listed. The tests go through open_repo, which reads or creates repo.json, checks the
 * passphrase against it and yields a Repo; chunk_id, chunk_settings, read_chunk and drop_repo then
 * work on that Repo. Committed fixtures with fixed ids and check values hold the format still,
 * while fresh folders serve the tests that create or damage something. Many cases run with create
 * off and on, because asking for creation must not change how an existing descriptor is treated.
 */
#include "core/repo/repo.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/digest.hpp"
#include "tests/repo/repo_helpers.hpp"

namespace vardok::repo {
namespace {

namespace fs = std::filesystem;
using test::copy_fixture;
using test::k_fixture_passphrase;
using test::k_fixtures;
using test::names_in;
using test::read_bytes;
using test::read_text;
using test::TempDir;
using test::write_bytes;

// The one message for a wrong passphrase, a check value that does not match and a chunk that fails
// authentication; the text does not tell these cases apart.
const std::string k_wrong_key = "wrong passphrase or damaged archive";
// No passphrase given. An empty string is a different case: it counts as a passphrase and is put
// to the key check.
const std::optional<std::string> k_none;

// The fixture's chunk, as its generator wrote it.
Bytes fixture_chunk() {
    // The pinned ids below depend on each byte. The 200 lines have 20 fixed characters each, line
    // break included, which makes 4000, and the numbers 0 to 199 add 10 + 180 + 300 = 490 digits:
    // 4490 bytes in all.
    std::string text;
    for (int i = 0; i < 200; ++i) {
        text += "fixture chunk line " + std::to_string(i) + "\n";
    }
    return Bytes(text.begin(), text.end());
}

// Opens with zstd and no explicit level, for tests where compression plays no part. Creation is
// off unless asked for, so a test that forgets it gets an error and not a new repository.
Result<Repo> open(const fs::path& folder, const std::optional<std::string>& passphrase, bool create = false) {
    return open_repo(folder, passphrase, config::Compression::zstd, std::nullopt, create);
}

// Tells wiped keys from live ones in the DropRepo test.
bool all_zero(const ChunkKey& key) {
    return std::all_of(key.begin(), key.end(), [](std::uint8_t b) { return b == 0; });
}

// --- creating ------------------------------------------------------------------------------------

TEST(OpenRepo, CreatesPlainRepositoryWithExactDescriptor) {
    TempDir tmp;
    // Neither dest nor job exists yet, so creating has to make the parent folders too.
    const fs::path folder = tmp.path() / "dest" / "job";
    auto repo = open(folder, k_none, true);
    ASSERT_TRUE(repo) << repo.error();
    // A plain repository carries no keys; their absence is what marks it as unencrypted for the
    // code that uses a Repo.
    EXPECT_FALSE(repo->keys);
    EXPECT_EQ(repo->folder, folder);
    EXPECT_EQ(read_text(folder / "repo.json"), read_text(k_fixtures / "repo-plain.json"));
    // Just the descriptor is left behind: no temporary file, and no chunks folder before a first
    // chunk is stored.
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"repo.json"});

    // Opening again reads the same repository and leaves the file as it was.
    auto again = open(folder, k_none, true);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(read_text(folder / "repo.json"), read_text(k_fixtures / "repo-plain.json"));
}

TEST(OpenRepo, CreatesEncryptedRepositoryThatOpensWithItsPassphraseOnly) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "job";
    auto created = open(folder, std::string("a new passphrase"), true);
    ASSERT_TRUE(created) << created.error();
    // Checked with ASSERT because the keys are dereferenced further down.
    ASSERT_TRUE(created->keys);

    // {"format": 1, "encrypted": true, "salt": 32 digits, "check": 64 digits}, pretty.
    const std::string text = read_text(folder / "repo.json");
    const std::string head = "{\n  \"format\": 1,\n  \"encrypted\": true,\n  \"salt\": \"";
    const std::string middle = "\",\n  \"check\": \"";
    const std::string tail = "\"\n}";
    // Fixes the total length first, so that the cuts below fall inside the text. The salt's 32
    // digits stand for 16 bytes, and the check's 64 digits for the 32 bytes of an HMAC-SHA256.
    ASSERT_EQ(text.size(), head.size() + 32 + middle.size() + 64 + tail.size()) << text;
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(head.size() + 32, middle.size()), middle);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    const std::string salt = text.substr(head.size(), 32);
    const std::string check = text.substr(head.size() + 32 + middle.size(), 64);
    // Lower case matters for the check, which is compared as text when the repository is opened;
    // upper-case digits would not match.
    EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos) << salt;
    EXPECT_EQ(check.find_first_not_of("0123456789abcdef"), std::string::npos) << check;

    auto reopened = open(folder, std::string("a new passphrase"));
    ASSERT_TRUE(reopened) << reopened.error();
    ASSERT_TRUE(reopened->keys);
    // Equal keys show that they follow from the passphrase and the stored salt alone; nothing else
    // is carried over from the creating call.
    EXPECT_EQ(reopened->keys->cipher, created->keys->cipher);
    EXPECT_EQ(reopened->keys->id_key, created->keys->id_key);
    // The key for encrypting and the key for chunk ids must be distinct, although both come from
    // the same passphrase.
    EXPECT_NE(reopened->keys->cipher, reopened->keys->id_key);

    // Creation is switched on here on purpose: a wrong passphrase must give an error and must not
    // start a new repository over the old one.
    auto wrong = open(folder, std::string("another passphrase"), true);
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error(), k_wrong_key);
    EXPECT_EQ(read_text(folder / "repo.json"), text);
}

// The passphrase is the same for both, and the check follows from passphrase and salt. With equal
// salts the two files would be identical, so a difference means that the salts differ.
TEST(OpenRepo, NewRepositoriesGetTheirOwnSalt) {
    TempDir tmp;
    ASSERT_TRUE(open(tmp.path() / "a", std::string("same passphrase"), true));
    ASSERT_TRUE(open(tmp.path() / "b", std::string("same passphrase"), true));
    EXPECT_NE(read_text(tmp.path() / "a" / "repo.json"), read_text(tmp.path() / "b" / "repo.json"));
}

TEST(OpenRepo, MissingDescriptorWithoutCreateIsTheSystemError) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "job";
    auto repo = open(folder, k_none);
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error(), (folder / "repo.json").string() + ": No such file or directory (os error 2)");
    // A failed open without create leaves no trace, not even the folder.
    EXPECT_FALSE(fs::exists(folder));
}

TEST(OpenRepo, UnreadableDescriptorIsReportedAndNeverReplaced) {
    TempDir tmp;
    const fs::path folder = tmp.path() / "job";
    // A folder in place of the descriptor fails with a system error other than absence. The create
    // path must tell the two apart, or it would try to write over something that exists.
    fs::create_directories(folder / "repo.json");
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create);
        auto repo = open(folder, k_none, create);
        ASSERT_FALSE(repo);
        EXPECT_EQ(repo.error(), (folder / "repo.json").string() + ": Is a directory (os error 21)");
        EXPECT_TRUE(fs::is_directory(folder / "repo.json"));
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"repo.json"});
    }

    // Read as text: bytes that are no UTF-8 fail the read itself, not the JSON.
    const std::string not_utf8 = "{\"format\":1,\"encrypted\":false,\"note\":\"\xFF\"}";
    const fs::path other = tmp.path() / "other";
    write_bytes(other / "repo.json", not_utf8);
    for (const bool create : {false, true}) {
        SCOPED_TRACE(create);
        auto repo = open(other, k_none, create);
        ASSERT_FALSE(repo);
        EXPECT_EQ(repo.error(), (other / "repo.json").string() + ": stream did not contain valid UTF-8");
        // The file must come through byte for byte, so that a damaged descriptor can still be
        // examined or restored.
        EXPECT_EQ(read_text(other / "repo.json"), not_utf8);
        EXPECT_EQ(names_in(other), std::vector<std::string>{"repo.json"});
    }
}

TEST(OpenRepo, FolderThatCannotBeCreated) {
    TempDir tmp;
    // A dangling link: repo.json below it does not exist, and the folder cannot be made there.
    const fs::path folder = tmp.path() / "job";
    // Reading through the link reports absence, which leads on to creation. Making the folder then
    // fails because the name is taken by the link itself, hence error 17.
    fs::create_symlink(tmp.path() / "nowhere" / "job", folder);
    auto repo = open(folder, k_none, true);
    ASSERT_FALSE(repo);
    EXPECT_EQ(repo.error(),
              "the destination could not be created " + folder.string() + ": File exists (os error 17)");

    // A file where a folder should be: repo.json cannot be read for another reason than absence.
    write_bytes(tmp.path() / "file", "x");
    // Here the read fails with error 20 and not with absence, so creation is not tried and the
    // message is about repo.json instead of the destination.
    auto below_file = open(tmp.path() / "file" / "job", k_none, true);
    ASSERT_FALSE(below_file);
    EXPECT_EQ(below_file.error(),
              (tmp.path() / "file" / "job" / "repo.json").string() + ": Not a directory (os error 20)");
}

// --- opening: encryption × passphrase ------------------------------------------------------------

TEST(OpenRepo, EncryptionAndPassphraseMustAgree) {
    TempDir tmp;
    const fs::path plain = copy_fixture("plain-repo", tmp.path());
    const fs::path encrypted = copy_fixture("encrypted-repo", tmp.path());
    const std::string mismatch_plain = "the repository in " + plain.string() +
                                       " was created with a different encryption setting; use a new "
                                       "destination to change encryption";
    const std::string mismatch_encrypted = "the repository in " + encrypted.string() +
                                           " was created with a different encryption setting; use a new "
                                           "destination to change encryption";
    struct Case {
        const char* name;
        fs::path folder;
        std::optional<std::string> passphrase;
        std::string error;  // empty: opens
    };
    // Both mismatches are found by comparing the setting with the presence of a passphrase. The
    // wrong passphrase differs from the right one in the case of its last letter. The empty one is
    // still a passphrase, so it fails at the key check and not as a mismatch.
    const Case cases[] = {
        {"plain, none", plain, k_none, ""},
        {"plain, passphrase", plain, k_fixture_passphrase, mismatch_plain},
        {"encrypted, none", encrypted, k_none, mismatch_encrypted},
        {"encrypted, right", encrypted, k_fixture_passphrase, ""},
        {"encrypted, wrong", encrypted, std::string("fixture passphrase, not a secreT"), k_wrong_key},
        {"encrypted, empty", encrypted, std::string(), k_wrong_key},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string before = read_text(c.folder / "repo.json");
        for (const bool create : {false, true}) {
            auto repo = open(c.folder, c.passphrase, create);
            if (c.error.empty()) {
                ASSERT_TRUE(repo) << repo.error();
                // Keys are there exactly when a passphrase was given, as the mismatched pairs have
                // been refused by then.
                EXPECT_EQ(repo->keys.has_value(), c.passphrase.has_value());
            } else {
                ASSERT_FALSE(repo);
                EXPECT_EQ(repo.error(), c.error);
            }
            // Compared after each open, whether it succeeded or failed, since neither may rewrite
            // an existing descriptor.
            EXPECT_EQ(read_text(c.folder / "repo.json"), before);
        }
    }
}

TEST(OpenRepo, KeepsTheJobsCompressionForWriting) {
    TempDir tmp;
    const fs::path plain = copy_fixture("plain-repo", tmp.path());
    // The compression and level passed here apply to chunks written from now on. They are not
    // compared with what the repository already holds.
    auto repo = open_repo(plain, k_none, config::Compression::gzip, 4, false);
    ASSERT_TRUE(repo) << repo.error();
    const ChunkSettings settings = chunk_settings(*repo);
    EXPECT_EQ(settings.codec, ChunkCodec::gzip);
    EXPECT_EQ(settings.level, 4);
    // A null cipher tells encode_chunk to leave the data unencrypted.
    EXPECT_EQ(settings.cipher, nullptr);

    const fs::path encrypted = copy_fixture("encrypted-repo", tmp.path());
    auto sealed = open_repo(encrypted, k_fixture_passphrase, config::Compression::none, std::nullopt, false);
    ASSERT_TRUE(sealed) << sealed.error();
    EXPECT_EQ(chunk_settings(*sealed).codec, ChunkCodec::none);
    // The settings point at the key inside the Repo and do not copy it, so the Repo has to outlive
    // them and must not be moved or dropped while they are in use.
    EXPECT_EQ(chunk_settings(*sealed).cipher, &sealed->keys->cipher);
    EXPECT_EQ(chunk_codec(config::Compression::zstd), ChunkCodec::zstd);
}

// --- damaged descriptors -------------------------------------------------------------------------

TEST(OpenRepo, DescriptorReadingRules) {
    // The salt and check of the encrypted fixture. The MasterKey test computes the same check
    // value from the fixture passphrase, so the rows built on this pair open unless they change
    // something.
    const std::string fixture_salt = "766172646f6b2d73616c742d30303031";
    const std::string fixture_check = "3ac51361a9bd01c45b6aea8da0eb8abc2e7d74dfeb8ab779cb46b04dcae2eff3";
    // Takes both values as raw JSON and not as plain text, so a row can pass null without quotes;
    // real strings go through quoted first.
    auto encrypted = [&](const std::string& salt, const std::string& check) {
        return "{\"format\":1,\"encrypted\":true,\"salt\":" + salt + ",\"check\":" + check + "}";
    };
    auto quoted = [](const std::string& s) { return "\"" + s + "\""; };
    auto upper = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(),
                       [](char c) { return static_cast<char>(std::toupper(c)); });
        return s;
    };
    const std::string damaged = "the archive is damaged: ";
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::string> passphrase;
        std::string error;  // empty: opens
    };
    // The salt is decoded from hex, so upper case opens, and null, an odd length or foreign digits
    // count as damage. Four bytes decode well but are refused by the key derivation. The check is
    // compared as text, so upper case, null or absence all look like a wrong passphrase. Columns
    // count from 1: in `{"format":"1"` the value ends at column 13. The last row is valid JSON, as
    // white space around is allowed, and falls to the size limit alone.
    const Case cases[] = {
        {"format 2 accepted", R"({"format":2,"encrypted":false,"salt":null,"check":null})", k_none, ""},
        {"salt and check absent", R"({"format":1,"encrypted":false})", k_none, ""},
        {"extra member ignored", R"({"extra":{"a":[1,2]},"format":1,"encrypted":false})", k_none, ""},
        {"white space around", " \n\t{\"format\":1,\"encrypted\":false}\r\n ", k_none, ""},
        {"format as text", R"({"format":"1","encrypted":false})", k_none,
         damaged + "invalid type: string \"1\", expected u32 at line 1 column 13"},
        {"negative format", R"({"format":-1,"encrypted":false})", k_none,
         damaged + "invalid value: integer `-1`, expected u32 at line 1 column 12"},
        {"format beyond u32", R"({"format":4294967296,"encrypted":false})", k_none,
         damaged + "invalid value: integer `4294967296`, expected u32 at line 1 column 20"},
        {"encrypted as text", R"({"format":1,"encrypted":"no"})", k_none,
         damaged + "invalid type: string \"no\", expected a boolean at line 1 column 28"},
        {"salt as number", R"({"format":1,"encrypted":false,"salt":5})", k_none,
         damaged + "invalid type: integer `5`, expected a string at line 1 column 38"},
        {"missing format", R"({"encrypted":false})", k_none,
         damaged + "missing field `format` at line 1 column 19"},
        {"missing encrypted", R"({"format":1})", k_none,
         damaged + "missing field `encrypted` at line 1 column 12"},
        {"repeated member", R"({"format":1,"format":1,"encrypted":false})", k_none,
         damaged + "duplicate field `format` at line 1 column 20"},
        {"text after the object", R"({"format":1,"encrypted":false} x)", k_none,
         damaged + "trailing characters at line 1 column 32"},
        {"an array", R"([1,false,null,null])", k_none,
         damaged + "invalid type: sequence, expected struct RepoInfo at line 1 column 0"},
        {"not JSON", "repository", k_none, damaged + "expected value at line 1 column 1"},
        {"empty file", "", k_none, damaged + "EOF while parsing a value at line 1 column 0"},
        {"salt missing", encrypted("null", quoted(fixture_check)), k_fixture_passphrase,
         damaged + "repo.json"},
        {"salt odd", encrypted(quoted(fixture_salt + "0"), quoted(fixture_check)), k_fixture_passphrase,
         damaged + "repo.json"},
        {"salt not hex", encrypted(quoted("zz" + fixture_salt.substr(2)), quoted(fixture_check)),
         k_fixture_passphrase, damaged + "repo.json"},
        {"salt in upper case", encrypted(quoted(upper(fixture_salt)), quoted(fixture_check)),
         k_fixture_passphrase, ""},
        {"salt too short", encrypted(quoted("00112233"), quoted(fixture_check)), k_fixture_passphrase,
         "Salt is too short"},
        {"check in upper case", encrypted(quoted(fixture_salt), quoted(upper(fixture_check))),
         k_fixture_passphrase, k_wrong_key},
        {"check null", encrypted(quoted(fixture_salt), "null"), k_fixture_passphrase, k_wrong_key},
        {"check absent", "{\"format\":1,\"encrypted\":true,\"salt\":" + quoted(fixture_salt) + "}",
         k_fixture_passphrase, k_wrong_key},
        {"too large", "{\"format\":1,\"encrypted\":false}" + std::string(1024 * 1024, ' '), k_none,
         damaged + "repo.json"},
    };
    TempDir tmp;
    const fs::path folder = tmp.path() / "job";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Written once per case and not once per open, so the second round also sees whatever the
        // first one might have done to the file.
        write_bytes(folder / "repo.json", c.text);
        for (const bool create : {false, true}) {
            auto repo = open(folder, c.passphrase, create);
            if (c.error.empty()) {
                EXPECT_TRUE(repo) << repo.error();
            } else {
                ASSERT_FALSE(repo);
                EXPECT_EQ(repo.error(), c.error);
            }
            EXPECT_EQ(read_text(folder / "repo.json"), c.text);
            // Refused or accepted, opening leaves no second file beside the descriptor.
            EXPECT_EQ(names_in(folder), std::vector<std::string>{"repo.json"});
        }
    }
}

// --- keys and ids --------------------------------------------------------------------------------

TEST(ChunkIds, PlainIdsAreSha256AndEncryptedIdsAreKeyed) {
    TempDir tmp;
    auto plain = open(copy_fixture("plain-repo", tmp.path()), k_none);
    ASSERT_TRUE(plain) << plain.error();
    const Bytes abc = {'a', 'b', 'c'};
    // The published SHA-256 test value for these three bytes, so the plain id is checked against a
    // source outside this project.
    EXPECT_EQ(chunk_id_hex(chunk_id(*plain, abc)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

    // The generator of the fixture computed the keyed id with its own HMAC and key derivation.
    auto sealed = open(copy_fixture("encrypted-repo", tmp.path()), k_fixture_passphrase);
    ASSERT_TRUE(sealed) << sealed.error();
    // The same bytes get another id here than in the plain repository below, because the id
    // depends on the id key. A chunk file therefore cannot be carried from one kind of repository
    // to the other under its old name.
    EXPECT_EQ(chunk_id_hex(chunk_id(*sealed, fixture_chunk())),
              "b338170ee58455152124484c7d1d07467fd34a6e52c716464a8ea473d49b47d7");
    EXPECT_EQ(chunk_id_hex(chunk_id(*plain, fixture_chunk())),
              "3c9f84a4a48993adfaeb923ec50e4a30bbb8e2e955a51734614870d2d58d486e");
}

TEST(ChunkIds, TextForm) {
    const std::string hex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
    auto id = parse_chunk_id(hex);
    ASSERT_TRUE(id);
    // Two digits make a byte, in reading order: the first pair 01 lands in byte 0 and the last
    // pair ef in byte 31.
    EXPECT_EQ(id->bytes[0], 0x01);
    EXPECT_EQ(id->bytes[31], 0xef);
    EXPECT_EQ(chunk_id_hex(*id), hex);
    // The subfolder is named after the first two digits, and the file name repeats the full id,
    // those two included.
    EXPECT_EQ(chunk_path("/srv/dest/job", *id), fs::path("/srv/dest/job/chunks/01") / hex);

    // Each text breaks one rule: one digit short, one too many, a letter just past f, upper case,
    // a slash just before 0 in ASCII at the right length, and nothing at all. The slash matters
    // because the text becomes part of a path.
    for (const std::string& bad :
         {hex.substr(1), hex + "0", std::string(64, 'g'), "0123456789ABCDEF" + hex.substr(16),
          std::string(62, '0') + "/0", std::string()}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_chunk_id(bad));
    }
}

TEST(MasterKey, IsArgon2idOfPassphraseAndSalt) {
    // Reference: the argon2 program, `argon2 vardok-salt-0001 -id -t 3 -k 65536 -p 1 -l 32 -r`.
    const std::string salt = "vardok-salt-0001";
    auto key = derive_repo_master_key(crypto::as_bytes(k_fixture_passphrase), crypto::as_bytes(salt));
    ASSERT_TRUE(key) << key.error();
    // The master key is not compared directly but through the check value, which is an HMAC over a
    // fixed label. This is the value that repo.json stores, so the test covers both steps.
    const std::string check = crypto::hex_lower(crypto::hmac_sha256(*key, crypto::as_bytes(k_check_label)));
    EXPECT_EQ(check, "3ac51361a9bd01c45b6aea8da0eb8abc2e7d74dfeb8ab779cb46b04dcae2eff3");

    // The salt is four bytes here. The error comes back as a value, and open_repo passes the same
    // text on.
    auto short_salt =
        derive_repo_master_key(crypto::as_bytes(k_fixture_passphrase), crypto::as_bytes("1234"));
    ASSERT_FALSE(short_salt);
    EXPECT_EQ(short_salt.error(), "Salt is too short");
}

// The stored check is computed over its label, so a changed label would make existing repositories
// look as if the passphrase were wrong. Comparing the lengths catches a byte that was added or
// lost, such as a terminating null counted by mistake.
TEST(MasterKey, LabelsAreFixed) {
    EXPECT_EQ(k_check_label.size(), 17U);
    EXPECT_EQ(k_cipher_label.size(), 15U);
    EXPECT_EQ(k_id_label.size(), 14U);
}

// --- reading chunks ------------------------------------------------------------------------------

TEST(ReadChunk, ReadsTheFixtureChunks) {
    TempDir tmp;
    // The wrapping in std::optional gives both pairs the same type; the list could not be deduced
    // from a string in one and an optional in the other.
    for (const auto& [name, passphrase] :
         {std::pair{"plain-repo", k_none},
          std::pair{"encrypted-repo", std::optional(k_fixture_passphrase)}}) {
        SCOPED_TRACE(name);
        auto repo = open(copy_fixture(name, tmp.path()), passphrase);
        ASSERT_TRUE(repo) << repo.error();
        const ChunkIdSet ids = list_chunk_ids(repo->folder);
        // One chunk, although the fixture's file refers to it twice. ASSERT also guards the next
        // step, which dereferences begin().
        ASSERT_EQ(ids.size(), 1U);
        auto data = read_chunk(*repo, *ids.begin());
        ASSERT_TRUE(data) << data.error();
        EXPECT_EQ(*data, fixture_chunk());
    }
}

// Stores `data` the way the backup does and gives its id.
ChunkId store(const Repo& repo, const Bytes& data) {
    // The id is taken from the data before compression and encryption, so it does not depend on
    // the codec, and read_chunk can check it after decoding.
    const ChunkId id = chunk_id(repo, data);
    auto container = encode_chunk(chunk_settings(repo), data);
    EXPECT_TRUE(container) << container.error();
    // The chunk goes to the path derived from its id, which is where read_chunk looks for it.
    auto written = write_file_atomic(chunk_path(repo.folder, id), *container);
    EXPECT_TRUE(written) << written.error();
    return id;
}

TEST(ReadChunk, ChangedOrMissingChunks) {
    TempDir tmp;
    // Stored without compression, so that a changed byte in the file is a changed byte of data.
    // With a codec, the damage could already stop the decoder and the id check would not be
    // reached.
    auto plain = open_repo(tmp.path() / "plain", k_none, config::Compression::none, std::nullopt, true);
    ASSERT_TRUE(plain) << plain.error();
    auto sealed = open_repo(tmp.path() / "sealed", std::string("sealed passphrase"),
                            config::Compression::zstd, std::nullopt, true);
    ASSERT_TRUE(sealed) << sealed.error();
    const Bytes first = {'f', 'i', 'r', 's', 't', ' ', 'c', 'h', 'u', 'n', 'k'};
    const Bytes second = {'s', 'e', 'c', 'o', 'n', 'd'};

    const ChunkId a = store(*plain, first);
    const ChunkId b = store(*plain, second);
    // Error messages name a chunk by the first 12 of its 64 digits.
    const std::string a_short = chunk_id_hex(a).substr(0, 12);
    // Shows that the chunk reads well before it is damaged, so the failures below come from the
    // damage.
    ASSERT_TRUE(read_chunk(*plain, a));

    // One byte of the stored data changed: the container still decodes, the id check fails.
    Bytes flipped = read_bytes(chunk_path(plain->folder, a));
    flipped.back() ^= 0x01;
    write_bytes(chunk_path(plain->folder, a), flipped);
    auto changed = read_chunk(*plain, a);
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error(), "data chunk " + a_short + " is damaged");

    // Another valid chunk in its place.
    fs::copy_file(chunk_path(plain->folder, b), chunk_path(plain->folder, a),
                  fs::copy_options::overwrite_existing);
    // The container is intact and decodes, but its content hashes to the id of the second chunk
    // and not to the one asked for.
    auto swapped = read_chunk(*plain, a);
    ASSERT_FALSE(swapped);
    EXPECT_EQ(swapped.error(), "data chunk " + a_short + " is damaged");

    // Larger than any chunk container.
    write_bytes(chunk_path(plain->folder, a), std::string(k_chunk_file_max + 1, 'x'));
    // One byte above the limit is refused, with the same message as changed content.
    auto huge = read_chunk(*plain, a);
    ASSERT_FALSE(huge);
    EXPECT_EQ(huge.error(), "data chunk " + a_short + " is damaged");

    fs::remove(chunk_path(plain->folder, a));
    // Absence has its own wording and carries the system error, so it can be told from damage.
    auto missing = read_chunk(*plain, a);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "data chunk " + a_short + " is missing: No such file or directory (os error 2)");

    // Encrypted: a changed byte fails authentication.
    const ChunkId c = store(*sealed, first);
    ASSERT_TRUE(read_chunk(*sealed, c));
    Bytes sealed_bytes = read_bytes(chunk_path(sealed->folder, c));
    // Flips one bit in the middle of the container. Unlike in the plain repository, decryption
    // notices this before the id is compared, so the message names no chunk.
    sealed_bytes[sealed_bytes.size() / 2] ^= 0x80;
    write_bytes(chunk_path(sealed->folder, c), sealed_bytes);
    auto forged = read_chunk(*sealed, c);
    ASSERT_FALSE(forged);
    EXPECT_EQ(forged.error(), k_wrong_key);

    // An encrypted chunk in a plain repository, and a plain one in an encrypted repository.
    const ChunkId d = store(*sealed, second);
    // copy_file does not create folders, and the plain repository need not have a subfolder for
    // this id yet. The id is keyed, so it differs from that of the same data in the plain store.
    fs::create_directories(chunk_path(plain->folder, d).parent_path());
    fs::copy_file(chunk_path(sealed->folder, d), chunk_path(plain->folder, d));
    // A repository without keys meets an encrypted container. The message is the same as for a
    // wrong key.
    auto foreign = read_chunk(*plain, d);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error(), k_wrong_key);
    fs::create_directories(chunk_path(sealed->folder, b).parent_path());
    fs::copy_file(chunk_path(plain->folder, b), chunk_path(sealed->folder, b));
    // The chunk is sound and was stored under a valid id, but an encrypted repository does not
    // accept an unencrypted container in its store.
    auto unsealed = read_chunk(*sealed, b);
    ASSERT_FALSE(unsealed);
    EXPECT_EQ(unsealed.error(), "the encrypted archive is damaged");
}

// --- listing -------------------------------------------------------------------------------------

TEST(ListChunkIds, TakesChunkNamesOneLevelBelowChunks) {
    TempDir tmp;
    const fs::path folder = tmp.path();
    // Two digits plus 62 make the 64 that a chunk name needs; the repeated last digit keeps the
    // three names apart in a failure message.
    const std::string a = "ab" + std::string(62, '1');
    const std::string b = "cd" + std::string(62, '2');
    const std::string c = "ef" + std::string(62, '3');
    write_bytes(folder / "chunks" / "ab" / a, "x");
    write_bytes(folder / "chunks" / "00" / b, "x");  // in the wrong subfolder: still listed
    write_bytes(folder / "chunks" / "ab" / "readme", "x");
    write_bytes(folder / "chunks" / "ab" / (c + ".tmp"), "x");
    write_bytes(folder / "chunks" / c, "x");  // directly in chunks
    write_bytes(folder / "chunks" / "ef" / "deeper" / c, "x");
    // Upper-case digits are refused by the parser of ids, so the name is skipped without an error.
    write_bytes(folder / "chunks" / "EF" / ("EF" + std::string(62, '3')), "x");        // not a name we write
    fs::create_directories(folder / "chunks" / "ff" / ("ff" + std::string(62, '4')));  // a folder

    // The folder has no repo.json: listing looks at names alone and needs neither an open
    // repository nor a passphrase.
    const ChunkIdSet ids = list_chunk_ids(folder);
    std::vector<std::string> names;
    for (const ChunkId& id : ids) {
        names.push_back(chunk_id_hex(id));
    }
    // Sorted so that the comparison does not rest on the order in which the set is walked.
    std::sort(names.begin(), names.end());
    // The name in c was placed three times, with an ending, directly in chunks and one level too
    // deep, and none of them counts. The folder with a valid name does count, since the type of an
    // entry is not checked; a caller must not take a listed id as proof that the chunk can be
    // read.
    EXPECT_EQ(names, (std::vector<std::string>{a, b, "ff" + std::string(62, '4')}));

    // A missing store gives an empty set and not an error, which fits a new repository that holds
    // no chunk yet.
    EXPECT_TRUE(list_chunk_ids(folder / "missing").empty());
}

// --- releasing -----------------------------------------------------------------------------------

TEST(DropRepo, WipesTheKeys) {
    TempDir tmp;
    auto repo = open(copy_fixture("encrypted-repo", tmp.path()), k_fixture_passphrase);
    ASSERT_TRUE(repo) << repo.error();
    // Without this, keys that were zero from the start would pass the checks for wiping below.
    ASSERT_FALSE(all_zero(repo->keys->cipher));

    // Moving a Repo copies the key bytes, so the source has to be wiped as part of the move, or a
    // second copy would stay in memory.
    Repo moved = std::move(*repo);
    ASSERT_TRUE(repo->keys);  // the moved-from optional still holds its (wiped) keys
    EXPECT_TRUE(all_zero(repo->keys->cipher));
    EXPECT_TRUE(all_zero(repo->keys->id_key));
    ASSERT_TRUE(moved.keys);
    // The wiping must hit the source after the keys have been taken over, not before.
    EXPECT_FALSE(all_zero(moved.keys->cipher));

    // Removes the keys altogether instead of leaving zeroed ones, and clears the folder, so a
    // dropped Repo has to be opened again before use.
    drop_repo(moved);
    EXPECT_FALSE(moved.keys);
    EXPECT_TRUE(moved.folder.empty());
}

}  // namespace
}  // namespace vardok::repo
