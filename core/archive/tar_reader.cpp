/*
 * Takes a tar stream apart: next() skips what is left of the previous entry, gathers the
 * long-name, long-link and pax headers in front of a member and returns that member, and read()
 * then hands out its data. Headers pass through one buffer, where the bytes from m_pos to m_end
 * are fetched but not yet used. m_remaining and m_padding tell how far the current entry still
 * reaches, so a caller may read all, some or none of its data. The returned pointer refers to
 * m_entry, which a later next() overwrites.
 */
#include "core/archive/tar_reader.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>

namespace vardok::archive {

namespace {

// Read-ahead of the entry stream. Headers and small files are served from it; data reads of at
// least half its size go straight from the stream into the caller's buffer.
constexpr std::size_t k_buffer_size = std::size_t{256} << 10;

constexpr std::string_view k_unexpected_end = "unexpected end of archive";

// Field names for the error texts.
struct Field {
    TarField at;
    const char* name;
};

constexpr Field k_mode{k_tar_mode, "mode"};
constexpr Field k_size{k_tar_size, "size"};
constexpr Field k_mtime{k_tar_mtime, "mtime"};
constexpr Field k_chksum{k_tar_chksum, "chksum"};

// Covers the full width with any zero bytes in it, which the comparison with the ustar magic
// needs.
std::string_view field_bytes(const std::uint8_t* header, TarField field) {
    return {reinterpret_cast<const char*>(header) + field.offset, field.size};
}

// A name field: its bytes up to the first NUL.
std::string_view field_text(const std::uint8_t* header, TarField field) {
    const std::string_view bytes = field_bytes(header, field);
    // Without a NUL, find returns npos and the whole width is the text, as for a name of exactly
    // 100 bytes.
    return bytes.substr(0, bytes.find('\0'));
}

std::string invalid_number(const Field& field) {
    return std::string("invalid number in the header field ") + field.name;
}

// An octal or base-256 number field.
Result<std::int64_t> parse_number(const std::uint8_t* header, const Field& named) {
    const TarField field = named.at;
    const std::uint8_t* p = header + field.offset;
    if (p[0] & 0x80) {
        // Base-256, two's complement: after the marker bit, bit 6 of the first byte is the sign.
        const bool negative = (p[0] & 0x40) != 0;
        // A negative number starts with ones above the six value bits, so the shifts below carry
        // the sign along: a field of 0xFF bytes reads as -1. parse_tar_number, by contrast,
        // refuses negative values.
        std::uint64_t value = (negative ? ~std::uint64_t{0x3F} : 0) | (p[0] & 0x3F);
        for (std::size_t i = 1; i < field.size; ++i) {
            // The byte about to be shifted out may hold only copies of the sign; anything else
            // would be lost.
            if ((value >> 56) != (negative ? 0xFFu : 0u)) {
                return fail(invalid_number(named));
            }
            value = (value << 8) | p[i];
        }
        const auto signed_value = static_cast<std::int64_t>(value);
        // The loop does not see a value bit landing in the sign bit. 2^63 passes it, turns
        // negative in the conversion and is refused here.
        if ((signed_value < 0) != negative) {
            return fail(invalid_number(named));
        }
        return signed_value;
    }
    std::size_t i = 0;
    while (i < field.size && p[i] == ' ') {
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < field.size && p[i] >= '0' && p[i] <= '7'; ++i) {
        value = (value << 3) | static_cast<std::uint64_t>(p[i] - '0');
    }
    // The digit loop also stops at an "8" or a letter, so whatever follows the digits must be
    // spaces or zero bytes.
    for (; i < field.size; ++i) {
        if (p[i] != ' ' && p[i] != '\0') {
            return fail(invalid_number(named));
        }
    }
    // At most 12 octal digits: no overflow possible.
    return static_cast<std::int64_t>(value);
}

// Accepts both sums because some old tar programs added the bytes as signed char. The two differ
// by 256 for each byte from 0x80 on: 0xC3 counts as 195 or as -61. For a pure ASCII header they
// are equal.
bool checksum_matches(const std::uint8_t* header, std::int64_t stored) {
    std::uint64_t unsigned_sum = 0;
    std::int64_t signed_sum = 0;
    for (std::size_t i = 0; i < k_tar_block_size; ++i) {
        const bool in_field = i >= k_tar_chksum.offset && i < k_tar_chksum.offset + k_tar_chksum.size;
        const std::uint8_t byte = in_field ? std::uint8_t{' '} : header[i];
        unsigned_sum += byte;
        signed_sum += static_cast<std::int8_t>(byte);
    }
    return static_cast<std::int64_t>(unsigned_sum) == stored || signed_sum == stored;
}

bool all_zero(const std::uint8_t* block) {
    return std::all_of(block, block + k_tar_block_size, [](std::uint8_t b) { return b == 0; });
}

// The errors carry no text because the callers only test for failure and report their own message.
Result<std::uint64_t> parse_decimal(std::string_view text) {
    if (text.empty()) {
        return fail("");
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return fail("");
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, so the value cannot wrap: 18446744073709551615 is accepted,
        // and the same number ending in 6 is refused.
        if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
            return fail("");
        }
        value = value * 10 + digit;
    }
    return value;
}

// A pax text value, up to its first NUL; none when empty.
std::optional<std::string> pax_text(std::string_view value) {
    // Only a value without any bytes gives none; one that begins with a NUL gives an empty string.
    if (value.empty()) {
        return std::nullopt;
    }
    return std::string(value.substr(0, value.find('\0')));
}

// pax time: [-]digits[.digits]; the fraction is dropped and times before 1970 become 0.
Result<std::int64_t> parse_pax_time(std::string_view text) {
    // "-12.5" loses its sign, has its fraction checked and ends as 0. "12." is accepted as 12,
    // while ".5" fails because no digits are left for the seconds.
    bool negative = false;
    if (!text.empty() && text.front() == '-') {
        negative = true;
        text.remove_prefix(1);
    }
    const std::size_t dot = text.find('.');
    if (dot != std::string_view::npos) {
        const std::string_view fraction = text.substr(dot + 1);
        if (!std::all_of(fraction.begin(), fraction.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return fail("");
        }
        text = text.substr(0, dot);
    }
    auto seconds = parse_decimal(text);
    // A larger value would turn negative in the conversion to a signed number.
    if (!seconds || *seconds > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return fail("");
    }
    return negative ? 0 : static_cast<std::int64_t>(*seconds);
}

}  // namespace

TarReader::TarReader(std::unique_ptr<util::Reader> stream)
    : m_stream(std::move(stream)), m_buffer(k_buffer_size) {}

// Makes at least `count` bytes available in one piece from m_pos and returns how many there are;
// fewer than `count` means that the stream has ended. `count` must not exceed the buffer's size,
// or the read would get an empty span and its 0 would pass for the end. Buffered bytes may move,
// so pointers into the buffer do not survive a call.
Result<std::size_t> TarReader::fill(std::size_t count) {
    if (m_end - m_pos >= count) {
        return m_end - m_pos;
    }
    if (m_pos == m_end) {
        m_pos = m_end = 0;
    } else if (m_buffer.size() - m_pos < count) {
        // The unused bytes slide to the front when the space behind m_pos is too short, such as
        // 100 bytes left at the very end with a 512-byte header wanted. Source and target may
        // overlap, hence memmove.
        std::memmove(m_buffer.data(), m_buffer.data() + m_pos, m_end - m_pos);
        m_end -= m_pos;
        m_pos = 0;
    }
    // One read may deliver less than asked for, so it repeats. It offers all the free space, not
    // just what is missing, which gives the read-ahead.
    while (m_end - m_pos < count && !m_stream_ended) {
        auto got = m_stream->read(std::span(m_buffer).subspan(m_end));
        if (!got) {
            return fail(std::move(got).error());
        }
        if (*got == 0) {
            m_stream_ended = true;
        }
        m_end += *got;
    }
    return m_end - m_pos;
}

// Works in rounds because `count` may be far larger than the buffer: each round drops what is
// buffered, then fetches more.
Status TarReader::skip(std::uint64_t count) {
    while (count > 0) {
        if (m_pos == m_end) {
            if (m_stream_ended) {
                return fail(std::string(k_unexpected_end));
            }
            VARDOK_TRY(fill(1));
            if (m_pos == m_end) {
                return fail(std::string(k_unexpected_end));
            }
        }
        // The minimum is taken in 64 bits, so a huge count is cut to the buffered amount before it
        // is narrowed.
        const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(count, m_end - m_pos));
        m_pos += take;
        count -= take;
    }
    return ok();
}

