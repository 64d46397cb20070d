/*
 * Opens or creates a deduplicating repository, derives its keys and reads chunks back by id.
 * open_repo loads or writes repo.json, checks that the passphrase fits and fills a Repo, from
 * which chunk_settings, chunk_id and read_chunk then take the codec, cipher key and id key. The
 * passphrase and salt give one master key; the subkeys and the stored check text are HMACs of it,
 * and the master is wiped as soon as they exist. A chunk's id gives both its path and a test of
 * its content, so read_chunk can verify what it decoded.
 */
#include "core/repo/repo.hpp"

#include "core/util/ascii.hpp"

#include <system_error>
#include <type_traits>
#include <utility>

#include "core/crypto/digest.hpp"
#include "core/i18n/catalogue.hpp"
#include "core/repo/read_bytes.hpp"
#include "core/util/unicode.hpp"
#include "platform/error.hpp"
#include "platform/random.hpp"
#include "platform/read_file.hpp"

namespace vardok::repo {

namespace fs = std::filesystem;

namespace {

using util::hex_value;

// A repo.json is about a hundred bytes; anything near this is not one.
constexpr std::size_t k_repo_json_max = 1024 * 1024;

// Messages show 12 of the 64 digits, which are also the start of the chunk file's name.
constexpr std::size_t k_id_digits_named = 12;

// Two digits of either case per byte.
std::optional<Bytes> decode_hex(std::string_view text) {
    // An odd count would leave half a byte. Empty text is accepted and gives an empty result, not
    // nullopt.
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    Bytes out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        // "a0" gives 10 * 16 + 0 = 160.
        out[i] = static_cast<std::uint8_t>(high * 16 + low);
    }
    return out;
}

std::string short_id(const ChunkId& id) {
    return chunk_id_hex(id).substr(0, k_id_digits_named);
}

std::string corrupt(std::string_view error) {
    return i18n::tf("archive.corrupt", {{"error", error}});
}

// HMAC-SHA256(master, label) into `out`, leaving no other copy of the key behind.
void derive_subkey(const crypto::Key256& master, std::string_view label, ChunkKey& out) {
    crypto::Digest digest = crypto::hmac_sha256(master, crypto::as_bytes(label));
    out = digest;
    crypto::wipe_key(digest);
}

// Used both when the repository is created and when it is unlocked, so the two texts are equal
// exactly when the master keys agree. The result goes into repo.json as plain text; the HMAC keeps
// it from giving away the master key.
std::string check_text(const crypto::Key256& master) {
    crypto::Digest digest = crypto::hmac_sha256(master, crypto::as_bytes(k_check_label));
    std::string text = crypto::hex_lower(digest);
    crypto::wipe_key(digest);
    return text;
}

// A new RepoInfo: with a passphrase, a fresh salt and the check value it gives.
Result<RepoInfo> new_repo_info(const std::optional<std::string>& passphrase) {
    RepoInfo info;
    if (!passphrase) {
        return info;
    }
    // A fresh salt for each repository makes the same passphrase give different keys in different
    // repositories.
    std::array<std::uint8_t, k_repo_salt_size> salt{};
    VARDOK_TRY(platform::random_bytes(salt));
    auto master = derive_repo_master_key(crypto::as_bytes(*passphrase), salt);
    if (!master) {
        return fail(std::move(master).error());
    }
    info.encrypted = true;
    info.salt = crypto::hex_lower(salt);
    info.check = check_text(*master);
    crypto::wipe_key(*master);
    return info;
}

// Creates the repository: the folder with its ancestors, then repo.json.
Result<RepoInfo> create_repo(const fs::path& folder, const fs::path& info_path,
                             const std::optional<std::string>& passphrase) {
    auto info = new_repo_info(passphrase);
    if (!info) {
        return fail(std::move(info).error());
    }
    // With an empty path, info_path is plain "repo.json" in the current folder, so there is
    // nothing to create.
    if (!folder.empty()) {
        std::error_code ec;
        fs::create_directories(folder, ec);
        if (ec) {
            return fail(
                i18n::tf("archive.dest_create_failed",
                         {{"path", folder.string()}, {"error", platform::os_error_text(ec.value())}}));
        }
    }
    const std::string json = repo_info_to_json(*info);
    VARDOK_TRY(write_file_atomic(info_path, crypto::as_bytes(json)));
    return info;
}

// Absent, as opposed to unreachable: a file where a folder of the path should be is not absence.
bool is_missing(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    // The file type can come out as not_found in both cases; the error code is what tells them
    // apart.
    return ec == std::errc::no_such_file_or_directory;
}

// The keys of an encrypted repository from its passphrase, checked against `check`.
Result<RepoKeys> unlock(const RepoInfo& info, const std::string& passphrase) {
    std::optional<Bytes> salt;
    if (info.salt) {
        salt = decode_hex(*info.salt);
    }
    // A missing salt, an odd number of digits and a character that is not hexadecimal all end
    // here, before any key is derived.
    if (!salt) {
        return fail(corrupt("repo.json"));
    }
    auto master = derive_repo_master_key(crypto::as_bytes(passphrase), *salt);
    if (!master) {
        return fail(std::move(master).error());
    }
    // Stops a wrong passphrase before any chunk is decoded. A descriptor without a check is
    // refused the same way, since nothing could confirm the key.
    if (!info.check || *info.check != check_text(*master)) {
        crypto::wipe_key(*master);
        return fail(std::string(t("crypto.wrong_key")));
    }
    RepoKeys keys;
    derive_subkey(*master, k_cipher_label, keys.cipher);
    derive_subkey(*master, k_id_label, keys.id_key);
    crypto::wipe_key(*master);
    return keys;
}

}  // namespace

