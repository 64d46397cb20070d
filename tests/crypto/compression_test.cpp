/*
 * Tests the zstd and gzip stream encoders and decoders against each other, against damaged input
 * and against the command line programs. compress runs plaintext through an encoder into a byte
 * vector, and decompress pulls such a stream through a decoder and returns the plaintext with the
 * first error met. PieceReader sits between the stream and the decoder and limits how much each
 * read gives. The damage tables combine small functions that alter a copy of a good stream with
 * the exact error text expected.
 */
#include "core/crypto/compression.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>

#include "tests/crypto/support.hpp"

namespace vardok::crypto {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::quoted;
using test::run;
using test::sample_data;
using vardok::test::TempDir;

enum class Kind { zstd, gzip };

// Only the setting that belongs to kind is used: gzip_level is ignored for zstd, and zstd for
// gzip. A piece of 0 sends all of plain in one write, even when plain is empty.
Bytes compress(Kind kind, const Bytes& plain, const ZstdSettings& zstd = {}, int gzip_level = 6,
               std::size_t piece = 0) {
    Bytes out;
    auto sink = std::make_unique<util::VectorWriter>(out);
    auto encoder = kind == Kind::zstd ? zstd_encoder_new(std::move(sink), zstd)
                                      : gzip_encoder_new(std::move(sink), gzip_level);
    // The checks here are EXPECT and not ASSERT because GoogleTest's fatal assertions work only in
    // functions that return void.
    EXPECT_TRUE(encoder.has_value());
    if (piece == 0) {
        EXPECT_TRUE((*encoder)->write(plain).has_value());
    } else {
        // The last piece is whatever remains: 200,000 bytes in pieces of 513 make 389 full writes
        // and one of 443 bytes.
        for (std::size_t pos = 0; pos < plain.size(); pos += piece) {
            EXPECT_TRUE(
                (*encoder)->write(std::span(plain).subspan(pos, std::min(piece, plain.size() - pos))));
        }
    }
    // The stream is complete only after finish, which writes the closing checksum or trailer, so
    // out must not be used earlier.
    EXPECT_TRUE((*encoder)->finish().has_value());
    return out;
}

// plain keeps what was decoded before an error, so a failed run can hold both a text and some
// bytes.
struct Decoded {
    Bytes plain;
    std::string error;
};

// Hands out at most `piece` bytes per read, as a decrypting reader or a pipe may.
class PieceReader final : public util::Reader {
  public:
    PieceReader(const Bytes& data, std::size_t piece) : m_inner(data), m_piece(piece) {}
    Result<std::size_t> read(std::span<std::uint8_t> out) override {
        // Taking the smaller of the two sizes keeps first() within the caller's span when that
        // span is shorter than the piece.
        return m_inner.read(out.first(std::min(out.size(), m_piece)));
    }