// Moves from anywhere in an entry to the next header. After 300 bytes of a 1,000-byte file have
// been read, it skips the other 700 and then 24 bytes of padding.
Status TarReader::finish_entry() {
    if (!m_in_entry) {
        return ok();
    }
    VARDOK_TRY(skip(m_remaining));
    m_remaining = 0;
    VARDOK_TRY(skip(m_padding));
    m_padding = 0;
    m_in_entry = false;
    return ok();
}

Result<std::string> TarReader::read_meta(std::uint64_t size, const char* what) {
    // The size comes from the header, so it is limited before the string is allocated with it.
    if (size > k_tar_max_meta_size) {
        return fail(std::string("the ") + what + " entry is too large");
    }
    std::string data;
    data.resize(static_cast<std::size_t>(size));
    std::size_t done = 0;
    while (done < data.size()) {
        std::size_t available = 0;
        // The request is capped at the buffer's size because fill() cannot provide more at once.
        // It may still return more than is needed, so `take` stops at the end of this entry's
        // data.
        VARDOK_TRY_ASSIGN(available, fill(std::min(data.size() - done, m_buffer.size())));
        if (available == 0) {
            return fail(std::string(k_unexpected_end));
        }
        const std::size_t take = std::min(available, data.size() - done);
        std::memcpy(data.data() + done, m_buffer.data() + m_pos, take);
        m_pos += take;
        done += take;
    }
    // Leaves m_pos on the next header. This data never enters m_remaining or m_padding, so
    // finish_entry() has nothing to do for it.
    VARDOK_TRY(skip(tar_padding(size)));
    return data;
}