std::string repo_info_to_json(const RepoInfo& info) {
    std::string out;
    util::JsonWriter w(out, util::JsonStyle::pretty);
    w.begin_object();
    w.key("format");
    w.u64(info.format);
    w.key("encrypted");
    w.boolean(info.encrypted);
    w.key("salt");
    if (info.salt) {
        w.string(*info.salt);
    } else {
        w.null();
    }
    w.key("check");
    if (info.check) {
        w.string(*info.check);
    } else {
        w.null();
    }
    w.end_object();
    return out;
}

Status json_read(util::JsonReader& reader, RepoInfo& out) {
    using util::json_field;
    using util::JsonNeed;
    // Salt and check are not marked required, so a descriptor without them still parses; unlock
    // refuses it if it claims to be encrypted.
    static constexpr util::JsonField<RepoInfo> k_fields[] = {
        json_field<&RepoInfo::format>("format", JsonNeed::required),
        json_field<&RepoInfo::encrypted>("encrypted", JsonNeed::required),
        json_field<&RepoInfo::salt>("salt"),
        json_field<&RepoInfo::check>("check"),
    };
    // Clears old values first, so that a member absent from the text cannot keep what `out` held
    // before.
    out = RepoInfo{};
    return util::read_json_record(reader, "struct RepoInfo", k_fields, out);
}

std::string chunk_id_hex(const ChunkId& id) {
    return crypto::hex_lower(id.bytes);
}

std::optional<ChunkId> parse_chunk_id(std::string_view text) {
    if (text.size() != 2 * ChunkId{}.bytes.size()) {
        return std::nullopt;
    }
    ChunkId id;
    for (std::size_t i = 0; i < id.bytes.size(); ++i) {
        const char high = text[2 * i];
        const char low = text[2 * i + 1];
        // hex_value takes upper case as well, so it is ruled out here. Otherwise two spellings
        // would name one id, while chunk_path writes only the lower-case one.
        if ((high >= 'A' && high <= 'F') || (low >= 'A' && low <= 'F')) {
            return std::nullopt;
        }
        const int h = hex_value(high);
        const int l = hex_value(low);
        if (h < 0 || l < 0) {
            return std::nullopt;
        }
        // "3f" gives 3 * 16 + 15 = 63.
        id.bytes[i] = static_cast<std::uint8_t>(h * 16 + l);
    }
    return id;
}

void json_write(util::JsonWriter& w, const ChunkId& id) {
    w.string(chunk_id_hex(id));
}

Status json_read(util::JsonReader& reader, ChunkId& out) {
    std::string text;
    VARDOK_TRY(reader.read_string(text));
    auto id = parse_chunk_id(text);
    if (!id) {
        return fail(reader.error("invalid chunk id, expected 64 lower-case hexadecimal digits"));
    }
    // Assigned only after the text has parsed, so a failure leaves `out` as it was.
    out = *id;
    return ok();
}

// Moving the keys is really a copy, so the source is wiped by hand; otherwise a second copy would
// stay in the moved-from object.
RepoKeys::RepoKeys(RepoKeys&& other) noexcept : cipher(other.cipher), id_key(other.id_key) {
    other.wipe();
}

