#pragma once

// The project file container: a 20-byte header ("TULX", the 15-digit format version,
// the creator letter), a 44-character Base64 checksum and the database file as one
// raw DEFLATE stream from offset 64 to the end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "util/error.hpp"
#include "util/file.hpp"

namespace legacy {

class PackMemo;

inline constexpr std::string_view kFileHeader = "TULX000000000000001E";
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kChecksumSize = 44;
inline constexpr std::size_t kBodyOffset = kHeaderSize + kChecksumSize;

// The checksum of a body whose SHA-256 digest is bodyDigest (32 bytes).
std::string ContainerChecksum(std::string_view bodyDigest);

// Packs the database file at dbPath into out, starting at out's current position, and
// leaves out positioned after the last byte. out is neither flushed nor closed. A
// seekable out receives the body first (at offset 64) and then the header and checksum.
// progress, when given, hears the share of the database read so far, in whole percent, each
// time it grows.
using PackProgress = std::function<void(int percent)>;
util::Error PackDatabase(const std::filesystem::path& dbPath, util::File& out, const PackProgress& progress = {});
// PackDatabase from an open database file, read from its start without moving its position
// and left open. memo, when given, supplies the blocks its last pack shares with this one,
// and records this pack when it succeeds into a regular file.
util::Error PackOpenDatabase(util::File& db, util::File& out, const PackProgress& progress = {},
                             PackMemo* memo = nullptr);

// Unpacks the project file at path into out (which stays open); bytes after the end
// of the compressed stream are ignored. Unpacking stops with an error wrapping
// ErrUnpackLimit() once the output passes its UnpackLimit.
util::Error UnpackToFile(const std::filesystem::path& path, util::File& out);

// "unpacked database too large": the cause when unpacking stops at its limit.
const util::Error& ErrUnpackLimit();

// How far a project file may unpack. A database may grow to the size its SQLite header
// declares, other data to kUnpackRatio times the file's size (at least kUnpackFloor):
// a decompression bomb reaches that early, while genuine databases, however many empty
// pages they hold, are allowed by their header. Neither may use more than the free
// space of the output's file system less a reserve.
inline constexpr std::uint64_t kUnpackRatio = 100;
inline constexpr std::uint64_t kUnpackFloor = std::uint64_t{64} << 20;
struct UnpackBudget {
  std::uint64_t bytes = 0;
  bool by_space = false;  // the free space, not the file's size, sets the limit
};
// declared_size: DeclaredDatabaseSize of the output's start (0 when unknown);
// free_space: none when unknown.
UnpackBudget UnpackLimit(std::uint64_t file_size, std::uint64_t declared_size, std::optional<std::uint64_t> free_space);

// The size an SQLite database header (the file's first 100 bytes) declares: page size
// times page count when the count is valid, else 0.
std::uint64_t DeclaredDatabaseSize(std::string_view header);

// Creates (or empties) the database file at dbPath and unpacks the project file into it.
util::Error Unpack(const std::filesystem::path& projectPath, const std::filesystem::path& dbPath);

}  // namespace legacy