// A record is "<length> <key>=<value>" and a newline, and the length counts the whole record
// including its own digits. In "17 path=web/a.js" plus newline the digits take 2 bytes, so the
// pair starts at offset 3 and is 17 - 2 - 2 = 13 bytes long.
Status TarReader::parse_pax(std::string_view data, PaxValues& into) {
    const std::string invalid = "invalid pax extended header";
    std::size_t pos = 0;
    while (pos < data.size()) {
        if (data[pos] == '\0') {
            break;  // zero filling after the last record
        }
        std::size_t digits_end = pos;
        while (digits_end < data.size() && data[digits_end] >= '0' && data[digits_end] <= '9') {
            ++digits_end;
        }
        if (digits_end == pos || digits_end >= data.size() || data[digits_end] != ' ') {
            return fail(invalid);
        }
        const auto length = parse_decimal(data.substr(pos, digits_end - pos));
        // The shortest length covers the digits, a space, one byte and the newline, which keeps
        // the pair's length below from wrapping. The upper bound is compared with what is left
        // rather than added to pos, so a huge length cannot overflow.
        if (!length || *length < digits_end - pos + 3 || *length > data.size() - pos) {
            return fail(invalid);
        }
        const std::string_view record = data.substr(pos, static_cast<std::size_t>(*length));
        if (record.back() != '\n') {
            return fail(invalid);
        }
        const std::string_view pair =
            record.substr(digits_end - pos + 1, record.size() - (digits_end - pos) - 2);
        // The first "=" separates key and value, so a value may contain more of them.
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos || eq == 0) {
            return fail(invalid);
        }
        const std::string_view key = pair.substr(0, eq);
        const std::string_view value = pair.substr(eq + 1);
        // An empty value takes back what was said before it (see the header).
        if (key == "path") {
            into.path = {true, pax_text(value)};
        } else if (key == "linkpath") {
            into.link_path = {true, pax_text(value)};
        } else if (key == "size") {
            // The flag is set even for an empty value, which keeps a record that was given but
            // empty apart from one that was not given.
            into.size = {true, std::nullopt};
            if (!value.empty()) {
                auto size = parse_decimal(value);
                if (!size) {
                    return fail(invalid);
                }
                into.size.value = *size;
            }
        } else if (key == "mtime") {
            into.mtime = {true, std::nullopt};
            if (!value.empty()) {
                auto mtime = parse_pax_time(value);
                if (!mtime) {
                    return fail(invalid);
                }
                into.mtime.value = *mtime;
            }
        }
        // Records with other keys are passed over without an error, and a repeated key replaces
        // the earlier value.
        pos += record.size();
    }
    return ok();
}

