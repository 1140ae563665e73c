#pragma once
// A setup stored as one ZIP archive or as a folder of the same files: fourteen JSON
// documents and the embedded files under "files/".

#include <cstdint>
#include <filesystem>

#include "setup/records.hpp"
#include "util/error.hpp"

namespace setup {

// Archive size limits of the reader.
inline constexpr std::int64_t kMaxArchiveEntries = 100000;
inline constexpr std::uint64_t kMaxArchiveBytes = std::uint64_t{4} << 30;  // all members, uncompressed
// Each JSON document and each embedded query: larger ones are refused before they are read.
inline constexpr std::uint64_t kMaxDocumentBytes = std::uint64_t{16} << 20;
// Arrays and objects nested deeper than this are refused before they are decoded.
inline constexpr int kMaxDocumentDepth = 64;

// Writes the archive in memory and then replaces the file at path with it.
util::Error Save(const Setup& s, const std::filesystem::path& path);
// Writes the folder form (the folder and its missing parents are created).
util::Error SaveRaw(const Setup& s, const std::filesystem::path& folder);
// Reads either form back; Path is left empty. Embedded file names must be plain file
// names and no archive member may point outside the archive's folder; in the folder form
// neither the documents nor the "files" folder may be symbolic links.
util::Result<Setup> Load(const std::filesystem::path& path);

}  // namespace setup
