// The S3 back end against a real S3-compatible server (npm s3rver) on loopback, with signature
// checking on: every request we sign must be accepted, and a wrong secret refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/i18n/language.hpp"
#include "core/remote/remote_store.hpp"
#include "core/remote/s3_store.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/peers/s3rver_peer.hpp"

namespace vardok::remote {
namespace {

namespace fs = std::filesystem;

// The standard fixes the output of mt19937 for a given seed, so the same call gives the same bytes
// on every run and a failure can be repeated.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Opens its stores through open_remote() from a job and a remote, as a configuration would, so the
// endpoint, the prefix and the secret file are covered along with the requests.
class S3Server : public ::testing::Test {
  protected:
    void SetUp() override { i18n::store_language(i18n::Language::en); }

    fs::path write_file(const std::string& name, const std::string& bytes) {
        const fs::path path = m_dir.path() / name;
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // The endpoint gets a trailing slash and the secret file a trailing newline; both have to be
    // dropped on the way, or the server would see a wrong path or signature. Objects land under
    // the prefix followed by the job name, so "srv" and "web" give srv/web/. On failure the result
    // is null, so callers assert it before use.
    std::unique_ptr<RemoteStore> open(const test::S3rverPeer& peer, const std::optional<std::string>& prefix,
                                      const std::string& secret = "S3RVER", const std::string& job = "web") {
        config::Job config_job;
        config_job.name = job;
        config::Remote remote;
        remote.kind = "s3";
        remote.endpoint = peer.endpoint() + "/";
        remote.bucket = "backups";
        remote.prefix = prefix;
        remote.access_key = "S3RVER";
        // A new file name for each call, so a second store in the same test does not overwrite the
        // secret of the first.
        remote.secret_key_file = write_file("secret-" + std::to_string(m_files++), secret + "\n");
        auto store = open_remote(config_job, remote);
        EXPECT_TRUE(store.has_value()) << store.error();
        return store ? std::move(*store) : nullptr;
    }

    test::TempDir m_dir;
    int m_files = 0;
};

// Takes two objects through a whole life: upload, listing, download and removal. The prefix has
// slashes at both ends and a space inside.
TEST_F(S3Server, PutListGetDelete) {
    test::S3rverPeer peer("backups");
    auto store = open(peer, "/vardok/srv 1/");
    ASSERT_TRUE(store);

    // Characters on which client and server easily disagree: the space and the + must be encoded,
    // the letter becomes two encoded bytes, and ~ stays. One difference would change the signature
    // and the request would be refused.
    const std::string name = "web-20250315-020304 \xc3\xa7+~.tar.zst";
    const std::string data = random_bytes(300'000, 1);
    ASSERT_TRUE(store->put(write_file("local", data), name).has_value());
    ASSERT_TRUE(store->put(write_file("empty", ""), "web.manifest.json").has_value());

    auto names = store->list();
    ASSERT_TRUE(names.has_value()) << names.error();
    // The test does not depend on the listing order. After sorting, the archive comes first
    // because "-" (0x2D) is below "." (0x2E).
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{name, "web.manifest.json"}));

    const fs::path back = m_dir.path() / "back";
    ASSERT_TRUE(store->get(name, back).has_value());
    EXPECT_EQ(read_all(back), data);
    // Downloads onto the file that still holds 300,000 bytes, so the empty result shows that old
    // content is cut off.
    ASSERT_TRUE(store->get("web.manifest.json", back).has_value());
    EXPECT_EQ(read_all(back), "");

    // A missing object: the service's message, and no local file is made.
    const fs::path missing = m_dir.path() / "missing";
    const auto got = store->get("nothing-here", missing);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), "S3 error: HTTP 404 The specified key does not exist.");
    EXPECT_FALSE(fs::exists(missing));

    ASSERT_TRUE(store->remove(name).has_value());
    ASSERT_TRUE(store->remove("never-there").has_value());  // the service answers 204 for it too
    names = store->list();
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_EQ(*names, std::vector<std::string>{"web.manifest.json"});
}