Result<const TarMember*> TarReader::next() {
    if (m_done) {
        return nullptr;
    }
    // Without this the unread data of the previous member would be parsed as a header.
    VARDOK_TRY(finish_entry());

    // These values outlive the rounds of the loop but belong to one member only, while m_global
    // stays in force for the members that follow.
    PaxValues local;
    std::optional<std::string> long_name;
    std::optional<std::string> long_link;
    bool pending_meta = false;
    while (true) {
        std::size_t available = 0;
        VARDOK_TRY_ASSIGN(available, fill(k_tar_block_size));
        // A stream that stops exactly between entries counts as a normal end even without zero
        // blocks, but not after a header that announced a member.
        if (available == 0 && !pending_meta) {
            m_done = true;
            return nullptr;
        }
        if (available < k_tar_block_size) {
            return fail(std::string(k_unexpected_end));
        }
        // Points into the buffer, so it is valid only until the next fill(). The branch for extra
        // headers has already copied type and size when read_meta() refills the buffer.
        const std::uint8_t* header = m_buffer.data() + m_pos;
        if (all_zero(header)) {
            if (pending_meta) {
                return fail(std::string(k_unexpected_end));
            }
            // The first zero block ends the archive; the second is neither required nor read here,
            // and read_rest() can consume what follows.
            m_pos += k_tar_block_size;
            m_done = true;
            return nullptr;
        }
        std::int64_t checksum = 0;
        // Checked before any other field is used, so a block that is not a header ends in this
        // error and not in a misleading one about its size.
        VARDOK_TRY_ASSIGN(checksum, parse_number(header, k_chksum));
        if (!checksum_matches(header, checksum)) {
            return fail("invalid header checksum");
        }
        std::int64_t size = 0;
        VARDOK_TRY_ASSIGN(size, parse_number(header, k_size));
        // The base-256 form can express negative numbers, which a size cannot be.
        if (size < 0) {
            return fail(invalid_number(k_size));
        }
        const char type = static_cast<char>(header[k_tar_typeflag.offset]);

        if (type == k_tar_type_long_name || type == k_tar_type_long_link || type == k_tar_type_pax ||
            type == k_tar_type_pax_global) {
            m_pos += k_tar_block_size;
            // A global pax header needs no member after it, so an archive may end there. The other
            // three describe the next member and make an end of archive an error.
            pending_meta = type != 'g' || pending_meta;
            const char* what = type == 'L' ? "long name" : type == 'K' ? "long link" : "pax header";
            std::string data;
            VARDOK_TRY_ASSIGN(data, read_meta(static_cast<std::uint64_t>(size), what));
            if (type == 'L') {
                // Cuts the zero byte that closes the name; data without one is taken whole.
                long_name = data.substr(0, data.find('\0'));
            } else if (type == 'K') {
                long_link = data.substr(0, data.find('\0'));
            } else {
                VARDOK_TRY(parse_pax(data, type == 'x' ? local : m_global));
            }
            continue;
        }

        // Read only for real members, so bad numbers in these fields of a long-name or pax header
        // do no harm.
        std::int64_t mode = 0;
        VARDOK_TRY_ASSIGN(mode, parse_number(header, k_mode));
        std::int64_t mtime = 0;
        VARDOK_TRY_ASSIGN(mtime, parse_number(header, k_mtime));

        TarMember& e = m_entry;
        e.type = type;
        // Keeps the permission, set-id and sticky bits and drops any file type bits above them.
        e.mode = static_cast<std::uint32_t>(mode & 07777);
        // A pax path wins over a long-name entry, and that over the header's own field. The link
        // target follows the same order.
        if (const auto& path = local.path.over(m_global.path)) {
            e.name = *path;
        } else if (long_name) {
            e.name = std::move(*long_name);
        } else {
            e.name.clear();
            // Only the POSIX form keeps a name prefix here; GNU headers use these bytes otherwise.
            // Prefix "usr/share" and name "doc/a" give "usr/share/doc/a".
            if (field_bytes(header, k_tar_magic) == k_tar_ustar_magic) {
                const std::string_view prefix = field_text(header, k_tar_prefix);
                if (!prefix.empty()) {
                    e.name.append(prefix);
                    e.name.push_back('/');
                }
            }
            e.name.append(field_text(header, k_tar_name));
        }
        if (const auto& link_path = local.link_path.over(m_global.link_path)) {
            e.link_name = *link_path;
        } else if (long_link) {
            e.link_name = std::move(*long_link);
        } else {
            e.link_name.assign(field_text(header, k_tar_linkname));
        }
        const auto& pax_size = local.size.over(m_global.size);
        const auto& pax_mtime = local.mtime.over(m_global.mtime);
        // The size chosen here also decides where the next header is looked for, as m_remaining
        // and m_padding derive from it.
        e.size = pax_size ? *pax_size : static_cast<std::uint64_t>(size);
        e.mtime = pax_mtime ? *pax_mtime : std::max<std::int64_t>(mtime, 0);

        // The header is given up only now that all its fields have been copied out.
        m_pos += k_tar_block_size;
        m_in_entry = true;
        m_remaining = e.size;
        m_padding = tar_padding(e.size);
        return &m_entry;
    }
}

