// snapshots and the three file dialogs.

#include "tests/console/console_support.hpp"
#include "tests/console/data_home.hpp"

namespace vardok::test {
namespace {

using ConsoleBackups = ConsoleTest;

TEST_F(ConsoleBackups, NewestFirstWithTheManifestFigures) {
    write_settings(fixture_settings(m_dest));
    write_fixture_backups(m_dest);
    write_backup(m_dest / "web", "web-20250303-020000.tar.zst.enc", 70, -1, 0, 0);  // its manifest is gone
    // Without a manifest the entry is still listed: name, time, kind, size and encryption are
    // filled in, and only the three manifest figures become null. The time matches the stamp in
    // the name, so 20250303-020000 reads as 02:00 on 3 March at +03:00.
    EXPECT_EQ(
        call_json("snapshots", R"({"job":"web"})"),
        R"([{"name":"web-20250303-020000.tar.zst.enc","created":"2025-03-03T02:00:00+03:00","kind":"full",)"
        R"("size":70,"encrypted":true,"files":null,"data_bytes":null,"stored_bytes":null},)"
        R"({"name":"web-20250302-020000.diff.tar.zst.enc","created":"2025-03-02T02:00:00+03:00","kind":"diff",)"
        R"("size":50,"encrypted":true,"files":1,"data_bytes":1000,"stored_bytes":50},)"
        R"({"name":"web-20250301-020000.tar.zst.enc","created":"2025-03-01T02:00:00+03:00","kind":"full",)"
        R"("size":100,"encrypted":true,"files":3,"data_bytes":3000,"stored_bytes":100}])");
    // Each figure is null on its own: the encrypted snapshot lacks a file count but still has its
    // data and stored bytes. "size" and "stored_bytes" are separate values, here 30 and 1024 for
    // the older snapshot.
    EXPECT_EQ(
        call_json("snapshots", R"({"job":"db"})"),
        R"([{"name":"db-20250302-020000.snap.enc","created":"2025-03-02T02:00:00+03:00","kind":"dedup",)"
        R"("size":20,"encrypted":true,"files":null,"data_bytes":2500,"stored_bytes":24},)"
        R"({"name":"db-20250301-020000.snap","created":"2025-03-01T02:00:00+03:00","kind":"dedup",)"
        R"("size":30,"encrypted":false,"files":2,"data_bytes":2000,"stored_bytes":1024}])");
    // A job whose folder does not exist yet.
    EXPECT_EQ(call_json("snapshots", R"({"job":"off"})"), "[]");
    // A damaged manifest is no error either.
    write_file(m_dest / "db" / "db-20250301-020000.manifest.json", "{\"format\":");
    // The cut-off manifest belongs to the older snapshot, which comes second. Its entry stays in
    // the list and its file count turns from 2 to null.
    EXPECT_EQ(json(call_json("snapshots", R"({"job":"db"})")).elements()[1].find("files")->type(),
              util::JsonType::null);
}

TEST_F(ConsoleBackups, UnknownJobsAndUnlistableFolders) {
    // No settings have been written yet, so even "web" is unknown, and the error shows "-" in
    // place of job names.
    EXPECT_EQ(call_error("snapshots", R"({"job":"web"})"), R"(there is no job named "web". Jobs: -)");
    write_settings(fixture_settings(m_dest));
    EXPECT_EQ(call_error("snapshots", R"({"job":"Web"})"), R"(there is no job named "Web". Jobs: -)");
    // A plain file in place of the folder makes the listing fail, which is reported, while a
    // folder that does not exist gives an empty list. Only the path at the start of the message is
    // compared, because the rest may differ between systems.
    write_file(m_dest / "web", "a file where the job folder should be");
    const std::string error = call_error("snapshots", R"({"job":"web"})");
    EXPECT_TRUE(error.starts_with((m_dest / "web").string() + ": ")) << error;
}

TEST_F(ConsoleBackups, DialogsGiveThePathOrNull) {
    // A dialog that gives no path is a successful reply of null, not an error, so the caller must
    // check for it.
    EXPECT_EQ(call_json("pick_folder"), "null");
    EXPECT_EQ(call_json("pick_file"), "null");
    EXPECT_EQ(call_json("save_file", R"({"name":"web.key"})"), "null");
    // The suggested name reaches the dialog even when no path comes back.
    EXPECT_EQ(m_dialogs->suggested, "web.key");
    m_dialogs->folder = "/srv/data";
    m_dialogs->file = "/keys/a b.key";
    m_dialogs->saved = "/keys/new.key";
    EXPECT_EQ(call_json("pick_folder"), R"("/srv/data")");
    EXPECT_EQ(call_json("pick_file"), R"("/keys/a b.key")");
    EXPECT_EQ(call_json("save_file", R"({"name":"other.key"})"), R"("/keys/new.key")");
    EXPECT_EQ(m_dialogs->suggested, "other.key");
    // save_file only returns the chosen path; creating the file is left to whoever uses that path.
    EXPECT_FALSE(std::filesystem::exists("/keys/new.key"));
}

}  // namespace
}  // namespace vardok::test
