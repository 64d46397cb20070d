/*
 * Turns archive files back into entries that tests can compare, and supplies the files, shell
 * commands and requests those tests start from. There are two ways to the entries: one decodes the
 * archive to a plain tar stream and splits it with the parser written here, the other lets
 * TarReader walk the members. Errors in decoding are reported through gtest, while the parser
 * itself only records its first error in the result. Helpers that return a value use EXPECT and
 * then leave by hand, since a fatal ASSERT works only in functions returning void.
 */
#include "tests/archive/writer_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "core/archive/archive_reader.hpp"
#include "core/archive/tar_reader.hpp"
#include "core/crypto/digest.hpp"
#include "core/util/io.hpp"

namespace vardok::archive::test {
namespace fs = std::filesystem;

// Walks the stream block by block with pos always at the next unread byte. On the first error it
// stops and returns, keeping the entries already parsed in items and leaving end_marker false
// unless the two closing blocks were seen.
TarContents parse_tar(const Bytes& stream) {
    TarContents out;
    std::size_t pos = 0;
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    // Drops one closing zero byte from a long name's data, so that the text compares equal to a
    // plain string.
    const auto text_of = [](const Bytes& data) {
        std::string text(data.begin(), data.end());
        if (!text.empty() && text.back() == '\0') {
            text.pop_back();
        }
        return text;
    };
    while (true) {
        if (pos + k_tar_block_size > stream.size()) {
            out.error = "stream ends inside a header";
            return out;
        }
        TarBlock block;
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(pos), k_tar_block_size, block.begin());
        pos += k_tar_block_size;
        if (is_zero_tar_block(block)) {
            // pos is already past the first zero block, so exactly one more block may remain. With
            // the first zero block at 1024, pos is 1536 and the stream must be 2048 bytes long;
            // further zero padding counts as an error.
            const bool second = pos + k_tar_block_size == stream.size() &&
                                std::all_of(stream.begin() + static_cast<std::ptrdiff_t>(pos), stream.end(),
                                            [](std::uint8_t b) { return b == 0; });
            out.end_marker = second;
            if (!second) {
                out.error = "the end marker is not two zero blocks at the end";
            }
            return out;
        }
        const auto checksum = parse_tar_number(tar_field(block, k_tar_chksum));
        // An unreadable checksum field gives an empty optional, which equals no number and so
        // fails here too. The message subtracts a block because pos has moved past the header.
        if (checksum != tar_checksum(block)) {
            out.error = "bad checksum at " + std::to_string(pos - k_tar_block_size);
            return out;
        }
        TarItem item;
        item.type = static_cast<char>(block[k_tar_typeflag.offset]);
        item.name = std::string(tar_text(block, k_tar_name));
        item.link_name = std::string(tar_text(block, k_tar_linkname));
        item.mode =
            static_cast<std::uint32_t>(parse_tar_number(tar_field(block, k_tar_mode)).value_or(~0ULL));
        item.size = parse_tar_number(tar_field(block, k_tar_size)).value_or(~0ULL);
        item.mtime = parse_tar_number(tar_field(block, k_tar_mtime)).value_or(~0ULL);
        item.header = block;
        const std::uint64_t padded = item.size + tar_padding(item.size);
        // The size is tested alone first because the padded sum can wrap: an unreadable size
        // becomes ~0, and its one byte of padding brings the sum to 0, which would pass the second
        // test.
        if (item.size > stream.size() || pos + padded > stream.size()) {
            out.error = "stream ends inside data";
            return out;
        }
        item.data.assign(stream.begin() + static_cast<std::ptrdiff_t>(pos),
                         stream.begin() + static_cast<std::ptrdiff_t>(pos + item.size));
        pos += padded;
        // Long-name and long-link blocks are not entries of their own. Their text waits here, in
        // either order, until the next ordinary header takes it.
        if (item.type == k_tar_type_long_name) {
            long_name = text_of(item.data);
            continue;
        }
        if (item.type == k_tar_type_long_link) {
            long_link = text_of(item.data);
            continue;
        }
        // The exchange empties the pending name as it is used, so it applies to one entry and does
        // not leak into the following ones.
        if (long_name) {
            item.name = *std::exchange(long_name, std::nullopt);
        }
        if (long_link) {
            item.link_name = *std::exchange(long_link, std::nullopt);
        }
        out.items.push_back(std::move(item));
    }
}

// The passphrase does double duty: its presence tells the reader that the archive is encrypted. If
// opening fails the result is empty, and the expectation has already marked the test as failed.
Bytes read_tar_stream(const fs::path& archive, Codec codec, const std::optional<std::string>& passphrase) {
    Bytes plain;
    auto reader =
        open_archive_reader(archive, archive.filename().string(), codec, passphrase.has_value(), passphrase);
    EXPECT_TRUE(reader.has_value()) << reader.error();
    if (!reader) {
        return plain;
    }
    auto done = util::read_to_end(**reader, plain, std::size_t{1} << 32);
    EXPECT_TRUE(done.has_value()) << done.error();
    return plain;
}

