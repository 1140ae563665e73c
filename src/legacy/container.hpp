#pragma once

// The project file container: a 20-byte header ("TULX", the 15-digit format version,
// the creator letter), a 44-character Base64 checksum and the database file as one
// raw DEFLATE stream from offset 64 to the end.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"
#include "util/file.hpp"

namespace legacy {

inline constexpr std::string_view kFileHeader = "TULX000000000000001E";
inline constexpr std::size_t kHeaderSize = 20;
inline constexpr std::size_t kChecksumSize = 44;
inline constexpr std::size_t kBodyOffset = kHeaderSize + kChecksumSize;

// The checksum of a body whose SHA-256 digest is bodyDigest (32 bytes).
std::string ContainerChecksum(std::string_view bodyDigest);

// Packs the database file at dbPath into out, starting at out's current position, and
// leaves out positioned after the last byte. out is neither flushed nor closed. A
// seekable out receives the body first (at offset 64) and then the header and checksum.
util::Error PackDatabase(const std::filesystem::path& dbPath, util::File& out);

// Unpacks the project file at path into out (which stays open); bytes after the end
// of the compressed stream are ignored.
util::Error UnpackToFile(const std::filesystem::path& path, util::File& out);

// Creates (or empties) the database file at dbPath and unpacks the project file into it.
util::Error Unpack(const std::filesystem::path& projectPath, const std::filesystem::path& dbPath);

}  // namespace legacy
