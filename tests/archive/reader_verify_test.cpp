/*
 * Checks finished backup archives against the manifest they carry, and loads that manifest from a
 * sidecar or from the archive itself. Sample archives are put together in memory as tar bytes,
 * compressed and encrypted on request, placed in a temporary folder under a snapshot name and
 * handed to verify_snapshot or load_manifest. Two outcomes are kept apart: an error, when the
 * stream or its manifest can't be read, and a report whose list of problems names files that are
 * absent or differ. Translated parts of the expected texts come from the message catalogue, so
 * comparisons can be exact without repeating the wording.
 */
#include "core/archive/verify.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/archive/archive_writer.hpp"
#include "core/i18n/catalogue.hpp"
#include "tests/archive/reader_support.hpp"
#include "tests/support/temp_dir.hpp"

namespace vardok::archive {
namespace {

namespace fs = std::filesystem;
using test::Bytes;
using test::TarMaker;
using ::vardok::test::TempDir;

// An optional, so that it can be passed straight to verify_snapshot and load_manifest, where
// std::nullopt stands for no key given.
const std::optional<std::string> k_key{std::string(test::k_passphrase)};

// The seed is fixed, so each run works on the same 200,000 bytes. They look random and barely
// compress, which keeps a compressed stream long: its half and its middle byte then fall among the
// data of big.bin, not in a header or a trailer.
std::string big_content() {
    std::string s(200'000, '\0');
    std::uint32_t x = 99;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // Bits 23 to 30 of x are kept, as the low bits of such a generator repeat after short
        // periods and would compress well.
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// 0-data/ with a small file, an empty one and a large one, then the manifest.
struct Sample {
    // The same manifest that is packed into tar, kept beside it so that a test can compare what
    // load_manifest gives back.
    Manifest manifest;
    Bytes tar;
};

// Codec and encryption are merely noted in the manifest here. The tar bytes stay plain, and
// damaged() or the snapshot helpers apply both later.
Sample sample(Codec codec, bool encrypted) {
    const std::string big = big_content();
    Sample s;
    s.manifest =
        test::make_manifest(BackupKind::full,
                            {test::file_entry("0-data/a.txt", "alpha"), test::file_entry("0-data/empty", ""),
                             test::file_entry("0-data/big.bin", big)},
                            std::nullopt, codec, encrypted);
    TarMaker m;
    // The order and sizes of these entries fix the offsets used in damaged(): one block for the
    // folder, two for a.txt (header and padded data) and one for the empty file put the header of
    // big.bin at 4 * 512 = 2048.
    m.folder("0-data/").file("0-data/a.txt", "alpha").file("0-data/empty", "").file("0-data/big.bin", big);
    m.manifest(s.manifest).end();
    s.tar = m.bytes();
    return s;
}

// Sets a low-level detail, such as a message of the tar reader or of a compression library, into
// the catalogue's text for a corrupt archive.
std::string corrupt(std::string_view error) {
    return tf("archive.corrupt", {{"error", error}});
}

std::string no_manifest() {
    return std::string(t("archive.no_manifest"));
}

// --- round trips with the archive writer ------------------------------------------------------

struct CodecCase {
    Codec codec;
    bool encrypted;
};

class WrittenArchives : public ::testing::TestWithParam<CodecCase> {};

// The archive comes from the real writer and not from TarMaker, so writer and reader are held to
// one format for each pair of codec and encryption. The folder of 120 letters makes a path too
// long for the 100-byte name field of a tar header, which brings in the long-name form.
TEST_P(WrittenArchives, VerifyAndLoadTheirManifest) {
    const TempDir temp;
    const fs::path src = temp.path() / "data";
    fs::create_directories(src / "docs" / std::string(120, 'd'));
    test::write_file(src / "docs" / "a.txt", "alpha");
    test::write_file(src / "docs" / std::string(120, 'd') / "long.txt", "long");
    test::write_file(src / "empty", "");
    test::write_file(src / "big.bin", big_content());
    fs::create_symlink("docs/a.txt", src / "link");

    const fs::path folder = temp.path() / "backups";
    fs::create_directories(folder);
    ArchiveRequest request = test::make_request({src}, folder);
    request.codec = GetParam().codec;
    if (GetParam().encrypted) {
        request.passphrase = k_key;
    }
    // The name has to follow the snapshot pattern, because list_snapshots below finds the archive
    // in the folder by its name.
    const std::string name =
        snapshot_file_name("web", request.created, BackupKind::full, request.codec, GetParam().encrypted);
    const Manifest written = test::write_archive(request, folder / name);
    auto listed = list_snapshots(folder, "web");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);

    auto report = verify_snapshot(listed->front(), request.passphrase);
    ASSERT_TRUE(report.has_value()) << report.error();
    EXPECT_EQ(report->problems, std::vector<std::string>{});
    // a.txt, long.txt, empty and big.bin. Folders and the symlink are not counted as files.
    EXPECT_EQ(report->files, 4u);
    EXPECT_EQ(report->bytes, written.total_bytes);

    // No sidecar was written: the manifest comes from inside the archive.
    auto loaded = load_manifest(listed->front(), request.passphrase);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, written);
}

INSTANTIATE_TEST_SUITE_P(Codecs, WrittenArchives,
                         ::testing::Values(CodecCase{Codec::none, false}, CodecCase{Codec::gzip, false},
                                           CodecCase{Codec::zstd, false}, CodecCase{Codec::none, true},
                                           CodecCase{Codec::gzip, true}, CodecCase{Codec::zstd, true}));

// --- corruption of each codec -----------------------------------------------------------------

enum class Damage {
    none,
    cut_half,
    cut_at_manifest,
    flip_data,
    flip_end,
    no_manifest,
    wrong_key,
    no_key,
    legacy_zstd_only,   // the body is one frame of zstd's legacy format, cut after its header
    legacy_zstd_after,  // that frame follows the archive's own
};

// A frame of zstd's legacy format (magic 27 b5 2f fd) cut short after its header, which libzstd
// takes for a complete, empty frame.
const Bytes k_legacy_zstd_cut = {0x27, 0xb5, 0x2f, 0xfd, 0x60, 0x52, 0x67, 0x00, 0x00, 0x00};

struct DamageCase {
    const char* label;
    Codec codec;
    bool encrypted;
    Damage damage;
    std::string error;                  // empty: a report comes back
    std::vector<std::string> problems;  // of that report
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// DamageCase. Without it a failing case would be printed as a dump of its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) {
    *os << c.label;
}

// Works in the order in which an archive is made: tar, compression, encryption. Damage to the tar
// therefore ends up inside an intact stream, while damage done after encryption meets the
// container before the codec sees anything.
Bytes damaged(const Sample& s, const DamageCase& c) {
    Bytes tar = s.tar;
    // This tar is properly closed by end(), while the one for cut_at_manifest simply stops. Both
    // have to give the same missing-manifest error.
    if (c.damage == Damage::no_manifest) {
        TarMaker m;
        m.folder("0-data/").file("0-data/a.txt", "alpha").end();
        tar = m.bytes();
    }
    // The 200,000 bytes of big.bin fill 391 blocks, or 200,192 bytes, so the cut is at 2048 + 512
    // + 200,192 = 202,752. One block more or less would cut inside an entry or leave part of the
    // manifest.
    if (c.damage == Damage::cut_at_manifest) {
        // Right after the data of big.bin: an entry boundary, before the manifest's header.
        tar.resize(512 * 4 + 512 + 200'192);
    }
    Bytes stream = test::compress(tar, c.codec);
    if (c.encrypted) {
        stream = test::encrypt(stream);
    }
    switch (c.damage) {
        // big.bin makes up nearly the whole tar, so half of a plain one ends within its data and
        // reads as a truncated entry, not as a missing manifest.
        case Damage::cut_half:
            stream.resize(stream.size() / 2);
            break;
        // In the plain case offset 2048 + 512 + 1000 = 3560 is byte 1000 of big.bin. One bit
        // changes and the length stays, so the checksum alone can tell.
        case Damage::flip_data:
            // Plain: inside big.bin's data. Compressed or encrypted: in the middle of the stream.
            stream[c.codec == Codec::none && !c.encrypted ? 512 * 4 + 512 + 1000 : stream.size() / 2] ^= 0x20;
            break;
        case Damage::legacy_zstd_only:
            stream = k_legacy_zstd_cut;
            break;
        case Damage::legacy_zstd_after:
            stream.insert(stream.end(), k_legacy_zstd_cut.begin(), k_legacy_zstd_cut.end());
            break;
        // A gzip stream ends with a 4-byte CRC and a 4-byte length, so 6 from the end hits the CRC
        // where 2 would hit the length. 2 from the end lies within zstd's 4-byte checksum and
        // within the 16-byte tag; in a plain tar it lies in the closing zero blocks, which belong
        // to no file.
        case Damage::flip_end:
            // The gzip CRC, the zstd frame checksum, the last container tag.
            stream[stream.size() - (c.codec == Codec::gzip && !c.encrypted ? 6 : 2)] ^= 0x01;
            break;
        default:
            break;
    }
    return stream;
}

// One row for each kind of damage worth telling apart per codec. A row has either an error or a
// report, never both. The sample fits in a single encrypted chunk, so a cut, a flipped bit and a
// wrong key all fail the same authentication and share one message.
const std::vector<DamageCase>& damage_cases() {
    // Built at the first call, not during static initialisation, since the rows already look up
    // catalogue texts.
    static const std::vector<DamageCase> cases = {
        {"none intact", Codec::none, false, Damage::none, "", {}},
        {"none cut inside an entry",
         Codec::none,
         false,
         Damage::cut_half,
         corrupt("unexpected end of archive"),
         {}},
        {"none cut at an entry boundary", Codec::none, false, Damage::cut_at_manifest, no_manifest(), {}},
        {"none flipped data byte",
         Codec::none,
         false,
         Damage::flip_data,
         "",
         {tf("archive.checksum_mismatch", {{"path", "0-data/big.bin"}})}},
        {"none flipped in the end blocks", Codec::none, false, Damage::flip_end, "", {}},
        {"none without manifest", Codec::none, false, Damage::no_manifest, no_manifest(), {}},
        {"gzip intact", Codec::gzip, false, Damage::none, "", {}},
        {"gzip cut", Codec::gzip, false, Damage::cut_half, corrupt("unexpected end of gzip data"), {}},
        {"gzip cut at an entry boundary", Codec::gzip, false, Damage::cut_at_manifest, no_manifest(), {}},
        {"gzip flipped in its CRC",
         Codec::gzip,
         false,
         Damage::flip_end,
         corrupt("incorrect data check"),
         {}},
        {"gzip without manifest", Codec::gzip, false, Damage::no_manifest, no_manifest(), {}},
        {"zstd intact", Codec::zstd, false, Damage::none, "", {}},
        {"zstd cut", Codec::zstd, false, Damage::cut_half, corrupt("unexpected end of zstd data"), {}},
        {"zstd cut at an entry boundary", Codec::zstd, false, Damage::cut_at_manifest, no_manifest(), {}},
        {"zstd flipped in its checksum",
         Codec::zstd,
         false,
         Damage::flip_end,
         corrupt("Restored data doesn't match checksum"),
         {}},
        {"zstd without manifest", Codec::zstd, false, Damage::no_manifest, no_manifest(), {}},
        {"zstd body a legacy frame cut short",
         Codec::zstd,
         false,
         Damage::legacy_zstd_only,
         corrupt("Unknown frame descriptor"),
         {}},
        {"zstd followed by a legacy frame cut short",
         Codec::zstd,
         false,
         Damage::legacy_zstd_after,
         corrupt("Unknown frame descriptor"),
         {}},
        {"encrypted none cut", Codec::none, true, Damage::cut_half, corrupt(t("crypto.wrong_key")), {}},
        {"encrypted gzip flipped", Codec::gzip, true, Damage::flip_data, corrupt(t("crypto.wrong_key")), {}},
        {"encrypted zstd flipped tag",
         Codec::zstd,
         true,
         Damage::flip_end,
         corrupt(t("crypto.wrong_key")),
         {}},
        {"encrypted zstd wrong key",
         Codec::zstd,
         true,
         Damage::wrong_key,
         corrupt(t("crypto.wrong_key")),
         {}},
        {"encrypted gzip without key",
         Codec::gzip,
         true,
         Damage::no_key,
         tf("crypto.key_required", {{"name", test::archive_name(1, BackupKind::full, Codec::gzip, true)}}),
         {}},
        {"encrypted none without manifest", Codec::none, true, Damage::no_manifest, no_manifest(), {}},
    };
    return cases;
}

class DamagedArchives : public ::testing::TestWithParam<DamageCase> {};

TEST_P(DamagedArchives, GiveTheirExactErrorOrProblem) {
    const DamageCase& c = GetParam();
    const TempDir temp;
    const Sample s = sample(c.codec, c.encrypted);
    const Bytes bytes = damaged(s, c);
    // The bytes are already compressed and encrypted, so they are placed as they are;
    // write_snapshot, used elsewhere, takes a plain tar and does both itself.
    const SnapshotFile target =
        test::place_snapshot(temp.path(), 1, BackupKind::full, c.codec, c.encrypted, bytes);

    // Stays empty for unencrypted cases and for no_key, which must lead to the key_required error.
    std::optional<std::string> key;
    if (c.encrypted && c.damage != Damage::no_key) {
        key = c.damage == Damage::wrong_key ? std::string("not the passphrase at all") : *k_key;
    }
    const auto report = verify_snapshot(target, key);
    if (!c.error.empty()) {
        ASSERT_FALSE(report.has_value()) << c.label;
        EXPECT_EQ(report.error(), c.error) << c.label;
        return;
    }
    ASSERT_TRUE(report.has_value()) << c.label << ": " << report.error();
    EXPECT_EQ(report->problems, c.problems) << c.label;
    // A file with a problem is left out of the count: the flipped byte in big.bin gives one
    // problem and 3 - 1 = 2 files.
    EXPECT_EQ(report->files, 3u - c.problems.size()) << c.label;
}

INSTANTIATE_TEST_SUITE_P(Table, DamagedArchives, ::testing::ValuesIn(damage_cases()),
                         [](const auto& param_info) {
                             // Test names may hold just letters, digits and underscores and must
                             // be unique, so labels have to differ after this replacement too:
                             // "gzip cut" becomes gzip_cut.
                             std::string name;
                             for (const char* p = param_info.param.label; *p; ++p) {
                                 name.push_back(std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_');
                             }
                             return name;
                         });

// --- what the manifest says against what the archive holds -------------------------------------

struct Verified {
    std::vector<std::string> problems;
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
    std::string error;
};

Verified verify_tar(const Bytes& tar) {
    const TempDir temp;
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::none, false, tar);
    auto report = verify_snapshot(snapshot, std::nullopt);
    if (!report) {
        return {{}, 0, 0, report.error()};
    }
    return {report->problems, report->files, report->bytes, ""};
}

TEST(VerifySnapshot, AFileMissingFromTheArchiveIsOneProblemAndTheOthersCount) {
    TarMaker m;
    m.file("0-data/a.txt", "alpha").file("0-data/c.txt", "gamma");
    m.manifest(test::make_manifest(BackupKind::full, {test::file_entry("0-data/a.txt", "alpha"),
                                                      test::file_entry("0-data/b.txt", "beta"),
                                                      test::file_entry("0-data/c.txt", "gamma")}));
    const Verified v = verify_tar(m.end().bytes());
    EXPECT_EQ(v.error, "");
    EXPECT_EQ(v.problems,
              std::vector<std::string>{tf("archive.missing_in_archive", {{"path", "0-data/b.txt"}})});
    EXPECT_EQ(v.files, 2u);
    // alpha and gamma, 5 bytes each. The missing b.txt adds nothing to either total.
    EXPECT_EQ(v.bytes, 10u);
}

TEST(VerifySnapshot, AlteredOrResizedContentIsAChecksumProblem) {
    TarMaker m;
    // "alphA" keeps the length and differs in one letter, while "bet" is a byte short. Both are
    // reported alike, and neither file is counted.
    m.file("0-data/a.txt", "alphA").file("0-data/b.txt", "bet");
    m.manifest(test::make_manifest(BackupKind::full, {test::file_entry("0-data/a.txt", "alpha"),
                                                      test::file_entry("0-data/b.txt", "beta")}));
    const Verified v = verify_tar(m.end().bytes());
    EXPECT_EQ(v.problems,
              (std::vector<std::string>{tf("archive.checksum_mismatch", {{"path", "0-data/a.txt"}}),
                                        tf("archive.checksum_mismatch", {{"path", "0-data/b.txt"}})}));
    EXPECT_EQ(v.files, 0u);
}

// The third argument of file_entry marks old.txt as held by the base backup. Its absence here is
// thus no problem, and the totals cover new.txt alone.
TEST(VerifySnapshot, DifferentialFilesInTheBaseAreNeitherExaminedNorCounted) {
    TarMaker m;
    m.file("0-data/new.txt", "new");
    m.manifest(test::make_manifest(
        BackupKind::diff,
        {test::file_entry("0-data/old.txt", "old", true), test::file_entry("0-data/new.txt", "new")},
        "job-20240101-000000.tar"));
    const Verified v = verify_tar(m.end().bytes());
    EXPECT_EQ(v.problems, std::vector<std::string>{});
    EXPECT_EQ(v.files, 1u);
    EXPECT_EQ(v.bytes, 3u);
}

TEST(VerifySnapshot, ExtraEntriesAndTheLastManifestOfTwo) {
    TarMaker m;
    m.file("0-data/a.txt", "alpha").file("0-data/unlisted", "x").symlink("0-data/l", "a.txt");
    // If this first manifest were used, zzz would be reported as missing. The empty problem list
    // shows that the later one wins, and that unlisted files and links are tolerated.
    m.manifest(test::make_manifest(BackupKind::full, {test::file_entry("0-data/zzz", "never there")}));
    m.manifest(test::make_manifest(BackupKind::full, {test::file_entry("0-data/a.txt", "alpha")}));
    const Verified v = verify_tar(m.end().bytes());
    EXPECT_EQ(v.problems, std::vector<std::string>{});
    EXPECT_EQ(v.files, 1u);
}

TEST(VerifySnapshot, AnEntryRepeatedLaterReplacesTheEarlierOne) {
    TarMaker m;
    // The leading "./" is dropped before paths are compared, so both entries mean one file and the
    // later content is the one checked, as when a tar is unpacked in order.
    m.file("0-data/a.txt", "wrong").file("./0-data/a.txt", "alpha");
    m.manifest(test::make_manifest(BackupKind::full, {test::file_entry("0-data/a.txt", "alpha")}));
    EXPECT_EQ(verify_tar(m.end().bytes()).problems, std::vector<std::string>{});
}

TEST(VerifySnapshot, AnUnparsableManifestIsDamage) {
    TarMaker m;
    m.file(".vardok/manifest.json", "{\"format\": 2,");
    const Verified v = verify_tar(m.end().bytes());
    // The parser's own text follows the fixed part, so just the prefix from corrupt("") and the
    // position are compared.
    EXPECT_TRUE(v.error.starts_with(corrupt(""))) << v.error;
    EXPECT_NE(v.error.find(" at line 1 column "), std::string::npos) << v.error;
}

TEST(VerifySnapshot, AnEncryptedArchiveWithoutItsLastChunkFailsAfterTheEntries) {
    // The tar data end inside the first 1 MiB chunk; the container holds three chunks, the last
    // of which is dropped. The entries read cleanly, and only the read to the end notices.
    const Sample s = sample(Codec::none, true);
    Bytes plain = s.tar;
    plain.resize((std::size_t{5} << 20) / 2, 0);
    Bytes stream = test::encrypt(plain);
    // A full chunk is 1 MiB plus a 16-byte tag, after a 36-byte header. The 2,621,440 plain bytes
    // make chunks of 1,048,576, 1,048,576 and 524,288. Cutting exactly between two chunks leaves
    // the first two valid, so the error is crypto.corrupt and not the wrong_key of a failed tag.
    const std::size_t chunk = (std::size_t{1} << 20) + 16;
    ASSERT_EQ(stream.size(), 36 + 2 * chunk + (plain.size() - (std::size_t{2} << 20)) + 16);
    stream.resize(36 + 2 * chunk);

    const TempDir temp;
    const SnapshotFile snapshot =
        test::place_snapshot(temp.path(), 1, BackupKind::full, Codec::none, true, stream);

    const auto report = verify_snapshot(snapshot, k_key);
    ASSERT_FALSE(report.has_value());
    EXPECT_EQ(report.error(), corrupt(t("crypto.corrupt")));
    // load_manifest stops at the end of the entries.
    const auto manifest = load_manifest(snapshot, k_key);
    ASSERT_TRUE(manifest.has_value()) << manifest.error();
    EXPECT_EQ(*manifest, s.manifest);
}

// --- load_manifest ----------------------------------------------------------------------------

TEST(LoadManifest, TakesAReadableSidecarWithoutOpeningTheArchive) {
    const TempDir temp;
    Manifest side = test::make_manifest(BackupKind::full, {test::file_entry("0-data/a.txt", "alpha")});
    // A job name found in the sidecar alone shows where the loaded manifest came from.
    side.job = "from-the-sidecar";
    // Not an archive at all: opening it would fail.
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::none, false, Bytes(700, 'x'));
    test::write_sidecar(snapshot, side);
    auto loaded = load_manifest(snapshot, std::nullopt);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(loaded->job, "from-the-sidecar");
}

TEST(LoadManifest, FallsBackToTheArchiveWhenTheSidecarIsGoneDamagedOrReduced) {
    const TempDir temp;
    const Sample s = sample(Codec::zstd, false);
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::zstd, false, s.tar);
    // Called once per state of the sidecar. It uses EXPECT and a default manifest because ASSERT
    // can't be used in a function that returns a value.
    const auto loaded = [&] {
        auto m = load_manifest(snapshot, std::nullopt);
        EXPECT_TRUE(m.has_value()) << m.error();
        return m.value_or(Manifest{});
    };
    EXPECT_EQ(loaded(), s.manifest);  // no sidecar

