/*
 * Builds the inputs of the archive tests and reads results back for comparison. The TarMaker
 * methods append 512-byte blocks to one byte vector and return the maker, so calls chain in stream
 * order; each header, long-name and pax blocks included, goes through one function that computes
 * the checksum last. A finished stream can then be compressed, encrypted and written as a named
 * snapshot file, in that order. Compression and GNU tar run as outside programs through the shell
 * and hand their output back through files.
 */
#include "tests/archive/reader_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

#include "core/archive/codec.hpp"
#include "core/crypto/container.hpp"
#include "core/crypto/digest.hpp"
#include "core/util/io.hpp"

namespace vardok::archive::test {

namespace {

// Cuts a longer text at `size` and adds no NUL, so a text that fills the field stays unterminated.
// A shorter one ends in NUL only because header() starts from a zeroed block.
void put_text(std::uint8_t* block, std::size_t offset, std::size_t size, std::string_view text) {
    std::memcpy(block + offset, text.data(), std::min(size, text.size()));
}

// Mode 0644 in an 8-byte field becomes "0000644" and a NUL. Digits that do not fit are dropped
// from the top, so values that may be large go through put_number.
void put_octal(std::uint8_t* block, std::size_t offset, std::size_t size, std::uint64_t value) {
    // size - 1 digits, zero-filled, then NUL.
    std::string digits(size - 1, '0');
    // The test runs before the decrement, so the loop starts at the last digit, index size - 2,
    // and can still reach index 0 with an unsigned counter.
    for (std::size_t i = size - 1; i-- > 0 && value > 0;) {
        digits[i] = static_cast<char>('0' + (value & 7));
        value >>= 3;
    }
    put_text(block, offset, size - 1, digits);
    block[offset + size - 1] = 0;
}

// Octal while the value fits in size - 1 digits, else base-256: a first byte of 0x80 and the value
// big-endian in the last eight bytes. A 12-byte field holds 11 octal digits, so the switch comes
// at 2^33. Both callers pass 12 bytes, which keeps the value bytes clear of the marker; an 8-byte
// field would overwrite it.
void put_number(std::uint8_t* block, std::size_t offset, std::size_t size, std::uint64_t value) {
    if (value >= (std::uint64_t{1} << (3 * (size - 1)))) {
        std::memset(block + offset, 0, size);
        block[offset] = 0x80;
        for (std::size_t i = 0; i < 8; ++i) {
            block[offset + size - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
        }
        return;
    }
    put_octal(block, offset, size, value);
}

}  // namespace

void seal_header(std::uint8_t* block) {
    // The checksum is defined with its own field read as eight spaces, so the field is blanked
    // before the sum. Any later change to the block needs a new call.
    std::memset(block + 148, ' ', 8);
    unsigned sum = 0;
    for (std::size_t i = 0; i < 512; ++i) {
        sum += block[i];
    }
    put_octal(block, 148, 8, sum);
}

// The long entries come first because they describe the header that follows them. gnu_long() calls
// back into this function, but with a name and target under 100 bytes, so the recursion stops
// after one level.
TarMaker& TarMaker::header(const Header& h, void (*fix)(std::uint8_t* block)) {
    if (h.link_name.size() > 100) {
        gnu_long('K', h.link_name);
    }
    if (h.name.size() > 100) {
        gnu_long('L', h.name);
    }
    std::uint8_t block[512] = {};
    put_text(block, 0, 100, h.name);
    put_octal(block, 100, 8, h.mode);
    put_octal(block, 108, 8, 0);
    put_octal(block, 116, 8, 0);
    put_number(block, 124, 12, h.size);
    put_number(block, 136, 12, static_cast<std::uint64_t>(h.mtime));
    block[156] = static_cast<std::uint8_t>(h.type);
    put_text(block, 157, 100, h.link_name);
    if (h.posix_magic) {
        // The literal is split because "\000" in one piece would be read as a single octal escape,
        // one NUL instead of a NUL and two zeros.
        std::memcpy(block + 257,
                    "ustar\0"
                    "00",
                    8);
        put_text(block, 345, 155, h.prefix);
    } else {
        std::memcpy(block + 257, "ustar  \0", 8);
    }
    // Runs after all fields are set and before the sum, so a block altered by a test still has a
    // valid checksum and the reader gets as far as the altered field.
    if (fix != nullptr) {
        fix(block);
    }
    seal_header(block);
    m_bytes.insert(m_bytes.end(), block, block + 512);
    return *this;
}

// Writes the header alone. `size` is only a claim: the caller appends matching data, or leaves it
// out to make a broken stream.
TarMaker& TarMaker::header(std::string name, char type, std::uint64_t size,
                           void (*fix)(std::uint8_t* block)) {
    Header h;
    h.name = std::move(name);
    h.type = type;
    h.size = size;
    return header(h, fix);
}

TarMaker& TarMaker::data(std::string_view bytes) {
    m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    // 5 bytes get 507 zeros. The outer modulo keeps 0 or 512 bytes from gaining a whole extra
    // block.
    m_bytes.resize(m_bytes.size() + (512 - bytes.size() % 512) % 512, 0);
    return *this;
}

TarMaker& TarMaker::file(std::string_view name, std::string_view content, std::uint32_t mode,
                         std::int64_t mtime) {
    Header h;
    h.name = std::string(name);
    h.mode = mode;
    h.size = content.size();
    h.mtime = mtime;
    header(h);
    return data(content);
}

TarMaker& TarMaker::folder(std::string_view name, std::uint32_t mode) {
    Header h;
    h.name = std::string(name);
    h.type = '5';
    h.mode = mode;
    return header(h);
}

TarMaker& TarMaker::symlink(std::string_view name, std::string_view target) {
    Header h;
    h.name = std::string(name);
    h.type = '2';
    h.link_name = std::string(target);
    return header(h);
}

// Carries no data: the content belongs to the entry named by `target`.
TarMaker& TarMaker::hard_link(std::string_view name, std::string_view target) {
    Header h;
    h.name = std::string(name);
    h.type = '1';
    h.link_name = std::string(target);
    return header(h);
}

TarMaker& TarMaker::gnu_long(char type, std::string_view text) {
    std::string body(text);
    // The terminating NUL counts in the entry's size, so a name of 200 bytes gives a size of 201.
    body.push_back('\0');
    Header h;
    h.name = "././@LongLink";
    h.type = type;
    h.size = body.size();
    h.mtime = 0;
    header(h);
    return data(body);
}

// Records are written in the order given and a key may come twice, which a map could not express.
TarMaker& TarMaker::pax(char type, const std::vector<std::pair<std::string, std::string>>& records) {
    std::string body;
    for (const auto& [key, value] : records) {
        const std::string rest = " " + key + "=" + value + "\n";
        // The length counts its own digits.
        std::size_t length = rest.size() + 1;
        // For path=own the rest is 10 bytes: 11 fails, as two digits and 10 bytes make 12, and 12
        // then holds.
        while (std::to_string(length).size() + rest.size() != length) {
            ++length;
        }
        body += std::to_string(length) + rest;
    }
    Header h;
    h.name = "PaxHeaders/x";
    h.type = type;
    h.size = body.size();
    h.posix_magic = true;
    header(h);
    return data(body);
}

TarMaker& TarMaker::manifest(const Manifest& m) {
    const auto json = manifest_to_pretty_json(m);
    // ASSERT_TRUE would not compile in a function that returns a value, so a failure is recorded
    // and an empty manifest entry is written.
    EXPECT_TRUE(json.has_value());
    return file(".vardok/manifest.json", json.value_or(""));
}

TarMaker& TarMaker::end() {
    m_bytes.resize(m_bytes.size() + 1024, 0);
    return *this;
}

// Size and hash come from `content`, and the time equals the default of TarMaker::file, so an
// entry made from the same content matches.
FileEntry file_entry(std::string path, std::string_view content, bool in_base) {
    FileEntry entry;
    entry.path = std::move(path);
    entry.size = content.size();
    entry.sha256 = crypto::hex_lower(crypto::sha256(crypto::as_bytes(content)));
    entry.mtime = 1'700'000'000;
    entry.in_base = in_base;
    return entry;
}

Manifest make_manifest(BackupKind kind, std::vector<FileEntry> files, std::optional<std::string> base,
                       Codec codec, bool encrypted) {
    Manifest m;
    m.job = "job";
    m.host = "host";
    m.created = "2024-01-01T00:00:00+00:00";
    m.kind = kind;
    m.base = std::move(base);
    m.codec = codec;
    m.encrypted = encrypted;
    m.sources = {{"0-data", "/srv/data"}};
    // With a 10-byte file in the base and a 5-byte file of its own, total is 15 and stored is 5.
    // The sums come before `files` is moved away.
    for (const FileEntry& f : files) {
        m.total_bytes += f.size;
        if (!f.in_base) {
            m.stored_bytes += f.size;
        }
    }
    m.files = std::move(files);
    return m;
}

std::string read_file(const fs::path& path) {
    const Bytes bytes = read_bytes(path);
    return std::string(bytes.begin(), bytes.end());
}

Bytes compress(const Bytes& tar, Codec codec) {
    if (codec == Codec::none) {
        return tar;
    }
    std::random_device random;
    // The random numbers keep test processes that run at once from sharing a file.
    const fs::path in = fs::temp_directory_path() /
                        ("vardok-reader-c-" + std::to_string(random()) + std::to_string(random()));
    const fs::path out = in.string() + ".out";
    write_bytes(in, tar);
    const std::string program = codec == Codec::zstd ? "zstd -q -3 -c " : "gzip -6 -c ";
    EXPECT_EQ(run(program + quoted(in) + " > " + quoted(out)), 0);
    Bytes result = read_bytes(out);
    std::error_code ec;
    fs::remove(in, ec);
    fs::remove(out, ec);
    return result;
}

Bytes encrypt(const Bytes& stream) {
    // Declared before the writer that fills it, so it outlives that writer.
    Bytes out;
    auto writer = crypto::encrypt_writer_new(std::make_unique<util::VectorWriter>(out), k_passphrase);
    EXPECT_TRUE(writer.has_value());
    if (!writer) {
        return {};
    }
    EXPECT_TRUE((*writer)->write(stream).has_value());
    EXPECT_TRUE((*writer)->finish().has_value());
    return out;
}

// `n` must be 0 to 9: it is the last digit of a six-digit time, and 10 would make seven digits.
std::string archive_name(int n, BackupKind kind, Codec codec, bool encrypted) {
    std::string name = "job-20240101-00000" + std::to_string(n);
    if (kind == BackupKind::diff) {
        name += ".diff";
    }
    name += codec_extension(codec);
    if (encrypted) {
        name += ".enc";
    }
    return name;
}

SnapshotFile write_snapshot(const fs::path& folder, int n, BackupKind kind, Codec codec, bool encrypted,
                            const Bytes& tar) {
    Bytes stream = compress(tar, codec);
    if (encrypted) {
        stream = encrypt(stream);
    }
    return place_snapshot(folder, n, kind, codec, encrypted, stream);
}

// Kind, codec and encrypted only set the name and the fields; nothing compares them with the
// stream, so a test can place a damaged one. The size is that of the bytes on disk.
SnapshotFile place_snapshot(const fs::path& folder, int n, BackupKind kind, Codec codec, bool encrypted,
                            const Bytes& stream) {
    SnapshotFile snapshot;
    snapshot.name = archive_name(n, kind, codec, encrypted);
    snapshot.path = folder / snapshot.name;
    snapshot.size = stream.size();
    snapshot.kind = kind;
    snapshot.codec = codec;
    snapshot.encrypted = encrypted;
    write_bytes(snapshot.path, stream);
    return snapshot;
}

void write_sidecar(const SnapshotFile& snapshot, const Manifest& manifest) {
    const auto json = manifest_to_pretty_json(sidecar_manifest(manifest));
    ASSERT_TRUE(json.has_value());
    write_file(sidecar_manifest_path(snapshot), *json);
}

Bytes gnu_tar(const fs::path& dir, std::string_view options, const std::vector<std::string>& members) {
    // The output goes beside `dir`, not into it, so tar cannot pack its own output. `options`
    // reaches the shell unquoted and may hold several words.
    const fs::path out = dir.parent_path() / (dir.filename().string() + ".gnu.tar");
    std::string command = "tar " + std::string(options) + " --owner=0 --group=0 --numeric-owner -C " +
                          quoted(dir) + " -cf " + quoted(out);
    for (const std::string& m : members) {
        command += " " + test::quoted(fs::path(m));
    }
    EXPECT_EQ(run(command), 0) << command;
    Bytes bytes = read_bytes(out);
    std::error_code ec;
    fs::remove(out, ec);
    return bytes;
}

std::map<std::string, std::string> tree_of(const fs::path& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::path& p = it->path();
        const std::string rel = p.lexically_relative(root).generic_string();
        // Does not follow links, so a link to a folder is listed as a link and a dangling one
        // raises no error.
        const auto status = fs::symlink_status(p);
        std::string value;
        if (fs::is_symlink(status)) {
            value = "l:" + fs::read_symlink(p).string();
        } else if (fs::is_directory(status)) {
            value = "d";
        } else {
            value = "f:" + read_file(p);
        }
        // Links are left out since their own mode says nothing about write access.
        if (!fs::is_symlink(status) && (status.permissions() & fs::perms::owner_write) == fs::perms::none) {
            value += " ro";
        }
        tree[rel] = value;
    }
    // An error ends the walk early, so without this check a partial tree could pass as a whole
    // one.
    EXPECT_FALSE(ec) << ec.message();
    return tree;
}

// Unlike tree_of, an error such as a missing root is not reported: the list just ends there.
// Sorting is needed because directory order is unspecified.
std::vector<std::string> paths_below(const fs::path& root) {
    std::vector<std::string> paths;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        paths.push_back(it->path().lexically_relative(root).generic_string());
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

bool running_as_root() {
    return run("test \"$(id -u)\" -eq 0") == 0;
}

}  // namespace vardok::archive::test