// May return fewer bytes than asked for, so callers repeat until it returns 0. With a non-empty
// `out`, 0 means that the member's data is complete.
Result<std::size_t> TarReader::read(std::span<std::uint8_t> out) {
    if (m_remaining == 0 || out.empty()) {
        return 0;
    }
    // Limited to the member's own data, so padding and the next header never reach the caller.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), m_remaining));
    std::size_t got = 0;
    // Buffered bytes come before anything still in the stream, so they must be used up first to
    // keep the order.
    if (m_pos < m_end) {
        got = std::min(want, m_end - m_pos);
        std::memcpy(out.data(), m_buffer.data() + m_pos, got);
        m_pos += got;
    } else if (!m_stream_ended && want >= m_buffer.size() / 2) {
        // With the buffer empty and at least 128 KiB wanted, the data skips the buffer and saves a
        // copy.
        VARDOK_TRY_ASSIGN(got, m_stream->read(out.first(want)));
        if (got == 0) {
            m_stream_ended = true;
        }
    } else {
        std::size_t available = 0;
        // A small read refills the buffer with as much as one read gives, so the following ones
        // are served from memory.
        VARDOK_TRY_ASSIGN(available, fill(1));
        got = std::min(want, available);
        std::memcpy(out.data(), m_buffer.data() + m_pos, got);
        m_pos += got;
    }
    // Data is still owed at this point, so getting nothing means that the stream ended inside the
    // member.
    if (got == 0) {
        return fail(std::string(k_unexpected_end));
    }
    m_remaining -= got;
    return got;
}

// Discards everything up to the stream's end without parsing it, so an error the stream raises
// behind the end marker, where next() has stopped, is still returned. Buffered data of the current
// member is lost too.
Status TarReader::read_rest() {
    m_pos = m_end = 0;
    while (!m_stream_ended) {
        std::size_t got = 0;
        VARDOK_TRY_ASSIGN(got, m_stream->read(std::span(m_buffer).first(8192)));
        m_stream_ended = got == 0;
    }
    return ok();
}

}  // namespace vardok::archive
