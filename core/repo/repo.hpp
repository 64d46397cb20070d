#pragma once
// The deduplicating repository of a job: its descriptor `repo.json`, its keys and its chunk store.
//
// Layout of a repository (the job folder; the job's snapshot files and sidecars lie beside it):
//
//   repo.json                      the RepoInfo, written once when the repository is created
//   chunks/<id[0..2]>/<id>         one chunk container (core/repo/chunk.hpp) per stored chunk
//
// repo.json is pretty JSON, members in this order, no line break after the closing brace:
//
//   { "format": u32 (written 1, never compared), "encrypted": bool,
//     "salt": 32 lower-case hex digits | null, "check": 64 lower-case hex digits | null }
//
// A repository without encryption is exactly
//   {\n  "format": 1,\n  "encrypted": false,\n  "salt": null,\n  "check": null\n}
// Reading: format and encrypted required, salt and check may be absent (null); other members are
// skipped; a repeated member, a wrong type or text after the object is an error.
//
// Keys of an encrypted repository, 32 bytes each:
//   master     = Argon2id(passphrase, salt)                   (core/crypto/kdf.hpp)
//   check      = hex_lower(HMAC-SHA256(master, k_check_label))   stored in repo.json
//   encryption = HMAC-SHA256(master, k_cipher_label)          AES-256-GCM key of every container
//   id key     = HMAC-SHA256(master, k_id_label)              key of chunk ids
//
// Chunk id: SHA-256 of the plain chunk data, or HMAC-SHA256 under the id key when encrypted (so
// that the ids of an encrypted repository say nothing about its content). In memory an id is its
// 32 bytes; its text form, 64 lower-case hexadecimal digits, is used only in file names and JSON.
//
// No lock is taken: the job lock keeps two operations of one job out of its repository.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/config/config.hpp"
#include "core/crypto/kdf.hpp"
#include "core/repo/chunk.hpp"
#include "core/util/atomic_file.hpp"
#include "core/util/json_reader.hpp"
#include "core/util/json_writer.hpp"
#include "core/util/result.hpp"

namespace vardok::repo {

// The labels of the derived keys. They must never change once repositories exist: another label
// gives another check value, and every existing repository would refuse its passphrase.
inline constexpr std::string_view k_check_label = "vardok-repo-check";
inline constexpr std::string_view k_cipher_label = "vardok-repo-enc";
inline constexpr std::string_view k_id_label = "vardok-repo-id";

inline constexpr std::uint32_t k_repo_format = 1;
inline constexpr std::size_t k_repo_salt_size = 16;

// The content of repo.json.
struct RepoInfo {
    std::uint32_t format = k_repo_format;
    bool encrypted = false;
    std::optional<std::string> salt;
    std::optional<std::string> check;

    friend bool operator==(const RepoInfo&, const RepoInfo&) = default;
};

// The pretty JSON form above.
[[nodiscard]] std::string repo_info_to_json(const RepoInfo& info);
// Reads a RepoInfo object (a value that is not an object is "... expected struct RepoInfo").
[[nodiscard]] Status json_read(util::JsonReader& reader, RepoInfo& out);

// A chunk id: the 32 bytes of its digest.
struct ChunkId {
    std::array<std::uint8_t, 32> bytes{};

    friend bool operator==(const ChunkId&, const ChunkId&) = default;
    friend auto operator<=>(const ChunkId&, const ChunkId&) = default;
};

struct ChunkIdHash {
    // The id is a digest already: any eight of its bytes are as good a hash as any.
    std::size_t operator()(const ChunkId& id) const noexcept {
        std::size_t h = 0;
        std::memcpy(&h, id.bytes.data(), sizeof h);
        return h;
    }
};

using ChunkIdSet = std::unordered_set<ChunkId, ChunkIdHash>;

// 64 lower-case hexadecimal digits.
[[nodiscard]] std::string chunk_id_hex(const ChunkId& id);
// The id of a text of exactly 64 lower-case hexadecimal digits; anything else is none. Upper-case
// digits are refused because chunk files are named in lower case: an id read in another case
// would name a file that is not there (or, on a case-sensitive disk, a different one).
[[nodiscard]] std::optional<ChunkId> parse_chunk_id(std::string_view text);
// JSON: a string holding chunk_id_hex. Another text is an error ("invalid chunk id ...").
void json_write(util::JsonWriter& w, const ChunkId& id);
[[nodiscard]] Status json_read(util::JsonReader& reader, ChunkId& out);

// The two keys of an encrypted repository. Move-only; the bytes are wiped when the object is
// destroyed and in the object moved from, so no copy of a key outlives its handle.
struct RepoKeys {
    ChunkKey cipher{};  // the AES-256-GCM key of every container
    ChunkKey id_key{};  // the HMAC key of chunk ids