    test::write_file(sidecar_manifest_path(snapshot), "{ damaged");
    EXPECT_EQ(loaded(), s.manifest);

    // This sidecar parses well but says that its file list was left out, so it can't stand in for
    // the full manifest.
    Manifest reduced = s.manifest;
    reduced.files.clear();
    reduced.files_omitted = true;
    test::write_file(sidecar_manifest_path(snapshot), manifest_to_pretty_json(reduced).value());
    EXPECT_EQ(loaded(), s.manifest);
}

TEST(LoadManifest, AnEncryptedArchiveIgnoresItsSidecar) {
    const TempDir temp;
    const Sample s = sample(Codec::gzip, true);
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::gzip, true, s.tar);
    // The sidecar is valid and complete, and differs in its job, so taking it by mistake would
    // show. Without a key the call must fail and not fall back to it.
    Manifest side = s.manifest;
    side.job = "from-the-sidecar";
    test::write_file(sidecar_manifest_path(snapshot), manifest_to_pretty_json(side).value());
    auto loaded = load_manifest(snapshot, k_key);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, s.manifest);
    EXPECT_EQ(load_manifest(snapshot, std::nullopt).error(),
              tf("crypto.key_required", {{"name", snapshot.name}}));
}

TEST(LoadManifest, AnArchiveWithoutManifest) {
    const TempDir temp;
    TarMaker m;
    m.file("0-data/a.txt", "alpha").end();
    const SnapshotFile snapshot =
        test::write_snapshot(temp.path(), 1, BackupKind::full, Codec::none, false, m.bytes());
    EXPECT_EQ(load_manifest(snapshot, std::nullopt).error(), no_manifest());
}