RepoKeys& RepoKeys::operator=(RepoKeys&& other) noexcept {
    // Without this test a self-move would wipe the very keys it should keep.
    if (this != &other) {
        cipher = other.cipher;
        id_key = other.id_key;
        other.wipe();
    }
    return *this;
}

RepoKeys::~RepoKeys() {
    wipe();
}

void RepoKeys::wipe() noexcept {
    crypto::wipe_key(cipher);
    crypto::wipe_key(id_key);
}

ChunkCodec chunk_codec(config::Compression compression) {
    switch (compression) {
        case config::Compression::zstd:
            return ChunkCodec::zstd;
        case config::Compression::gzip:
            return ChunkCodec::gzip;
        case config::Compression::none:
            return ChunkCodec::none;
    }
    // Reached only by a value outside the three cases above.
    return ChunkCodec::zstd;
}

ChunkSettings chunk_settings(const Repo& repo) {
    ChunkSettings settings;
    settings.codec = chunk_codec(repo.codec);
    settings.level = repo.level;
    // Borrowed, not copied: the settings must not be used after the repo is destroyed, moved from
    // or dropped. Null stands for an unencrypted repository.
    settings.cipher = repo.keys ? &repo.keys->cipher : nullptr;
    return settings;
}

// Creation and unlocking both derive through here. Changing the derivation would make the check in
// existing encrypted repositories fail for the right passphrase.
Result<crypto::Key256> derive_repo_master_key(std::span<const std::uint8_t> passphrase,
                                              std::span<const std::uint8_t> salt) {
    return crypto::derive_key(passphrase, salt);
}

Result<Repo> open_repo(const fs::path& folder, const std::optional<std::string>& passphrase,
                       config::Compression codec, std::optional<std::int32_t> level, bool create) {
    const fs::path info_path = folder / "repo.json";
    RepoInfo info;
    // Asks for one byte over the limit, so that an oversized file shows up as too long below
    // instead of being cut and parsed.
    auto text = platform::read_file_start(info_path, k_repo_json_max + 1);
    if (!text) {
        // Only a descriptor that is truly absent may be created. Replacing one that merely cannot
        // be read would bring a new salt, and the chunks encrypted under the old keys would be
        // lost.
        if (!create || !is_missing(info_path)) {
            return fail(info_path.string() + ": " + text.error());
        }
        auto created = create_repo(folder, info_path, passphrase);
        if (!created) {
            return fail(std::move(created).error());
        }
        // A new descriptor takes the same path below as a stored one, so the master key is derived
        // a second time in unlock.
        info = std::move(*created);
    } else {
        // The descriptor is read as text: bytes that are not UTF-8 make it unreadable, like any
        // other read failure, rather than damaged.
        if (!util::is_valid_utf8(*text)) {
            return fail(info_path.string() + ": stream did not contain valid UTF-8");
        }
        if (text->size() > k_repo_json_max) {
            return fail(corrupt("repo.json"));
        }
        if (auto read = util::read_json_document(*text, info); !read) {
            return fail(corrupt(read.error()));
        }
    }

    Repo repo;
    repo.folder = folder;
    repo.codec = codec;
    repo.level = level;
    // Refuses both a passphrase for a plain repository and none for an encrypted one. From here
    // on, encrypted implies that `passphrase` holds a value, which the unlock call relies on.
    if (info.encrypted != passphrase.has_value()) {
        return fail(i18n::tf("repo.encryption_mismatch", {{"path", folder.string()}}));
    }
    if (info.encrypted) {
        auto keys = unlock(info, *passphrase);
        if (!keys) {
            return fail(std::move(keys).error());
        }
        repo.keys = std::move(*keys);
    }
    return repo;
}

ChunkId chunk_id(const Repo& repo, ByteView data) {
    ChunkId id;
    // The id covers the plain data, so it does not depend on codec or level. In an encrypted
    // repository it is keyed, so a chunk's file name does not reveal the SHA-256 of its content.
    id.bytes = repo.keys ? crypto::hmac_sha256(repo.keys->id_key, data) : crypto::sha256(data);
    return id;
}