  private:
    util::SpanReader m_inner;
    std::size_t m_piece;
};

// Decodes `stream`, reading it from a source that gives at most `source_piece` bytes at a time.
Decoded decompress(Kind kind, const Bytes& stream, std::size_t read_size = 65536,
                   std::size_t source_piece = SIZE_MAX) {
    auto source = std::make_unique<PieceReader>(stream, source_piece);
    auto decoder =
        kind == Kind::zstd ? zstd_decoder_new(std::move(source)) : gzip_decoder_new(std::move(source));
    Decoded r;
    // Errors from creating the decoder and from reading end up in the same field, so a test does
    // not depend on which of the two steps notices the damage.
    if (!decoder) {
        r.error = decoder.error();
        return r;
    }
    Bytes buffer(read_size);
    while (true) {
        auto got = (*decoder)->read(buffer);
        if (!got) {
            r.error = got.error();
            return r;
        }
        // Zero bytes means the end of the whole stream. A decoder that returned zero between two
        // frames would silently lose the second one.
        if (*got == 0) {
            return r;
        }
        // A read may fill only part of the buffer; the bytes after *got are left over from earlier
        // reads.
        r.plain.insert(r.plain.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(*got));
    }
}

// The zstd level is kept within 1 to 19 and the gzip level within 0 to 9; a level that is not set
// becomes 3 for zstd and 6 for gzip. So 25 turns into 19, while gzip's 0 stays a valid level and
// -1 is raised to it.
TEST(Compression, LevelsAndWorkers) {
    EXPECT_EQ(clamp_zstd_level(25), 19);
    EXPECT_EQ(clamp_zstd_level(0), 1);
    EXPECT_EQ(clamp_zstd_level(-5), 1);
    EXPECT_EQ(clamp_zstd_level(std::nullopt), 3);
    EXPECT_EQ(clamp_zstd_level(7), 7);
    EXPECT_EQ(clamp_gzip_level(12), 9);
    EXPECT_EQ(clamp_gzip_level(-1), 0);
    EXPECT_EQ(clamp_gzip_level(std::nullopt), 6);
    // Inputs of 0 and 1 both give no workers, so the smallest count other than zero is 2; an input
    // of 16 gives 8.
    EXPECT_EQ(zstd_worker_count(0), 0);
    EXPECT_EQ(zstd_worker_count(1), 0);
    EXPECT_EQ(zstd_worker_count(2), 2);
    EXPECT_EQ(zstd_worker_count(16), 8);
}

TEST(Compression, ZstdFrameHeaderCarriesChecksumAndNoContentSize) {
    struct Case {
        const char* name;
        ZstdSettings settings;
        std::size_t size;
        // A value of -1 leaves the window unchecked.
        int window_log;
    };
    const std::vector<Case> cases = {
        {"level 3, small", {3, 0, false}, 1000, -1},
        {"empty stream", {3, 0, false}, 0, -1},
        {"long distance sets window log 27", {3, 0, true}, 100'000, 27},
        {"workers", {3, 4, true}, 3'000'000, 27},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes plain = sample_data(c.size);
        const Bytes frame = compress(Kind::zstd, plain, c.settings);
        // The fields looked at below are the 4-byte magic, the descriptor and, at index 5, the
        // window byte.
        ASSERT_GE(frame.size(), 6u);
        EXPECT_EQ(frame[0], 0x28);
        EXPECT_EQ(frame[1], 0xB5);
        EXPECT_EQ(frame[2], 0x2F);
        EXPECT_EQ(frame[3], 0xFD);
        const std::uint8_t descriptor = frame[4];
        EXPECT_EQ(descriptor & 0xC0, 0) << "content size field present";
        // This bit also decides what follows: in a single segment frame the window byte is left
        // out, and frame[5] would then mean something else in the window check below.
        EXPECT_EQ(descriptor & 0x20, 0) << "single segment (implies a content size)";
        EXPECT_EQ(descriptor & 0x04, 0x04) << "no content checksum";
        if (c.window_log > 0) {
            const std::uint8_t window = frame[5];
            // The upper five bits hold the exponent above 10. A window log of 27 therefore needs
            // 17 there, for example the byte 0x88. The lower three bits, which add fractions of
            // that size, are not checked.
            EXPECT_EQ(10 + (window >> 3), c.window_log);
        }
        const Decoded back = decompress(Kind::zstd, frame);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.plain, plain);
    }
}

TEST(Compression, GzipIsOneMemberWithTheDefaultHeader) {
    // Level 0 stores the data without compressing it, and the result still has to be a well formed
    // member.
    for (const int level : {0, 1, 6, 9}) {
        const Bytes plain = sample_data(300'000, static_cast<std::uint32_t>(level));
        const Bytes member = compress(Kind::gzip, plain, {}, level);
        // A gzip member has a header of at least 10 bytes and a trailer of 8, so anything under 18
        // bytes is incomplete.
        ASSERT_GE(member.size(), 18u);
        EXPECT_EQ(member[0], 0x1F);
        EXPECT_EQ(member[1], 0x8B);
        EXPECT_EQ(member[2], 8);  // deflate
        const Decoded back = decompress(Kind::gzip, member);
        EXPECT_EQ(back.error, "") << level;
        EXPECT_EQ(back.plain, plain) << level;
    }
}

TEST(Compression, SmallWritesAndSmallReads) {
    const Bytes plain = sample_data(200'000);
    for (const Kind kind : {Kind::zstd, Kind::gzip}) {
        SCOPED_TRACE(kind == Kind::zstd ? "zstd" : "gzip");
        const Bytes stream = compress(kind, plain, {3, 0, false}, 6, 513);
        // The second call uses the default settings and one single write. The comparison therefore
        // also relies on a default ZstdSettings giving the same stream as {3, 0, false}; changing
        // that default would make it fail although the write pattern is harmless.
        EXPECT_EQ(stream, compress(kind, plain)) << "write pattern changed the stream";
        // A read size of 1 makes the decoder hand over its output byte by byte, so it must keep
        // decoded data between calls.
        const Decoded back = decompress(kind, stream, 1);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.plain, plain);
    }
}

TEST(Compression, ConcatenatedFramesAndMembersReadInOrder) {
    const Bytes a = sample_data(5000, 1);
    const Bytes b = sample_data(7000, 2);
    Bytes both = a;
    both.insert(both.end(), b.begin(), b.end());
    for (const Kind kind : {Kind::zstd, Kind::gzip}) {
        Bytes stream = compress(kind, a);
        const Bytes second = compress(kind, b);
        stream.insert(stream.end(), second.begin(), second.end());
        // The decoder has to go on after the first end mark: stopping there would return 5,000
        // bytes instead of 12,000.
        const Decoded back = decompress(kind, stream);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.plain, both);
    }
}

// One row of a damage table: apply changes a copy of the good stream in place, and error is the
// complete text expected from decoding it.
struct Damage {
    const char* name;
    std::function<void(Bytes&)> apply;
    std::string error;
};

// Each damaged stream is decoded twice, and both runs must give the same text. In the second run
// the source gives three bytes at a time, so a 4-byte zstd magic at the start arrives as three
// bytes and one.
void run_table(Kind kind, const Bytes& original, const std::vector<Damage>& cases) {
    for (const auto& d : cases) {
        SCOPED_TRACE(d.name);
        // A fresh copy for each row keeps one row's damage out of the next.
        Bytes s = original;
        d.apply(s);
        EXPECT_EQ(decompress(kind, s).error, d.error);
        // Frame starts and magic numbers that straddle the source's reads.
        EXPECT_EQ(decompress(kind, s, 65536, 3).error, d.error);
    }
}

// The function at receives the current size and returns the new one, so a row can cut at a fixed
// place or relative to the end. A result above the current size would lengthen the stream with
// zeros.
std::function<void(Bytes&)> cut(std::function<std::size_t(std::size_t)> at) {
    // at is captured by value because the returned function is called after cut has returned.
    return [at](Bytes& s) { s.resize(at(s.size())); };
}
std::function<void(Bytes&)> flip_from_end(std::size_t back) {
    // back counts from 1, which is the last byte; 0 makes at() throw. XOR with a value other than
    // zero changes the byte whatever it was.
    return [back](Bytes& s) { s.at(s.size() - back) ^= 0x55; };
}
// Suited to text only: a string literal passed here ends at its first zero byte. Tails that
// contain zeros, such as k_legacy_cut, go through append_bytes.
std::function<void(Bytes&)> append(std::string text) {
    return [text](Bytes& s) { s.insert(s.end(), text.begin(), text.end()); };
}
std::function<void(Bytes&)> replace_with(Bytes other) {
    return [other](Bytes& s) { s = other; };
}
std::function<void(Bytes&)> append_bytes(Bytes tail) {
    return [tail](Bytes& s) { s.insert(s.end(), tail.begin(), tail.end()); };
}

// A frame of zstd's legacy format (magic 27 b5 2f fd) cut short after its header.
const Bytes k_legacy_cut = {0x27, 0xb5, 0x2f, 0xfd, 0x60, 0x52, 0x67, 0x00, 0x00, 0x00};

TEST(Compression, ZstdDamageTable) {
    const std::string cut_short = "unexpected end of zstd data";
    // The checksum is the last four bytes, so cutting at n - 4 keeps every block and must still
    // count as a cut. After a complete frame, the next four bytes are taken for a magic number:
    // "garb" matches none and is an unknown frame, whereas 28 b5 is how a real magic begins, so
    // that stream is merely incomplete.
    run_table(Kind::zstd, compress(Kind::zstd, sample_data(400'000)),
              {
                  {"empty stream", cut([](std::size_t) { return 0; }), cut_short},
                  {"inside the magic", cut([](std::size_t) { return 3; }), cut_short},
                  {"inside the header", cut([](std::size_t) { return 5; }), cut_short},
                  {"in the middle", cut([](std::size_t n) { return n / 2; }), cut_short},
                  {"without the checksum", cut([](std::size_t n) { return n - 4; }), cut_short},
                  {"one byte short", cut([](std::size_t n) { return n - 1; }), cut_short},
                  {"checksum altered", flip_from_end(1), "Restored data doesn't match checksum"},
                  {"garbage after the frame", append("garbage!"), "Unknown frame descriptor"},
                  {"cut inside the next frame's magic", append("\x28\xb5"), cut_short},
                  // zstd's legacy format, which libzstd still decodes, takes a frame cut after its
                  // header for a complete one; nothing writes it, so no frame of it is read.
                  {"a legacy frame cut short", replace_with(k_legacy_cut), "Unknown frame descriptor"},
                  {"a legacy frame cut short after the frame", append_bytes(k_legacy_cut),
                   "Unknown frame descriptor"},
              });
}

TEST(Compression, ZstdSkippableFramesArePassedOver) {
    // Four bytes of magic, then the payload length 3 in little-endian order, then the three
    // payload bytes, which must not show up in the output.
    const Bytes skippable = {0x5e, 0x2a, 0x4d, 0x18, 3, 0, 0, 0, 'a', 'b', 'c'};
    const Bytes plain = sample_data(5000, 3);
    Bytes stream = skippable;
    const Bytes frame = compress(Kind::zstd, plain);
    stream.insert(stream.end(), frame.begin(), frame.end());
    stream.insert(stream.end(), skippable.begin(), skippable.end());
    // The same number limits both the source's reads and the decoder's output, so with 1 even the
    // skippable header arrives in single bytes.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{65536}}) {
        const Decoded back = decompress(Kind::zstd, stream, piece, piece);
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.plain, plain);
    }
    // A stream of only skippable frames is valid and decodes to nothing, unlike a stream of zero
    // bytes, which the damage table expects to fail. With its last byte gone, the frame announces
    // three bytes but has two, and that is a cut.
    EXPECT_EQ(decompress(Kind::zstd, skippable).error, "");
    EXPECT_EQ(decompress(Kind::zstd, Bytes(skippable.begin(), skippable.end() - 1)).error,
              "unexpected end of zstd data");
}

TEST(Compression, GzipDamageTable) {
    const std::string cut_short = "unexpected end of gzip data";
    // The 8-byte trailer holds the CRC and then the length, both little-endian. Flipping the
    // eighth byte from the end hits the CRC; flipping the last hits the top byte of the length,
    // which changes from 0x00 to 0x55 for 400,000 bytes. Bytes after the trailer are read as the
    // header of another member, hence the header error for the appended text.
    run_table(Kind::gzip, compress(Kind::gzip, sample_data(400'000)),
              {
                  {"empty stream", cut([](std::size_t) { return 0; }), cut_short},
                  {"inside the header", cut([](std::size_t) { return 5; }), cut_short},
                  {"in the middle", cut([](std::size_t n) { return n / 2; }), cut_short},
                  {"without the trailer", cut([](std::size_t n) { return n - 8; }), cut_short},
                  {"one byte short", cut([](std::size_t n) { return n - 1; }), cut_short},
                  {"crc altered", flip_from_end(8), "incorrect data check"},
                  {"length altered", flip_from_end(1), "incorrect length check"},
                  {"garbage after the member", append("garbage!"), "incorrect header check"},
              });
}

// --- the real programs as the other side ------------------------------------------------------

TEST(Compression, OurStreamsDecompressWithThePrograms) {
    TempDir dir;
    const Bytes plain = sample_data(3'000'000);
    test::write_file(dir.path() / "plain", plain);
    // Each row fills in both settings, but compress looks only at the one for its kind; the 0 in
    // the zstd rows has no effect.
    struct Case {
        const char* name;
        Kind kind;
        ZstdSettings zstd;
        int gzip_level;
        const char* command;
    };
    const std::vector<Case> cases = {
        {"zstd level 3", Kind::zstd, {3, 0, false}, 0, "zstd -q -d -c"},
        {"zstd level 19, workers, long distance", Kind::zstd, {19, 4, true}, 0, "zstd -q -d -c --long=27"},
        {"gzip level 6", Kind::gzip, {}, 6, "gzip -d -c"},
        {"gzip level 0", Kind::gzip, {}, 0, "gzip -d -c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All rows share these two paths, so test::write_file and the shell's redirection have to
        // replace what the previous row left.
        const auto packed = dir.path() / "packed";
        const auto unpacked = dir.path() / "unpacked";
        test::write_file(packed, compress(c.kind, plain, c.zstd, c.gzip_level));
        ASSERT_EQ(run(std::string(c.command) + " " + quoted(packed) + " > " + quoted(unpacked)), 0);
        EXPECT_EQ(test::read_file(unpacked), plain);
        // The programs' own integrity check agrees.
        const char* check = c.kind == Kind::zstd ? "zstd -q -t --long=27 " : "gzip -t ";
        EXPECT_EQ(run(check + quoted(packed)), 0);
    }
}

TEST(Compression, EmptyStreamsDecompressWithThePrograms) {
    TempDir dir;
    for (const Kind kind : {Kind::zstd, Kind::gzip}) {
        const auto packed = dir.path() / "packed";
        const auto unpacked = dir.path() / "unpacked";
        // Even for no input the encoder must produce a complete frame or member, since the
        // programs are expected to accept the file and exit with 0.
        test::write_file(packed, compress(kind, {}));
        const std::string command = kind == Kind::zstd ? "zstd -q -d -c " : "gzip -d -c ";
        ASSERT_EQ(run(command + quoted(packed) + " > " + quoted(unpacked)), 0);
        EXPECT_TRUE(test::read_file(unpacked).empty());
    }
}

TEST(Compression, TheProgramsStreamsDecompressWithOurs) {
    TempDir dir;
    const Bytes plain = sample_data(2'000'000, 9);
    const auto input = dir.path() / "plain";
    test::write_file(input, plain);
    struct Case {
        const char* name;
        Kind kind;
        std::string command;
    };
    const std::vector<Case> cases = {
        {"zstd -3", Kind::zstd, "zstd -q -3 -c"},
        {"zstd -19 with threads", Kind::zstd, "zstd -q -19 -T4 -c"},
        // Read from a pipe, so the frame keeps its 2^28 window: beyond the decoder's default limit.
        {"zstd with a 2^28 window", Kind::zstd, "cat " + quoted(input) + " | zstd -q --long=28 -c"},
        {"gzip -6", Kind::gzip, "gzip -c"},
        {"gzip -9 with a name in the header", Kind::gzip, "gzip -9 -N -c"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto packed = dir.path() / "packed";
        // A command that starts with cat already names the input and feeds it through the pipe.
        // Adding the path again would make zstd read the file directly, and the frame would lose
        // the window size this row is for.
        const bool piped = c.command.starts_with("cat ");
        ASSERT_EQ(run(c.command + (piped ? "" : " " + quoted(input)) + " > " + quoted(packed)), 0);
        // One decoder setup has to cope with all rows, including a window of 268,435,456 bytes and
        // a gzip header with the optional file name field.
        const Decoded back = decompress(c.kind, test::read_file(packed));
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.plain, plain);
    }
}

}  // namespace
}  // namespace vardok::crypto
