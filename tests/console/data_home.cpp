/*
 * Builds the job folders and settings text that console tests run against. The settings name jobs
 * with one common destination, and the backups lie in a subfolder per job name, web and db, below
 * that same destination. Both functions must therefore get the same dest.
 */
#include "tests/console/data_home.hpp"

#include "core/archive/manifest.hpp"
#include "core/archive/snapshot.hpp"
#include "tests/console/console_support.hpp"

namespace vardok::test {

void write_backup(const std::filesystem::path& folder, const std::string& name, std::size_t size, int files,
                  std::uint64_t total_bytes, std::uint64_t stored_bytes, bool omitted) {
    write_file(folder / name, std::string(size, 'b'));
    if (files < 0) {
        return;
    }
    archive::Manifest manifest;
    // The job is the text before the first dash: "web-20250301-020000.tar.zst.enc" gives "web".
    // Job names used here must hold no dash.
    manifest.job = name.substr(0, name.find('-'));
    manifest.host = "fixture";
    manifest.created = "2025-03-01T02:00:00+03:00";
    for (int i = 0; i < files; ++i) {
        manifest.files.push_back({"src/f" + std::to_string(i), 1, std::string(64, 'a'), 0, false, false});
    }
    // The totals come from the caller and are not summed from the entries above.
    manifest.total_bytes = total_bytes;
    manifest.stored_bytes = stored_bytes;
    manifest.files_omitted = omitted;
    const auto text = archive::manifest_to_pretty_json(manifest);
    // A failed ASSERT leaves this function but not the calling test, which then runs on without
    // the manifest.
    ASSERT_TRUE(text.has_value());
    write_file(folder / (archive::snapshot_stem(name) + ".manifest.json"), *text);
}

std::string fixture_settings(const std::filesystem::path& dest) {
    // The path goes between TOML quotes as it is, so it must hold no quote or backslash. In the
    // web job the plain keys stand before [[job.remote]], because TOML gives later keys to the
    // latest table.
    const std::string d = dest.string();
    return "[general]\nlanguage = \"en\"\n\n"
           "[[job]]\nname = \"web\"\nsources = [\"/srv/www\", \"/etc/nginx\"]\ndestination = \"" +
           d +
           "\"\nschedule = \"0 2 * * *\"\nkeep = 5\nencryption_key_file = \"/keys/web.key\"\n"
           "[[job.remote]]\nkind = \"sftp\"\nhost = \"h\"\nuser = \"u\"\n"
           "[[job.remote]]\nkind = \"sftp\"\nhost = \"h2\"\nuser = \"u\"\n\n"
           "[[job]]\nname = \"db\"\nsources = [\"/var/db\"]\ndestination = \"" +
           d +
           "\"\nmode = \"dedup\"\n\n"
           "[[job]]\nname = \"off\"\nsources = [\"/x\"]\ndestination = \"" +
           d +
           "\"\nschedule = \"0 3 * * *\"\nenabled = false\n\n"
           "[[job]]\nname = \"blank\"\nsources = [\"/x\"]\ndestination = \"" +
           d +
           "\"\nschedule = \"   \"\n\n"
           "[[job]]\nname = \"bad\"\nsources = [\"/x\"]\ndestination = \"" +
           d + "\"\nschedule = \"61 * * * *\"\n";
}

void write_fixture_backups(const std::filesystem::path& dest) {
    const auto web = dest / "web";
    write_backup(web, "web-20250301-020000.tar.zst.enc", 100, 3, 3000, 100);
    write_backup(web, "web-20250302-020000.diff.tar.zst.enc", 50, 1, 1000, 50);
    // The odd sizes show up in sums: the two finished archives make 150 bytes, with this file 157.
    write_file(web / "web-20250303-020000.tar.zst.enc.partial", std::string(7, 'p'));
    std::filesystem::create_directories(web / "web-20250304-020000.tar.zst");

    const auto db = dest / "db";
    write_backup(db, "db-20250301-020000.snap", 30, 2, 2000, 1024);
    // A count of 0 still writes a manifest, with an empty list; a negative count would write none.
    write_backup(db, "db-20250302-020000.snap.enc", 20, 0, 2500, 24, true);
    write_file(db / "chunks" / "ab" / "abcdef", std::string(1000, 'c'));
    write_file(db / "chunks" / "cd" / "cdef01", std::string(24, 'c'));
    // The chunk files hold 1000 + 24 = 1024 bytes; a walk that followed this link would count
    // 2024.
    std::filesystem::create_symlink(db / "chunks" / "ab" / "abcdef", db / "chunks" / "link");
    write_file(db / "repo.json", std::string(500, 'r'));
}

}  // namespace vardok::test