TarContents read_archive(const fs::path& archive, Codec codec, const std::optional<std::string>& passphrase) {
    TarContents contents = parse_tar(read_tar_stream(archive, codec, passphrase));
    EXPECT_EQ(contents.error, "");
    EXPECT_TRUE(contents.end_marker);
    return contents;
}

// Unlike parse_tar, this takes names, sizes and data from TarReader. Members read before an error
// are still returned.
std::vector<TarItem> read_with_tar_reader(const fs::path& archive, Codec codec,
                                          const std::optional<std::string>& passphrase) {
    std::vector<TarItem> items;
    auto stream =
        open_archive_reader(archive, archive.filename().string(), codec, passphrase.has_value(), passphrase);
    EXPECT_TRUE(stream.has_value()) << stream.error();
    if (!stream) {
        return items;
    }
    TarReader reader(std::move(*stream));
    while (true) {
        auto member = reader.next();
        EXPECT_TRUE(member.has_value()) << member.error();
        // A null member is the regular end of the archive; an error leaves the loop the same way,
        // after being reported above.
        if (!member || *member == nullptr) {
            break;
        }
        const TarMember& m = **member;
        TarItem item{.type = m.type,
                     .name = m.name,
                     .link_name = m.link_name,
                     .mode = m.mode,
                     .size = m.size,
                     .mtime = static_cast<std::uint64_t>(m.mtime),
                     .data = {},
                     .header = {}};
        std::vector<std::uint8_t> buffer(64 * 1024);
        // Reads may return less than the buffer holds, so the data is gathered until a read gives
        // 0 bytes, the end of this member.
        while (true) {
            auto got = reader.read(buffer);
            EXPECT_TRUE(got.has_value()) << got.error();
            if (!got || *got == 0) {
                break;
            }
            item.data.insert(item.data.end(), buffer.begin(),
                             buffer.begin() + static_cast<std::ptrdiff_t>(*got));
        }
        items.push_back(std::move(item));
    }
    // Runs after the last member so that an error in what follows it also fails the test.
    auto rest = reader.read_rest();
    EXPECT_TRUE(rest.has_value()) << rest.error();
    return items;
}

// Replaces a file that exists. The ASSERT returns from this helper only, so the calling test goes
// on after a failure.
void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    ASSERT_TRUE(out.good()) << path;
}

void write_bytes(const fs::path& path, const Bytes& content) {
    write_file(path, std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
}

// Stream-buffer iterators take the bytes raw, without skipping whitespace. A file that cannot be
// opened gives an empty vector.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void set_mtime(const fs::path& path, std::int64_t seconds) {
    ASSERT_EQ(run("touch -h -d @" + std::to_string(seconds) + " " + quoted(path)), 0) << path;
}

// Passes on what std::system returns, which on POSIX is a wait status and not the bare exit code,
// so compare it with 0 only.
int run(const std::string& command) {
    return std::system(command.c_str());
}

std::string run_output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << "cannot start " << command;
        return out;
    }
    std::array<char, 4096> buffer;
    std::size_t got;
    // The pipe is drained before pclose, which waits for the command; closing early could end a
    // command that is still writing.
    while ((got = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        out.append(buffer.data(), got);
    }
    const int status = pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
}

// Inside single quotes the shell treats every character but the quote itself literally. A quote
// therefore closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'.
std::string quoted(const fs::path& path) {
    std::string out = "'";
    for (const char c : path.string()) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += "'";
    return out;
}

// The creation time is fixed, so results do not depend on the clock: the seconds are 13:30 UTC,
// and the offset of 3600 makes that 14:30 local time.
ArchiveRequest make_request(const std::vector<fs::path>& sources, const fs::path& job_folder) {
    ArchiveRequest request;
    request.job = "web";
    for (const fs::path& source : sources) {
        request.sources.push_back(BackupSource{.path = source.string(), .read_path = source});
    }
    request.job_folder = job_folder;
    // 2024-03-05 14:30:00 +01:00
    request.created = util::DateTime{.utc_seconds = 1'709'645'400, .nanoseconds = 0, .utc_offset = 3600};
    request.codec = Codec::zstd;
    return request;
}

Manifest write_archive(const ArchiveRequest& request, const fs::path& output) {
    auto manifest = create_archive(request, output);
    EXPECT_TRUE(manifest.has_value()) << manifest.error();
    // After a failure the test carries on with an empty manifest instead of reading a missing
    // value.
    return manifest.value_or(Manifest{});
}

std::string hex_sha256(std::string_view data) {
    return crypto::hex_lower(crypto::sha256(crypto::as_bytes(data)));
}

}  // namespace vardok::archive::test
