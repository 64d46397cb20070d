// Remote copies of archives and repositories, through the real back ends: the sftp program against
// sshd, and the S3 store against s3rver, both on loopback. Every case runs against both.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/i18n/language.hpp"
#include "core/remote/remote_store.hpp"
#include "core/remote/remote_sync.hpp"
#include "core/repo/dedup_backup.hpp"
#include "core/repo/gc.hpp"
#include "core/repo/index.hpp"
#include "core/repo/repo.hpp"
#include "core/util/date_time.hpp"
#include "platform/temp.hpp"
#include "tests/support/temp_dir.hpp"
#include "tests/peers/s3rver_peer.hpp"
#include "tests/peers/sshd_peer.hpp"
#include "tests/remote/env_guard.hpp"

namespace vardok::remote {
namespace {

namespace fs = std::filesystem;

// The parameter of every case; SetUp starts the matching server.
enum class Backend { sftp, s3 };

// Added once for each day after k_start, so that backups of different days differ in their time
// stamps and have a clear order.
constexpr std::int64_t k_day = 86'400;
constexpr std::int64_t k_start = 1'718'000'000;  // 2024-06-10, clear of clock changes

// Binary, so that the bytes compare exactly. A file that cannot be opened gives an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Creates the missing folders and replaces an existing file. The temporary stream is closed at the
// end of the statement, so the next one can already read the whole file.
void write_all(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Bytes that do not compress and differ by seed.
std::string noise(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    // The + 1 gives seed 0 the state 1: from state 0 the shifts below would yield nothing but zero
    // bytes.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15 + 1;
    for (char& c : out) {
        // One xorshift step for each byte. The same seed and size give the same bytes, which the
        // repository cases use to make files of different days share their chunks.
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        c = static_cast<char>(state & 0xFF);
    }
    return out;
}

using Names = std::set<std::string>;

// Runs one case against one server: backups are made in a local job folder, copied to a target,
// and the target is then listed afresh to see what it holds. Exactly one of m_sshd and m_s3 is
// set, and target() goes by that to describe the server.
class RemoteCopy : public ::testing::TestWithParam<Backend> {
  protected:
    void SetUp() override {
        // One case compares an error with its English text.
        i18n::store_language(i18n::Language::en);
        fs::create_directories(m_dir.path() / "tmp");
        // The working folder of a copy then falls inside the test's own folder, where
        // working_folder() looks for it.
        m_tmp.set((m_dir.path() / "tmp").string());
        if (GetParam() == Backend::sftp) {
            m_sshd = std::make_unique<test::SshdPeer>();
            // Built in place, because a PathGuard can be moved but not assigned.
            m_path.emplace(test::PathGuard::prepend(m_sshd->client_path()));
        } else {
            m_s3 = std::make_unique<test::S3rverPeer>("backups");
            // The configuration takes the path of a secret file, not the secret itself; target()
            // points to this one.
            write_all(m_dir.path() / "secret", "S3RVER\n");
        }
        m_job.name = "web";
        m_job.destination = m_dir.path() / "dest";
        // The fallback for targets without a number of their own. The cases that leave it at 7 and
        // rely on it make fewer backups than that, so nothing of theirs expires.
        m_job.keep = 7;
        fs::create_directories(folder());
    }

    // Worked out from m_job on each call, so a case that changes the destination moves the folder
    // for all helpers that follow.
    [[nodiscard]] fs::path folder() const { return archive::job_folder(m_job); }

    // A target of the running back end; `place` tells targets on the same server apart.
    [[nodiscard]] config::Remote target(std::optional<std::uint64_t> keep,
                                        const std::string& place = "vault") const {
        config::Remote r;
        r.keep = keep;
        if (m_sshd) {
            r.kind = "sftp";
            r.host = "127.0.0.1";
            r.port = static_cast<std::uint16_t>(m_sshd->port());
            r.user = m_sshd->user();
            r.key_file = m_sshd->user_key();
            r.path = place;  // below the login folder
        } else {
            r.kind = "s3";
            r.endpoint = m_s3->endpoint();
            r.bucket = "backups";
            r.prefix = place;
            r.access_key = "S3RVER";
            r.secret_key_file = m_dir.path() / "secret";
        }
        return r;
    }

    // Opens the target anew on each call, so what the tests see comes from the server and not from
    // the store that a copy used. The error text is only evaluated when the expectation fails, as
    // gtest skips the streamed part otherwise.
    [[nodiscard]] std::unique_ptr<RemoteStore> store(const config::Remote& r) const {
        auto opened = open_remote(m_job, r);
        EXPECT_TRUE(opened.has_value()) << opened.error();
        return opened ? std::move(*opened) : nullptr;
    }

    // A set, so the order in which a server lists its files does not matter. A failed listing is
    // recorded as a test failure and gives an empty set.
    [[nodiscard]] Names remote_names(const config::Remote& r) const {
        auto names = store(r)->list();
        EXPECT_TRUE(names.has_value()) << names.error();
        return names ? Names(names->begin(), names->end()) : Names();
    }

    // Cuts off the six characters of "chunk-", which leaves the bare hexadecimal ids that
    // chunks_of() returns, so both sets compare directly.
    [[nodiscard]] Names remote_chunks(const config::Remote& r) const {
        Names chunks;
        for (const auto& name : remote_names(r)) {
            if (name.starts_with("chunk-")) {
                chunks.insert(name.substr(6));
            }
        }
        return chunks;
    }

    // Places a file on the target without going through a copy, for files the copy did not make.
    // The assertion leaves only this helper: the calling test goes on after a failure.
    void put_remote(const config::Remote& r, const std::string& name, const std::string& bytes) {
        const fs::path local = m_dir.path() / "upload";
        write_all(local, bytes);
        const auto sent = store(r)->put(local, name);
        ASSERT_TRUE(sent.has_value()) << sent.error();
    }

    // An archive backup of day `day` in the job folder (content does not matter to a copy), with
    // its side manifest.
    archive::SnapshotFile archive_backup(int day, bool differential = false) {
        // The name is built from the day and the kind. As the content is noise, a copy can learn a
        // backup's age and kind from nothing inside the file.
        const auto created = util::local_from_utc(k_start + day * k_day);
        archive::SnapshotFile file;
        file.name =
            archive::snapshot_file_name(m_job.name, created, differential, config::Compression::zstd, false);
        file.path = folder() / file.name;
        write_all(file.path, noise(1000 + day, day));
        write_all(archive::sidecar_manifest_path(file), "{\"day\": " + std::to_string(day) + "}");
        return file;
    }

    Result<RemoteSyncResult> copy_archive(const config::Remote& r, const archive::SnapshotFile& file) {
        return sync_remote_archives(m_job, r, file.path, archive::sidecar_manifest_path(file));
    }

    // A deduplicated snapshot of `sources` (name -> content) taken on day `day`.
    archive::SnapshotFile dedup_backup(int day, const std::map<std::string, std::string>& sources,
                                       const std::optional<std::string>& key = std::nullopt,
                                       const fs::path& job_folder = {}) {
        // One folder for each day, so files of an earlier day do not slip into a later snapshot.
        // With no sources the folder stays empty and the snapshot names no chunks.
        const fs::path source = m_dir.path() / ("source-" + std::to_string(day));
        fs::create_directories(source);
        for (const auto& [name, content] : sources) {
            write_all(source / name, content);
        }
        repo::RepoBackupRequest request;
        request.job = m_job.name;
        // Another folder makes a repository separate from the job's own.
        request.folder = job_folder.empty() ? folder() : job_folder;
        request.sources.push_back(archive::BackupSource{.path = source.string(), .read_path = source});
        request.passphrase = key;
        request.created = util::local_from_utc(k_start + day * k_day);
        auto made = repo::backup_to_repo(request);
        EXPECT_TRUE(made.has_value()) << made.error();
        return made ? made->file : archive::SnapshotFile();
    }

    // The ids named by the local index file, each once even if several files share it. The index
    // must still exist locally, so a case that deletes a snapshot has to call this first.
    [[nodiscard]] static Names chunks_of(const archive::SnapshotFile& snapshot,
                                         const std::optional<std::string>& key) {
        auto index = repo::open_index(snapshot.path, key);
        EXPECT_TRUE(index.has_value()) << index.error();
        Names ids;
        if (index) {
            for (const auto& file : index->files) {
                for (const auto& id : file.chunks) {
                    ids.insert(repo::chunk_id_hex(id));
                }
            }
        }
        return ids;
    }

    // What a target must hold when it keeps both snapshots; shared chunks count once.
    [[nodiscard]] static Names unite(const Names& a, const Names& b) {
        Names out = a;
        out.insert(b.begin(), b.end());
        return out;
    }

    // Has to match the folder a copy makes for the job "web" in this process. With another name or
    // another TMPDIR, the checks that nothing is left here would hold without proving anything in
    // the cases that plant nothing.
    [[nodiscard]] fs::path working_folder() const {
        return m_dir.path() / "tmp" / ("vardok-remote-web-" + std::to_string(platform::process_id()));
    }

    // The members are destroyed from the last to the first: PATH is put back before the sshd peer
    // and its client folder go, and this folder goes last, after both servers.
    test::TempDir m_dir;
    // Removes TMPDIR until SetUp sets it, and remembers the value to put back.
    test::EnvGuard m_tmp{"TMPDIR", std::nullopt};
    std::unique_ptr<test::SshdPeer> m_sshd;
    std::unique_ptr<test::S3rverPeer> m_s3;
    std::optional<test::PathGuard> m_path;
    config::Job m_job;
};

// With 2 kept, the copies of days 2, 3 and 4 remove days 0, 1 and 2. With the job's 3, removal
// starts at day 3 and days 2 to 4 remain.
TEST_P(RemoteCopy, ArchivesFollowTheTargetsOwnKeepOrElseTheJobs) {
    // Differs from the 2 of the other target, so the results show which number was used.
    m_job.keep = 3;
    const config::Remote own = target(2, "own");
    const config::Remote inherited = target(std::nullopt, "inherited");
    std::vector<archive::SnapshotFile> made;
    for (int day = 0; day < 5; ++day) {
        made.push_back(archive_backup(day));
        auto result = copy_archive(own, made.back());
        ASSERT_TRUE(result.has_value()) << result.error();
        // The archive and its side manifest.
        EXPECT_EQ(result->uploaded, 2U);
        // Only the backup is reported as deleted, although its side manifest goes with it, as the
        // listings at the end show.
        const std::vector<std::string> expected_deleted =
            day >= 2 ? std::vector<std::string>{made[static_cast<std::size_t>(day) - 2].name}
                     : std::vector<std::string>{};
        EXPECT_EQ(result->deleted, expected_deleted) << day;

        result = copy_archive(inherited, made.back());
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->deleted.size(), day >= 3 ? 1U : 0U) << day;
    }
    const auto names_of = [&](std::initializer_list<int> days) {
        Names names;
        for (const int day : days) {
            names.insert(made[static_cast<std::size_t>(day)].name);
            names.insert(sidecar_name(made[static_cast<std::size_t>(day)].name));
        }
        return names;
    };
    EXPECT_EQ(remote_names(own), names_of({3, 4}));
    EXPECT_EQ(remote_names(inherited), names_of({2, 3, 4}));
}

// With 2 kept, the first three copies delete nothing: d1 and d2 are the newest two and both need
// f0. After f3 the newest two are d2 and f3, so d1 goes while f0 stays for d2. After f4 they are
// f3 and f4; d2 goes, and with it the last need for f0.
TEST_P(RemoteCopy, DifferentialsKeepTheirFullOnTheTarget) {
    const config::Remote r = target(2);
    const auto f0 = archive_backup(0);
    const auto d1 = archive_backup(1, true);
    const auto d2 = archive_backup(2, true);
    const auto f3 = archive_backup(3);
    const auto f4 = archive_backup(4);
    const std::vector<std::vector<std::string>> deleted = {{}, {}, {}, {d1.name}, {f0.name, d2.name}};
    // All five exist locally before the first copy, but each call is given just one of them, so
    // the target fills up step by step.
    const std::vector<archive::SnapshotFile> order = {f0, d1, d2, f3, f4};
    for (std::size_t i = 0; i < order.size(); ++i) {
        const auto result = copy_archive(r, order[i]);
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_EQ(result->deleted, deleted[i]) << i;
    }
    EXPECT_EQ(remote_names(r), (Names{f3.name, sidecar_name(f3.name), f4.name, sidecar_name(f4.name)}));
}

// With 1 kept, the new backup pushes out the older one of the same job, even though that has no
// side manifest. The other three files are no backups of this job and must outlive the clean-up.
TEST_P(RemoteCopy, StrayFilesStayAndABackupWithoutSideManifestGoesAlone) {
    const config::Remote r = target(1);
    const auto old = util::local_from_utc(k_start - 10 * k_day);
    // Another compression and another last flag than the new backup has, so the job's backups must
    // be recognised in either form.
    const std::string lone_backup =
        archive::snapshot_file_name("web", old, false, config::Compression::gzip, true);
    // A side manifest whose backup is not on the target.
    const std::string lone_manifest = sidecar_name(archive::snapshot_file_name(
        "web", util::local_from_utc(k_start - 20 * k_day), false, config::Compression::zstd, false));
    // The job name "webshop" begins with "web", so comparing only the start of file names would
    // delete this backup.
    const std::string other_job =
        archive::snapshot_file_name("webshop", old, false, config::Compression::zstd, false);
    for (const auto& name : {lone_backup, lone_manifest, other_job, std::string("notes.txt")}) {
        put_remote(r, name, "x");
    }
    const auto made = archive_backup(0);
    const auto result = copy_archive(r, made);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->deleted, std::vector<std::string>{lone_backup});
    EXPECT_EQ(remote_names(r), (Names{made.name, sidecar_name(made.name), lone_manifest, other_job,
                                      std::string("notes.txt")}));
}

TEST_P(RemoteCopy, AMissingLocalSideManifestFailsTheArchiveCopy) {
    const config::Remote r = target(std::nullopt);
    const auto made = archive_backup(0);
    fs::remove(archive::sidecar_manifest_path(made));
    const auto result = copy_archive(r, made);
    ASSERT_FALSE(result.has_value());
    // The archive is sent before its side manifest and stays on the target when the second step
    // fails.
    EXPECT_EQ(remote_names(r), Names{made.name});
}

TEST_P(RemoteCopy, RepositoryCopiesSendOnlyWhatTheTargetLacks) {
    const config::Remote r = target(std::nullopt);
    const std::map<std::string, std::string> first = {{"a.bin", noise(300'000, 1)},
                                                      {"b.bin", noise(200'000, 2)}};
    const auto s1 = dedup_backup(0, first);
    const Names chunks1 = chunks_of(s1, std::nullopt);
    // Without chunks the counts below would prove little.
    ASSERT_FALSE(chunks1.empty());

    auto result = sync_remote_repository(m_job, r, s1, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    // One repo.json, the chunks, then the index file and its side manifest.
    EXPECT_EQ(result->uploaded, 1 + chunks1.size() + 2);
    EXPECT_TRUE(result->deleted.empty());
    EXPECT_EQ(remote_chunks(r), chunks1);
    const Names names = remote_names(r);
    EXPECT_TRUE(names.contains("repo.json"));
    EXPECT_TRUE(names.contains(s1.name));
    EXPECT_TRUE(names.contains(sidecar_name(s1.name)));
    EXPECT_EQ(names.size(), chunks1.size() + 3);

    // Nothing new: only the index file and its side manifest go.
    const auto s2 = dedup_backup(1, first);
    result = sync_remote_repository(m_job, r, s2, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->uploaded, 2U);

    // New data: its chunks, each once, although two files share them.
    const std::string shared = noise(150'000, 3);
    auto more = first;
    more["c.bin"] = shared;
    more["d.bin"] = shared;
    const auto s3 = dedup_backup(2, more);
    const Names chunks3 = chunks_of(s3, std::nullopt);
    Names fresh;
    // Both ranges must be sorted, which std::set ensures.
    std::set_difference(chunks3.begin(), chunks3.end(), chunks1.begin(), chunks1.end(),
                        std::inserter(fresh, fresh.end()));
    ASSERT_FALSE(fresh.empty());
    result = sync_remote_repository(m_job, r, s3, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    // The two files have the same content and so the same chunk ids; repo.json is already there
    // and is not sent again.
    EXPECT_EQ(result->uploaded, 2 + fresh.size());
    // The third snapshot still contains a.bin and b.bin, so its chunks include all earlier ones.
    EXPECT_EQ(remote_chunks(r), chunks3);

    // The copies are the local files unchanged, chunk files flat in the folder.
    const fs::path fetched = m_dir.path() / "fetched";
    // Each download replaces the same local file, so it has to be compared before the next one.
    ASSERT_TRUE(store(r)->get("repo.json", fetched).has_value());
    EXPECT_EQ(read_all(fetched), read_all(folder() / "repo.json"));
    const std::string some_chunk = *fresh.begin();
    ASSERT_TRUE(store(r)->get("chunk-" + some_chunk, fetched).has_value());
    // The local place of a chunk is worked out from its id; on the target the name is just the id
    // after "chunk-".
    EXPECT_EQ(read_all(fetched), read_all(repo::chunk_path(folder(), *repo::parse_chunk_id(some_chunk))));
    ASSERT_TRUE(store(r)->get(s3.name, fetched).has_value());
    EXPECT_EQ(read_all(fetched), read_all(s3.path));
}

// With 2 kept, the third copy drops s1. The chunks only s1 used, those of "b", go with it, while
// those of "a" stay because s2 and s3 name them too.
TEST_P(RemoteCopy, RepositoryCleanUpFollowsTheTargetsRetention) {
    const config::Remote r = target(2);
    const std::string a = noise(250'000, 10);
    const auto s1 = dedup_backup(0, {{"a", a}, {"b", noise(250'000, 11)}});
    const auto s2 = dedup_backup(1, {{"a", a}, {"c", noise(250'000, 12)}});
    const auto s3 = dedup_backup(2, {{"a", a}});
    for (const auto& s : {s1, s2}) {
        ASSERT_TRUE(sync_remote_repository(m_job, r, s, std::nullopt).has_value());
    }
    auto result = sync_remote_repository(m_job, r, s3, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->deleted, std::vector<std::string>{s1.name});
    EXPECT_EQ(remote_chunks(r), unite(chunks_of(s2, std::nullopt), chunks_of(s3, std::nullopt)));
    EXPECT_FALSE(remote_names(r).contains(sidecar_name(s1.name)));

    // Backups of nothing: once no kept index names a chunk, every chunk file goes.
    const auto s4 = dedup_backup(3, {});
    result = sync_remote_repository(m_job, r, s4, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_EQ(result->deleted, std::vector<std::string>{s2.name});
    // s3 and s4 are kept now. s4 names nothing, so what s3 uses is all that remains and the chunks
    // of "c" are gone.
    EXPECT_EQ(remote_chunks(r), chunks_of(s3, std::nullopt));
    const auto s5 = dedup_backup(4, {});
    result = sync_remote_repository(m_job, r, s5, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    // An index without chunks still travels with its side manifest.
    EXPECT_EQ(result->uploaded, 2U);
    EXPECT_TRUE(remote_chunks(r).empty());
    EXPECT_EQ(remote_names(r),
              (Names{"repo.json", s4.name, sidecar_name(s4.name), s5.name, sidecar_name(s5.name)}));
}

// The target keeps more snapshots than the local folder, so a copy has to fetch the index of s1
// from the target to learn which chunks it still needs. The downloads go to a working folder at a
// predictable path, and the case occupies that path beforehand, first with a link and then with a
// real folder.
TEST_P(RemoteCopy, IndexesOnlyOnTheTargetAreReadThroughAFreshPrivateFolder) {
    const std::optional<std::string> key = "a passphrase for the remote copy";
    const config::Remote r = target(3);
    const std::string a = noise(200'000, 20);
    const auto s1 = dedup_backup(0, {{"a", a}, {"b", noise(200'000, 21)}}, key);
    // Taken now, as the local index of s1 is deleted below.
    const Names chunks1 = chunks_of(s1, key);
    ASSERT_TRUE(sync_remote_repository(m_job, r, s1, key).has_value());
    const auto s2 = dedup_backup(1, {{"a", a}}, key);
    ASSERT_TRUE(sync_remote_repository(m_job, r, s2, key).has_value());

    // The local retention keeps fewer backups than the target does.
    ASSERT_TRUE(archive::delete_snapshot(s1).has_value());
    // Clears the local chunks no remaining index needs, as a job's own retention would.
    ASSERT_TRUE(repo::collect_garbage(folder(), m_job.name, key).has_value());
    ASSERT_FALSE(fs::exists(s1.path));

    // Someone planted a link where the working folder will be.
    const fs::path victim = m_dir.path() / "victim";
    write_all(victim / "canary", "keep me");
    // If the copy wrote or cleaned up through this link, the contents of the victim folder would
    // change.
    fs::create_directory_symlink(victim, working_folder());

    const auto s3 = dedup_backup(2, {{"a", a}, {"c", noise(200'000, 22)}}, key);
    const auto result = sync_remote_repository(m_job, r, s3, key);
    ASSERT_TRUE(result.has_value()) << result.error();
    // s1, s2 and s3 are just the 3 the target keeps.
    EXPECT_TRUE(result->deleted.empty());
    // The chunks of "b" belong to s1 alone; they stay only if its index was read from the target.
    // Those of s2 are in both sets.
    EXPECT_EQ(remote_chunks(r), unite(chunks1, chunks_of(s3, key)));
    EXPECT_EQ(read_all(victim / "canary"), "keep me");
    // The canary is the single entry, so no download landed here.
    EXPECT_EQ(std::distance(fs::directory_iterator(victim), fs::directory_iterator()), 1);
    // symlink_status does not follow links, so a link left behind would be found even if it led
    // nowhere.
    EXPECT_FALSE(fs::exists(fs::symlink_status(working_folder())));

    // A folder left at that place by anyone is replaced too, and nothing of the copy stays behind.
    write_all(working_folder() / "planted.snap", "not ours");
    const auto s4 = dedup_backup(3, {{"a", a}}, key);
    const auto next = sync_remote_repository(m_job, r, s4, key);
    ASSERT_TRUE(next.has_value()) << next.error();
    // The fourth snapshot exceeds the 3 kept, so the oldest goes, and with it the chunks of "b".
    EXPECT_EQ(next->deleted, std::vector<std::string>{s1.name});
    EXPECT_FALSE(fs::exists(fs::symlink_status(working_folder())));
    EXPECT_EQ(remote_chunks(r), unite(chunks_of(s3, key), chunks_of(s4, key)));
}

// Chunks may be removed only when the needs of all indexes on the target are known. A chunk that
// no index names serves as the marker: while it is there the clean-up was skipped, and once it is
// gone the clean-up ran.
TEST_P(RemoteCopy, AnIndexThatCannotBeReadKeepsEveryChunk) {
    const config::Remote r = target(5);
    const auto s1 = dedup_backup(0, {{"a", noise(100'000, 30)}});
    ASSERT_TRUE(sync_remote_repository(m_job, r, s1, std::nullopt).has_value());
    put_remote(r, "chunk-0000", "stray");

    // A remote name shaped like an index whose time stamp cannot be read: it may need any chunk.
    put_remote(r, "web-20241399-000000.snap", "x");
    // Month 13 and day 99 in the planted name make no date. The copy itself must still succeed.
    const auto s2 = dedup_backup(1, {{"a", noise(100'000, 31)}});
    auto result = sync_remote_repository(m_job, r, s2, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(remote_names(r).contains("chunk-0000"));
    // Taken away so that the next part depends on the unreadable content alone.
    ASSERT_TRUE(store(r)->remove("web-20241399-000000.snap").has_value());

    // A remote-only index that is not an index at all.
    const std::string garbage =
        archive::snapshot_file_name("web", util::local_from_utc(k_start - k_day), archive::BackupKind::dedup,
                                    archive::Codec::zstd, false);
    put_remote(r, garbage, "this is no index");
    const auto s3 = dedup_backup(2, {{"a", noise(100'000, 32)}});
    result = sync_remote_repository(m_job, r, s3, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    // Skipping the clean-up does not hold back the upload: the new chunks, the index and its side
    // manifest are all sent.
    EXPECT_EQ(result->uploaded, 2 + chunks_of(s3, std::nullopt).size());
    EXPECT_TRUE(remote_names(r).contains("chunk-0000"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(working_folder())));

    // Without it, the clean-up runs again.
    ASSERT_TRUE(store(r)->remove(garbage).has_value());
    // The same content as the day before, so its chunks are those of s3 and need no set of their
    // own below.
    const auto s4 = dedup_backup(3, {{"a", noise(100'000, 32)}});
    result = sync_remote_repository(m_job, r, s4, std::nullopt);
    ASSERT_TRUE(result.has_value()) << result.error();
    // An exact match, so the stray chunk is gone while the chunks of all four snapshots stay.
    EXPECT_EQ(remote_chunks(r), unite(unite(chunks_of(s1, std::nullopt), chunks_of(s2, std::nullopt)),
                                      chunks_of(s3, std::nullopt)));
}

TEST_P(RemoteCopy, ARepositoryMadeAnewIsRefusedWhereTheOldOneWasCopied) {
    // The same passphrase, but a repository of its own (a new salt): the old copies on the target
    // could never be read with the new repo.json, nor the new chunks with the old one.
    const std::optional<std::string> key = "the same passphrase as before";
    const config::Remote r = target(std::nullopt);
    const fs::path old_folder = m_dir.path() / "old" / "web";
    (void)dedup_backup(0, {{"x", "old data"}}, key, old_folder);
    // Only repo.json is placed there, so that file alone must cause the refusal.
    put_remote(r, "repo.json", read_all(old_folder / "repo.json"));

    const auto s1 = dedup_backup(1, {{"a", noise(50'000, 40)}}, key);
    // The case needs two different files from the same passphrase; if they were equal, the copy
    // would have no reason to refuse.
    ASSERT_NE(read_all(folder() / "repo.json"), read_all(old_folder / "repo.json"));
    const auto result = sync_remote_repository(m_job, r, s1, key);
    ASSERT_FALSE(result.has_value());
    // Checked against the catalogue entry and then against the literal text, so a missing or
    // changed entry shows as well.
    EXPECT_EQ(result.error(), std::string(t("remote.repo_differs")));
    EXPECT_EQ(
        result.error(),
        "the remote folder already holds a different repository (its repo.json does not match the local "
        "one); nothing was sent");
    // The comparison comes before any upload, so not even a chunk was sent.
    EXPECT_EQ(remote_names(r), Names{"repo.json"});
    const fs::path fetched = m_dir.path() / "fetched";
    ASSERT_TRUE(store(r)->get("repo.json", fetched).has_value());
    EXPECT_EQ(read_all(fetched), read_all(old_folder / "repo.json"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(working_folder())));

    // The same repo.json (every repository without encryption has the same one) is accepted.
    const config::Remote plain = target(std::nullopt, "plain");
    const fs::path plain_folder = m_dir.path() / "plain" / "web";
    (void)dedup_backup(2, {{"x", "plain data"}}, std::nullopt, plain_folder);
    put_remote(plain, "repo.json", read_all(plain_folder / "repo.json"));
    // The first job folder already holds an encrypted repository, so the plain one needs a
    // destination of its own.
    m_job.destination = m_dir.path() / "plain-local";
    fs::create_directories(folder());
    const auto s2 = dedup_backup(3, {{"a", noise(50'000, 41)}});
    const auto copied = sync_remote_repository(m_job, plain, s2, std::nullopt);
    ASSERT_TRUE(copied.has_value()) << copied.error();
    // Chunks, index and side manifest; the matching repo.json is not sent again.
    EXPECT_EQ(copied->uploaded, chunks_of(s2, std::nullopt).size() + 2);
}

INSTANTIATE_TEST_SUITE_P(Backends, RemoteCopy, ::testing::Values(Backend::sftp, Backend::s3),
                         [](const ::testing::TestParamInfo<Backend>& param) {
                             // gtest puts this after the case name, where it would otherwise show
                             // only an index, 0 or 1. Such names may hold only letters, digits and
                             // underscores.
                             return param.param == Backend::sftp ? std::string("Sftp") : std::string("S3");
                         });

}  // namespace
}  // namespace vardok::remote