TEST_F(S3Server, MultipartUploadReadsBackWhole) {
    test::S3rverPeer peer("backups");
    auto opened = open(peer, std::nullopt);
    ASSERT_TRUE(opened);
    // The limits and the upload pace belong to S3Store and not to the general interface. The cast
    // to a reference throws if another kind of store was opened.
    auto& store = dynamic_cast<S3Store&>(*opened);
    // With parts of 20,480 bytes, the 102,401 bytes below make five whole parts and a sixth of one
    // byte. The limits must be set before put(), which plans the upload by them.
    store.limits =
        S3Limits{.largest_single_upload = 64 * 1024, .smallest_part = 20 * 1024, .max_parts = 9000};
    store.upload_limit_mb = 1000.0;  // paced, far above what loopback needs

    const std::string data = random_bytes(5 * 20 * 1024 + 1, 2);  // five whole parts and one byte
    ASSERT_TRUE(store.put(write_file("big", data), "big.tar").has_value());
    const fs::path back = m_dir.path() / "back";
    ASSERT_TRUE(store.get("big.tar", back).has_value());
    EXPECT_EQ(read_all(back), data);

    // At the largest single size it is still one PUT, and reads back the same.
    const std::string single = random_bytes(64 * 1024, 3);
    ASSERT_TRUE(store.put(write_file("single", single), "single.tar").has_value());
    ASSERT_TRUE(store.get("single.tar", back).has_value());
    EXPECT_EQ(read_all(back), single);

    auto names = store.list();
    ASSERT_TRUE(names.has_value()) << names.error();
    std::sort(names->begin(), names->end());
    EXPECT_EQ(*names, (std::vector<std::string>{"big.tar", "single.tar"}));
}

TEST_F(S3Server, ListingOverSeveralPages) {
    // The server starts out with 2500 objects under srv/web/. One list answer holds at most 1000
    // keys, so the store has to follow the continuation twice.
    test::S3rverPeer peer("backups", "srv/web/", 2500);
    auto store = open(peer, "srv");
    ASSERT_TRUE(store);
    // Objects one level deeper, and beside the folder, are not the folder's entries.
    auto deeper = open(peer, "srv/web");
    ASSERT_TRUE(deeper);
    ASSERT_TRUE(deeper->put(write_file("x", "x"), "x").has_value());  // srv/web/web/x
    auto beside = open(peer, "srv", "S3RVER", "web2");
    ASSERT_TRUE(beside);
    ASSERT_TRUE(beside->put(write_file("y", "y"), "y").has_value());  // srv/web2/y

    const auto names = store->list();
    ASSERT_TRUE(names.has_value()) << names.error();
    // The size is asserted first because the loop compares by position. The two extra objects
    // uploaded above would show up here as a wrong count.
    ASSERT_EQ(names->size(), 2500u);
    for (std::size_t i = 0; i < names->size(); ++i) {
        char expected[24];
        // Padding to four digits makes byte order equal to number order; without it "10" would
        // sort before "2". The buffer has room for the 20 digits of the largest 64-bit index.
        std::snprintf(expected, sizeof expected, "%04zu", i);
        ASSERT_EQ((*names)[i], expected);
    }

    // A folder without objects is an empty list and not an error.
    auto empty = open(peer, "nothing");
    ASSERT_TRUE(empty);
    const auto none = empty->list();
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->empty());
}

// Opening succeeds even with a wrong secret; the refusal comes with the first request. List,
// upload and removal must all report the same text, taken from the message in the server's answer.
TEST_F(S3Server, WrongSecretIsRefused) {
    test::S3rverPeer peer("backups");
    const std::string secret = "not-the-secret";
    auto store = open(peer, "p", secret);
    ASSERT_TRUE(store);
    const std::string refused =
        "S3 error: HTTP 403 The request signature we calculated does not match the "
        "signature you provided. Check your key and signing method.";

    const auto listed = store->list();
    ASSERT_FALSE(listed.has_value());
    EXPECT_EQ(listed.error(), refused);
    const auto put = store->put(write_file("local", "data"), "a");
    ASSERT_FALSE(put.has_value());
    EXPECT_EQ(put.error(), refused);
    const auto removed = store->remove("a");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), refused);
}

}  // namespace
}  // namespace vardok::remote