// --- shared pieces ----------------------------------------------------------------------------

TEST(SubPathFilter, NormalisesAndMatchesWholeComponents) {
    struct Case {
        std::optional<std::string> sub_path;
        std::optional<std::string> filter;
    };
    // Outer slashes go, backslashes become slashes, and a path with nothing left turns into no
    // filter at all, which lets every entry through.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {"/0-data/docs/", "0-data/docs"},
        {"0-data\\docs", "0-data/docs"},
        {"//a//", "a"},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(normalize_sub_path(c.sub_path), c.filter) << c.sub_path.value_or("(none)");
    }
    const std::optional<std::string> docs = "0-data/docs";
    EXPECT_TRUE(entry_in_filter(docs, "0-data/docs"));
    EXPECT_TRUE(entry_in_filter(docs, "0-data/docs/a/b.txt"));
    // docs2 starts with the same letters, but a match needs the end of the path or a slash right
    // after the filter. The parent 0-data does not match either.
    EXPECT_FALSE(entry_in_filter(docs, "0-data/docs2/x"));
    EXPECT_FALSE(entry_in_filter(docs, "0-data/doc"));
    EXPECT_FALSE(entry_in_filter(docs, "0-data"));
    EXPECT_TRUE(entry_in_filter(std::nullopt, "anything"));
}

TEST(HexDigest, IsLowercaseTwoDigitsPerByte) {
    crypto::Digest d{};
    d[0] = 0xAB;
    d[31] = 0x01;
    // Bytes 1 to 30 are zero and give 60 digits between the two set ones, 64 in all; 0x01 shows
    // that the leading zero is kept.
    EXPECT_EQ(hex_digest(d), "ab" + std::string(60, '0') + "01");
}

}  // namespace
}  // namespace vardok::archive