fs::path chunk_path(const fs::path& folder, const ChunkId& id) {
    const std::string hex = chunk_id_hex(id);
    // An id starting "3fa2" lies in "chunks/3f/", under its full 64 digits; two digits allow at
    // most 256 subfolders.
    return folder / "chunks" / hex.substr(0, 2) / hex;
}

Result<Bytes> read_chunk(const Repo& repo, const ChunkId& id, ChunkFailure* failure) {
    // `failure` may be null, and is written only when the read fails.
    const auto failed = [failure](ChunkFailure kind, std::string text) {
        if (failure != nullptr) {
            *failure = kind;
        }
        return fail(std::move(text));
    };
    const fs::path path = chunk_path(repo.folder, id);
    bool too_large = false;
    // One buffer per thread for the chunk files it reads: the readers of a snapshot read thousands.
    thread_local Bytes container_buffer;
    auto container = detail::read_file_into(path, k_chunk_file_max, too_large, container_buffer);
    if (!container) {
        // Only a file that is not there is missing; one that is there and cannot be read (rights,
        // I/O) is a read error of that file.
        std::error_code ec;
        // symlink_status does not follow links, so a link that leads nowhere counts as unreadable,
        // not as missing.
        if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) {
            return failed(
                ChunkFailure::missing,
                i18n::tf("repo.chunk_missing", {{"id", short_id(id)}, {"error", container.error()}}));
        }
        return failed(ChunkFailure::unreadable, path.string() + ": " + container.error());
    }
    // Has to be tested before decoding, because the byte count is 0 in this case and would look
    // like an empty file.
    if (too_large) {
        return failed(ChunkFailure::damaged, i18n::tf("repo.chunk_corrupt", {{"id", short_id(id)}}));
    }
    // The buffer may be longer than this file and still hold bytes of an earlier chunk, so only
    // the first *container bytes are decoded.
    auto data = decode_chunk(chunk_settings(repo), ByteView(container_buffer).first(*container));
    if (!data) {
        return failed(ChunkFailure::damaged, std::move(data).error());
    }
    // Catches a container that decodes well but holds other data, such as a chunk file renamed to
    // another id.
    if (chunk_id(repo, *data) != id) {
        return failed(ChunkFailure::damaged, i18n::tf("repo.chunk_corrupt", {{"id", short_id(id)}}));
    }
    return data;
}

// Goes by file names alone and opens no chunk. A folder that cannot be listed ends its part of the
// walk without a report, so an id absent from the set is no proof that the chunk is gone.
ChunkIdSet list_chunk_ids(const fs::path& folder) {
    ChunkIdSet ids;
    std::error_code ec;
    const fs::directory_iterator end;
    for (fs::directory_iterator top(folder / "chunks", ec); !ec && top != end; top.increment(ec)) {
        // A separate code, so that a subfolder that cannot be listed, or a plain file among them,
        // does not end the outer loop.
        std::error_code sub_ec;
        for (fs::directory_iterator sub(top->path(), sub_ec); !sub_ec && sub != end; sub.increment(sub_ec)) {
            // Only ASCII names can be ids, so the native name is compared character by character
            // instead of being converted (which could fail on another system's wide names).
            const fs::path file_name = sub->path().filename();
            const auto& native = file_name.native();
            // Also passes over temporaries such as "<64 digits>.tmp", which are 68 characters
            // long.
            if (native.size() != 2 * ChunkId{}.bytes.size()) {
                continue;
            }
            std::string name(native.size(), '\0');
            bool ascii = true;
            for (std::size_t i = 0; i < native.size(); ++i) {
                using Unit = std::make_unsigned_t<std::decay_t<decltype(native[i])>>;
                // Where char is signed, a byte such as 0xC3 would be negative and pass the test
                // below 0x80; the unsigned type prevents that.
                const auto c = static_cast<Unit>(native[i]);
                // Tested on the full unit, before narrowing: a wide U+0161 would be cut to 0x61
                // and read as the digit "a".
                ascii = ascii && c != 0 && c < 0x80;
                name[i] = static_cast<char>(c);
            }
            if (!ascii) {
                continue;
            }
            if (auto id = parse_chunk_id(name)) {
                ids.insert(*id);
            }
        }
    }
    return ids;
}

// Resetting the keys runs their destructor, which wipes them; cipher pointers handed out by
// chunk_settings are invalid afterwards. Codec and level keep their values.
void drop_repo(Repo& repo) noexcept {
    repo.keys.reset();
    repo.folder.clear();
}

}  // namespace vardok::repo