    RepoKeys() = default;
    RepoKeys(const RepoKeys&) = delete;
    RepoKeys& operator=(const RepoKeys&) = delete;
    RepoKeys(RepoKeys&& other) noexcept;
    RepoKeys& operator=(RepoKeys&& other) noexcept;
    ~RepoKeys();
    void wipe() noexcept;
};

// An open repository: one operation of one job holds it and releases it with drop_repo.
// Move-only (through its keys). Not synchronised: one thread at a time.
struct Repo {
    std::filesystem::path folder;
    std::optional<RepoKeys> keys;  // present exactly when the repository is encrypted
    // The job's compression, used for containers written through this handle; reading ignores it.
    config::Compression codec = config::Compression::zstd;
    std::optional<std::int32_t> level;
};

// The container settings of the handle: its codec and level, and a pointer to its encryption key
// (null when not encrypted). Valid while `repo` lives and is neither moved nor dropped.
[[nodiscard]] ChunkSettings chunk_settings(const Repo& repo);

// The container codec of a job's compression.
[[nodiscard]] ChunkCodec chunk_codec(config::Compression compression);

// Opens the repository in `folder`; with `create`, a missing repo.json makes a new repository
// (the folder and its ancestors included). `passphrase` is the job's key file passphrase, or none
// for a repository without encryption. `codec` and `level` are kept for writing.
//
// Failures:
//   repo.json missing without create, or unreadable: "<folder>/repo.json: <system text>"
//   the folder cannot be created: archive.dest_create_failed
//   repo.json does not parse: archive.corrupt with the parser's message and position
//   salt missing or not hexadecimal: archive.corrupt with "repo.json"
//   encryption and passphrase disagree: repo.encryption_mismatch
//   the passphrase does not reproduce check: crypto.wrong_key
//   the key derivation or the random source fails: its text
// A repository that fails to open is left as it was; repo.json is only ever written when absent.
// An encrypted open costs one key derivation (about 0.3 s, 64 MiB), a create two.
[[nodiscard]] Result<Repo> open_repo(const std::filesystem::path& folder,
                                     const std::optional<std::string>& passphrase, config::Compression codec,
                                     std::optional<std::int32_t> level, bool create);

// Argon2id of the passphrase bytes with the salt bytes. Failure: the key derivation's text.
// The caller wipes the result (crypto::wipe_key).
[[nodiscard]] Result<crypto::Key256> derive_repo_master_key(std::span<const std::uint8_t> passphrase,
                                                            std::span<const std::uint8_t> salt);

// The id of plain chunk data (never of container bytes).
[[nodiscard]] ChunkId chunk_id(const Repo& repo, ByteView data);

// folder/chunks/<first two digits>/<64 digits>
[[nodiscard]] std::filesystem::path chunk_path(const std::filesystem::path& folder, const ChunkId& id);

// The largest chunk file read_chunk accepts: the container of the largest chunk with room for the
// compressor's worst case.
inline constexpr std::size_t k_chunk_file_max = k_chunk_max + k_chunk_max / 64 + 65'536;

// How read_chunk failed: the chunk file is not there; it is there but cannot be read (no right to
// it, an I/O error), which says nothing about the backup; or its content is wrong.
enum class ChunkFailure : std::uint8_t { missing, unreadable, damaged };

// Reads, decodes and checks the chunk `id`. Failures: repo.chunk_missing when there is no such
// file; the chunk file's path, ": " and the system's text when it cannot be read for another
// reason; decode_chunk's texts unchanged, repo.chunk_corrupt (the data does not hash to the id, or
// the file is larger than any chunk container); ids are named by their first 12 digits. `failure`
// (if given) receives which kind it was.
[[nodiscard]] Result<Bytes> read_chunk(const Repo& repo, const ChunkId& id, ChunkFailure* failure = nullptr);

// The durable replacement of core/util/atomic_file.hpp, by which every repository file (repo.json,
// chunk files, snapshot index files) is written.
using util::write_file_atomic;

// The ids of the chunk files in folder/chunks/*/: every name of exactly 64 lower-case hexadecimal
// digits one level below `chunks`, whatever subfolder it lies in. Anything that cannot be listed
// is passed over; never fails.
[[nodiscard]] ChunkIdSet list_chunk_ids(const std::filesystem::path& folder);

// Releases the handle and wipes its keys; `repo` is left empty.
void drop_repo(Repo& repo) noexcept;

}  // namespace vardok::repo
