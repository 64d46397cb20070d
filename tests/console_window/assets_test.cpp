// The embedded page as the build compiled it, checked against the files of console/ui and the
// openssl program as the digest oracle; the policy text; the origin rule of the navigation lock.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "console/ui/app_context.hpp"
#include "console/ui/assets.hpp"
#include "platform/process.hpp"

namespace vardok::console::ui {
namespace {

namespace fs = std::filesystem;

// Holds the embedded asset table against the files in the source tree, then checks what is derived
// from it. The table gives the stored files and the script hashes; find_asset picks an entry by
// path, asset_bytes restores its contents, and content_security_policy joins the hashes into the
// policy text. Small hand-made tables and altered entries cover cases the real page does not have.
// The last tests pin the window's settings and decide which addresses count as the console's own
// origin.
const fs::path k_page = fs::path(VARDOK_SOURCE_DIR) / "console" / "ui";

// Binary mode keeps the bytes unchanged for the comparison. A file that cannot be opened gives an
// empty string, which then shows up as a mismatch.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds a policy source such as 'sha256-...' with a program independent of the build. The -A
// option keeps the base64 on one line without a newline, so it can be quoted directly. The path
// stands in single quotes in the shell line and must not contain one itself.
std::string openssl_hash(const fs::path& file) {
    auto result = platform::run_captured(
        platform::shell_request("openssl dgst -sha256 -binary '" + file.string() + "' | openssl base64 -A"));
    EXPECT_TRUE(result && result->exit_code == 0);
    return result ? "'sha256-" + result->out + "'" : "";
}

TEST(PageAssets, EveryPageFileIsStoredAndServedByteForByte) {
    const AssetTable& table = embedded_assets();
    std::size_t page_files = 0;
    // The iteration order is unspecified and subfolders are not entered, so files are looked up by
    // name and must lie directly in this folder.
    for (const auto& entry : fs::directory_iterator(k_page)) {
        const std::string ext = entry.path().extension().string();
        // These four extensions decide what counts as a page file. A new kind of asset has to be
        // added here, or the count below no longer matches the table.
        if (ext == ".html" || ext == ".js" || ext == ".css" || ext == ".png") {
            ++page_files;
            const Asset* asset = find_asset(table, "/" + entry.path().filename().string());
            // Has to stop the test, because the pointer is dereferenced next.
            ASSERT_NE(asset, nullptr) << entry.path();
            const auto bytes = asset_bytes(*asset);
            ASSERT_TRUE(bytes) << bytes.error();
            EXPECT_EQ(*bytes, read_text(entry.path())) << entry.path();
        }
    }
    // The loop showed that each page file has an entry; equal counts then rule out extra entries,
    // such as one for a file since deleted.
    EXPECT_EQ(table.entries.size(), page_files);
    EXPECT_NE(find_asset(table, "/index.html"), nullptr);
    // Paths are matched with their leading slash, and source files in the same folder are not
    // served.
    EXPECT_EQ(find_asset(table, "index.html"), nullptr);
    EXPECT_EQ(find_asset(table, "/main.cpp"), nullptr);
}

TEST(PageAssets, ScriptHashesAreTheDigestsOfTheScripts) {
    const AssetTable& table = embedded_assets();
    std::string expected;
    std::size_t scripts = 0;
    // Digests are joined in table order, so the comparison also requires script_hashes to follow
    // the order of the .js entries.
    for (const auto& asset : table.entries) {
        if (asset.path.ends_with(".js")) {
            ++scripts;
            // The leading slash is dropped because joining an absolute path to k_page would
            // replace the folder instead of extending it.
            expected += " " + openssl_hash(k_page / std::string(asset.path.substr(1)));
        }
    }
    std::string listed;
    for (const auto& hash : table.script_hashes) {
        EXPECT_EQ(hash.kind, HashKind::script);
        listed += " " + std::string(hash.source);
    }
    EXPECT_EQ(listed, expected);
    // Without this, a table with neither scripts nor hashes would pass, since two empty strings
    // are equal.
    EXPECT_GE(scripts, 1u);
    // The console's page has no inline scripts or styles.
    EXPECT_TRUE(page_hashes(table, "/index.html").empty());
}

TEST(PageAssets, PolicyCarriesTheScriptHashes) {
    const AssetTable& table = embedded_assets();
    std::string hashes;
    for (const auto& hash : table.script_hashes) {
        hashes += " " + std::string(hash.source);
    }
    // Each hash brings its own leading space, so the list attaches directly after 'self' in
    // script-src.
    const std::string expected =
        "default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self'" + hashes +
        "; connect-src ipc: vardok://localhost";
    EXPECT_EQ(content_security_policy(table, "/index.html"), expected);
    EXPECT_EQ(content_security_policy(table, "/style.css"), expected);
}

TEST(PageAssets, InlineHashesOfAPageJoinItsPolicy) {
    static const ScriptHash k_scripts[] = {{HashKind::script, "'sha256-AAA='"}};
    // The kind decides the directive: CCC goes to style-src, while BBB goes to script-src after
    // the table-wide AAA.
    static const ScriptHash k_inline[] = {{HashKind::style, "'sha256-CCC='"},
                                          {HashKind::script, "'sha256-BBB='"}};
    static const PageHashes k_pages[] = {{"/page.html", k_inline}};
    // The table has no entries at all, so the policy is built from the hashes and the path alone.
    const AssetTable table{{}, k_scripts, k_pages};
    EXPECT_EQ(content_security_policy(table, "/page.html"),
              "default-src 'self'; style-src 'self' 'sha256-CCC='; img-src 'self' data:; "
              "script-src 'self' 'sha256-AAA=' 'sha256-BBB='; connect-src ipc: vardok://localhost");
    // A page without hashes of its own still gets the table-wide script hash, but nothing from
    // /page.html.
    EXPECT_EQ(content_security_policy(table, "/other.html"),
              "default-src 'self'; style-src 'self'; img-src 'self' data:; script-src 'self' 'sha256-AAA='; "
              "connect-src ipc: vardok://localhost");
}

TEST(PageAssets, DamagedStoredBytesAreRefused) {
    const AssetTable& table = embedded_assets();
    const Asset* real = find_asset(table, "/index.html");
    ASSERT_NE(real, nullptr);
    // A copy, since the embedded bytes must stay intact for the other cases. It has to outlive the
    // cases below, which refer to it.
    std::vector<unsigned char> flipped(real->stored.begin(), real->stored.end());
    // XOR with a non-zero value is certain to change the byte; 0x55 flips four of its bits.
    flipped[flipped.size() / 2] ^= 0x55;
    // Each case alters either the recorded size or the stored bytes and keeps the path, which the
    // error message has to name.
    const struct {
        const char* name;
        Asset asset;
    } k_cases[] = {
        {"shorter than recorded", {real->path, real->stored, real->size + 1}},
        {"longer than recorded", {real->path, real->stored, real->size - 1}},
        {"truncated stream", {real->path, real->stored.first(real->stored.size() / 2), real->size}},
        {"flipped byte", {real->path, flipped, real->size}},
    };
    for (const auto& c : k_cases) {
        const auto bytes = asset_bytes(c.asset);
        if (bytes) {
            // A flipped byte inside a literal can still decode; it must not decode to the page.
            EXPECT_NE(*bytes, *asset_bytes(*real)) << c.name;
        } else {
            EXPECT_EQ(bytes.error(), "the embedded file /index.html is damaged") << c.name;
        }
    }
}

TEST(PageAssets, MediaTypes) {
    EXPECT_EQ(media_type("/index.html"), "text/html; charset=utf-8");
    EXPECT_EQ(media_type("/app.js"), "text/javascript; charset=utf-8");
    EXPECT_EQ(media_type("/style.css"), "text/css; charset=utf-8");
    EXPECT_EQ(media_type("/logo.png"), "image/png");
    // An extension outside the known ones falls back to the generic binary type.
    EXPECT_EQ(media_type("/notes.txt"), "application/octet-stream");
}

TEST(AppContext, WindowAndIdentity) {
    const AppContext context = app_context(embedded_assets());
    EXPECT_EQ(context.product_name, "Vardok Backup");
    EXPECT_EQ(context.version, "0.1.0");
    // Pins just the length of the identifier, not its value.
    EXPECT_EQ(context.identifier.size(), 16u);
    EXPECT_EQ(context.window.label, "main");
    EXPECT_EQ(context.window.title, "Vardok Backup");
    EXPECT_EQ(context.window.width, 1180);
    EXPECT_EQ(context.window.height, 780);
    EXPECT_EQ(context.window.min_width, 980);
    EXPECT_EQ(context.window.min_height, 640);
    EXPECT_TRUE(context.window.centered);
    // The icon must be present exactly when the logo is embedded, so the check holds for a page
    // with or without one.
    EXPECT_EQ(context.icon_png.has_value(), find_asset(embedded_assets(), "/logo.png") != nullptr);
    // The scripts are checked by position, so reordering them fails here even if their contents
    // stay the same.
    EXPECT_NE(context.page_scripts[0].find("vardokShell"), std::string_view::npos);
    EXPECT_NE(context.page_scripts[1].find("window.confirm"), std::string_view::npos);
    EXPECT_NE(context.page_scripts[2].find("'_blank'"), std::string_view::npos);
}

TEST(AppContext, OnlyTheConsolesOwnOriginIsItsOwn) {
    // An empty path or "/" means /index.html, and the query and fragment are cut off. The refused
    // cases include hosts that merely begin with "localhost": a longer name, an added port, and
    // "localhost@evil", where localhost is the user part and evil the host. Comparing a plain
    // prefix would accept all three.
    const struct {
        std::string_view uri;
        std::optional<std::string> path;
    } k_cases[] = {
        {"vardok://localhost/index.html", "/index.html"},
        {"vardok://localhost/", "/index.html"},
        {"vardok://localhost", "/index.html"},
        {"vardok://localhost/index.html?page=jobs#top", "/index.html"},
        {"vardok://localhost?page=jobs", "/index.html"},
        {"vardok://localhost/app.js", "/app.js"},
        {"vardok://localhost.evil/index.html", std::nullopt},
        {"vardok://localhost:8080/index.html", std::nullopt},
        {"vardok://localhost@evil/index.html", std::nullopt},
        {"vardok://elsewhere/index.html", std::nullopt},
        {"https://localhost/index.html", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
        {"about:blank", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : k_cases) {
        EXPECT_EQ(own_origin_path(c.uri), c.path) << c.uri;
    }
}

}  // namespace
}  // namespace vardok::console::ui
