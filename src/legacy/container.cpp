/*
 * Packs a database file into the project container and unpacks it back. PackDatabase opens the
 * file and PackOpenDatabase sizes it, both handing on to PackDatabaseBytes. That function streams
 * the database through a multi-core raw-DEFLATE compressor into a BodySink, which hashes every
 * compressed byte and either writes it at offset 64 of a seekable output or buffers it in memory.
 * Header and checksum are written only afterwards, because the checksum depends on the body's
 * digest. UnpackToFile checks the header and creator letter, skips the checksum and inflates with
 * ISA-L into the output. The output's size is capped by UnpackLimit, which is recomputed once the
 * first 100 unpacked bytes show the database's declared size.
 */
#include "legacy/container.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "legacy/database_bytes.hpp"
#include "legacy/free_pages.hpp"
#include "legacy/pack_memo.hpp"
#include "legacy/parallel_deflate.hpp"
#include "util/format.hpp"
#include "util/hash_file.hpp"
#include "util/sha256.hpp"

namespace legacy {

namespace {

// Mixed into every checksum; readers do not verify it.
constexpr std::string_view kChecksumConstant = "OV-TULX-001";
static_assert(kChecksumConstant.size() == 11);

// Size of each read and inflate buffer (1 MiB); it also fits the 32-bit avail_in and avail_out
// fields of inflate_state.
constexpr std::size_t kReadChunk = 1 << 20;
// The SQLite header length DeclaredDatabaseSize needs: it reads bytes 16 to 95.
constexpr std::size_t kDatabaseHeaderSize = 100;

// Maps ISA-L's negative inflate return codes to message texts; any unlisted code gets the generic
// text.
const char* InflateErrorText(int code) {
  switch (code) {
    case ISAL_INVALID_BLOCK:
      return "invalid block";
    case ISAL_INVALID_SYMBOL:
      return "invalid symbol";
    case ISAL_INVALID_LOOKBACK:
      return "invalid distance too far back";
    default:
      return "invalid stream";
  }
}

// Where the compressed bytes go: straight into out at a running offset, or into memory
// when out cannot seek.
class BodySink {
 public:
  // The body starts kBodyOffset (64) bytes past start, leaving room for the header and checksum
  // written after it; a non-seekable out never uses the offset.
  BodySink(util::File& out, std::int64_t start, bool seekable)
      : out_(out), offset_(start + static_cast<std::int64_t>(kBodyOffset)), seekable_(seekable) {}

  // Each byte is hashed before it is stored, so Digest covers exactly the body in either mode; a
  // failed WriteAt leaves offset_ unchanged.
  util::Error Put(const unsigned char* data, std::size_t size) {
    if (size == 0) return {};
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    hash_.Update(bytes);
    if (!seekable_) {
      buffer_.append(bytes);
      return {};
    }
    if (util::Error err = out_.WriteAt(bytes, offset_)) return err;
    offset_ += static_cast<std::int64_t>(size);
    return {};
  }

  // Returns the raw 32-byte SHA-256 of the body, the input ContainerChecksum expects.
  std::string Digest() { return std::string(util::DigestBytes(hash_.Final())); }

  std::int64_t End() const { return offset_; }
  const std::string& Buffered() const { return buffer_; }

 private:
  util::File& out_;
  std::int64_t offset_;
  bool seekable_;
  std::string buffer_;
  util::Sha256 hash_;
};

util::Error CopyError(const std::filesystem::path& path, const util::File& out, const util::Error& cause) {
  return util::WrapErr(cause, "error copying data from project file (%s) to database file (%s)", path, out.Path());
}

// by_space selects the free-space message naming the output's directory; otherwise the message
// reports both sizes as a damaged input.
util::Error LimitError(const UnpackBudget& budget, std::uint64_t file_size, const util::File& out) {
  if (budget.by_space) {
    return util::Error(util::Format("not enough free space in %s to unpack the project file (stopped at %d bytes)",
                                    out.Path().parent_path(), budget.bytes),
                       ErrUnpackLimit());
  }
  return util::Error(util::Format("the project file (%d bytes) unpacks to more than %d bytes: it is damaged or "
                                  "not a project file",
                                  file_size, budget.bytes),
                     ErrUnpackLimit());
}

// Shows the creator byte as UTF-8 by reading it as a code point below 256: 0xE9 gives 0xC3 0xA9,
// and ASCII passes through unchanged.
std::string CodePointText(unsigned char c) {
  if (c < 0x80) return std::string(1, static_cast<char>(c));
  std::string s;
  s += static_cast<char>(0xC0 | (c >> 6));
  s += static_cast<char>(0x80 | (c & 0x3F));
  return s;
}

}  // namespace

// Built once, so every call returns the same object.
const util::Error& ErrUnpackLimit() {
  static const util::Error e("unpacked database too large");
  return e;
}

// Example: a 10 MiB file declaring 2 GiB gets max(1000 MiB, 64 MiB, 2 GiB) = 2 GiB; with 1 GiB
// free, the reserve is 128 MiB and the usable 896 MiB is lower, so the result is {896 MiB,
// by_space}.
UnpackBudget UnpackLimit(std::uint64_t file_size, std::uint64_t declared_size,
                         std::optional<std::uint64_t> free_space) {
  // Saturates instead of wrapping when file_size above UINT64_MAX/100 would overflow the
  // multiplication.
  const std::uint64_t by_ratio =
      file_size > UINT64_MAX / kUnpackRatio ? UINT64_MAX : std::max(file_size * kUnpackRatio, kUnpackFloor);
  // A declared size can only raise the ratio limit, never lower it.
  UnpackBudget budget{std::max(by_ratio, declared_size), false};
  if (free_space) {
    // Leave an eighth of the free space, up to 256 MiB, to everything else.
    const std::uint64_t reserve = std::min(*free_space / 8, std::uint64_t{256} << 20);
    const std::uint64_t usable = *free_space - reserve;
    if (usable < budget.bytes) budget = UnpackBudget{usable, true};
  }
  return budget;
}

std::uint64_t DeclaredDatabaseSize(std::string_view header) {
  constexpr std::string_view kMagic("SQLite format 3\0", 16);
  if (header.size() < kDatabaseHeaderSize || !header.starts_with(kMagic)) return 0;
  auto be = [&](std::size_t at, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<unsigned char>(header[at + static_cast<std::size_t>(i)]);
    return v;
  };
  // Bytes 16-17 hold the big-endian page size, where 1 stands for 65536; bytes 28-31 hold the page
  // count.
  const std::uint64_t page_size = be(16, 2) == 1 ? 65536 : be(16, 2);
  const std::uint64_t pages = be(28, 4);
  // The count is valid only when the change counter matches "version valid for".
  if (page_size < 512 || (page_size & (page_size - 1)) != 0 || be(24, 4) != be(92, 4)) return 0;
  // At most 65536 × (2^32 − 1), so the product cannot overflow 64 bits.
  return page_size * pages;
}

// The Base64 of the resulting 32-byte SHA-256 is 44 characters long, matching kChecksumSize.
std::string ContainerChecksum(std::string_view bodyDigest) {
  std::string message(kFileHeader);
  message += util::Base64Encode(bodyDigest);
  message += kChecksumConstant;
  return util::Base64Encode(util::DigestBytes(util::Sha256::Of(message)));
}

util::Error PackDatabase(const std::filesystem::path& dbPath, util::File& out, const PackProgress& progress) {
  auto db = util::File::Open(dbPath);
  if (!db) return util::Errorf("error opening database file : %w", db.error());
  return PackOpenDatabase(*db, out, progress);
}

util::Error PackOpenDatabase(util::File& db, util::File& out, const PackProgress& progress, PackMemo* memo) {
  auto bytes = DatabaseBytes::OfFile(db);
  if (!bytes) return util::Errorf("error reading the size of the database file : %w", bytes.error());
  return PackDatabaseBytes(*bytes, out, progress, memo);
}

util::Error PackDatabaseBytes(const DatabaseBytes& db, util::File& out, const PackProgress& progress, PackMemo* memo) {
  // A total of 0 disables progress, whether no callback was given or the database is empty, and
  // keeps the division below from seeing zero.
  const std::int64_t total = progress ? db.size : 0;
  std::int64_t read = 0;
  int reported = -1;
  auto consumed = [&](std::size_t input_bytes) {
    if (total <= 0) return;
    read += static_cast<std::int64_t>(input_bytes);
    // Example: 300 of 1200 bytes read gives 25. Because reported only rises, each percent is sent
    // at most once, and values are capped at 100.
    const int percent = static_cast<int>(std::min<std::int64_t>(100, read * 100 / total));
    if (percent > reported) progress(reported = percent);
  };

  // A failed Tell marks out as non-seekable; such output is written in one pass at the end.
  auto start = out.Tell();
  const bool seekable = start.has_value();
  const std::int64_t origin = seekable ? *start : 0;
  BodySink sink(out, origin, seekable);

  // One stream at the default level, compressed on every core.
  util::Error sinkErr;
  // The database read position; source advances it only after handing the chunk to unused.Blank
  // with the chunk's own offset.
  std::int64_t offset = 0;
  const FreePages unused = FreePages::Read(db);
  auto source = [&](std::span<char> buf) -> util::Result<std::size_t> {
    auto n = db.read_at(buf, offset);
    if (!n) return n;
    unused.Blank(buf.first(*n), offset);
    offset += static_cast<std::int64_t>(*n);
    return n;
  };
  // The pass begins at the absolute offset where the body starts in out.
  const std::unique_ptr<PackMemo::Pass> pass =
      memo != nullptr ? memo->Begin(origin + static_cast<std::int64_t>(kBodyOffset)) : nullptr;
  util::Error err = DeflateParallel(
      source, 6, 0,
      [&](std::string_view bytes) {
        // The write error is both kept and returned, so a failing output is reported as a write
        // error rather than a compression error; this is why sinkErr is checked before err.
        sinkErr = sink.Put(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        return sinkErr;
      },
      consumed, pass.get());
  if (sinkErr) return util::Errorf("error writing compressed database file to output file : %w", sinkErr);
  if (err) return util::Errorf("error compressing database file from open project file : %w", err);

  // The checksum needs the finished body's digest, which is why the header and checksum come last
  // on a seekable out.
  const std::string checksum = ContainerChecksum(sink.Digest());
  if (seekable) {
    if (util::Error err = out.WriteAt(kFileHeader, origin)) {
      return util::Errorf("error writing header to output project file : %w", err);
    }
    if (util::Error err = out.WriteAt(checksum, origin + static_cast<std::int64_t>(kHeaderSize))) {
      return util::Errorf("error writing checksum to output project file : %w", err);
    }
    // The header and checksum writes went back to origin; seeking to the body's end leaves out
    // after its last byte.
    if (util::Error err = out.Seek(sink.End())) {
      return util::Errorf("error writing compressed database file to output file : %w", err);
    }
    if (pass) memo->Record(*pass, out);
    return {};
  }
  // On a non-seekable out, the header, checksum and in-memory body are written in file order, so
  // the whole compressed body was held in memory.
  if (util::Error err = out.Write(kFileHeader)) {
    return util::Errorf("error writing header to output project file : %w", err);
  }
  if (util::Error err = out.Write(checksum)) {
    return util::Errorf("error writing checksum to output project file : %w", err);
  }
  if (util::Error err = out.Write(sink.Buffered())) {
    return util::Errorf("error writing compressed database file to output file : %w", err);
  }
  return {};
}

util::Error UnpackToFile(const std::filesystem::path& path, util::File& out) {
  auto in = util::File::OpenRegular(path);
  if (!in) return util::WrapErr(in.error(), "error opening project file (%s)", path);

  char header[kHeaderSize];
  // A count of 0 means an empty file, reported as EOF; a short count means a truncated header.
  auto n = in->ReadFull(header);
  if (!n) return util::WrapErr(n.error(), "error reading %d byte header from project file (%s)", kHeaderSize, path);
  if (*n == 0)
    return util::WrapErr(util::ErrEOF(), "error reading %d byte header from project file (%s)", kHeaderSize, path);
  if (*n < kHeaderSize) return util::Errorf("didn't read all %d bytes, got: %d", kHeaderSize, *n);
  // The first 19 bytes must match kFileHeader; the 20th is the creator letter, accepted only as
  // 'S' or 'E'.
  const std::string_view magic(header, kHeaderSize - 1);
  if (magic != kFileHeader.substr(0, kHeaderSize - 1)) return util::Errorf("wrong file header: %s", magic);
  const unsigned char creator = static_cast<unsigned char>(header[kHeaderSize - 1]);
  if (creator != 'S' && creator != 'E') return util::Errorf("wrong file creator type: %s", CodePointText(creator));

  char checksum[kChecksumSize];
  n = in->ReadFull(checksum);
  if (!n) return util::WrapErr(n.error(), "error reading %d byte checksum from project file (%s)", kChecksumSize, path);
  if (*n == 0) {
    return util::WrapErr(util::ErrEOF(), "error reading %d byte checksum from project file (%s)", kChecksumSize, path);
  }
  if (*n < kChecksumSize) return util::Errorf("didn't read all %d bytes, got: %d", kChecksumSize, *n);

  auto file_size = in->Size();
  if (!file_size) return CopyError(path, out, file_size.error());
  // An empty parent path means the current directory. If the free space cannot be read, only the
  // size-based limits apply.
  auto space = util::AvailableSpace(out.Path().parent_path().empty() ? "." : out.Path().parent_path());
  const std::optional<std::uint64_t> free_space = space ? std::optional(*space) : std::nullopt;
  const auto compressed = static_cast<std::uint64_t>(*file_size);
  // Until the database header has been seen, the declared size counts as 0.
  UnpackBudget budget = UnpackLimit(compressed, 0, free_space);
  std::string db_header;  // the output's first bytes, until the database header is complete
  std::uint64_t written = 0;

  // ISA-L's inflater reads any raw DEFLATE stream, about twice as fast as zlib's.
  auto state = std::make_unique<inflate_state>();
  isal_inflate_init(state.get());
  // ISAL_DEFLATE selects a raw stream with no gzip or zlib wrapper or check value.
  state->crc_flag = ISAL_DEFLATE;
  std::vector<unsigned char> inBuf(kReadChunk);
  std::vector<unsigned char> outBuf(kReadChunk);
  bool inputEnded = false;
  for (;;) {
    // Input is refilled only after the inflater has consumed all of it; a short read marks the end
    // of the file.
    if (state->avail_in == 0 && !inputEnded) {
      auto got = in->ReadFull(std::span<char>(reinterpret_cast<char*>(inBuf.data()), inBuf.size()));
      if (!got) return CopyError(path, out, got.error());
      inputEnded = *got < inBuf.size();
      state->next_in = inBuf.data();
      state->avail_in = static_cast<std::uint32_t>(*got);
    }
    state->next_out = outBuf.data();
    state->avail_out = static_cast<std::uint32_t>(outBuf.size());
    const int rc = isal_inflate(state.get());
    const std::size_t produced = outBuf.size() - state->avail_out;
    if (produced > 0) {
      // Collects the first 100 output bytes across calls. Once they are complete, the budget is
      // recomputed exactly once with the declared size, still capped by free space.
      if (db_header.size() < kDatabaseHeaderSize) {
        const std::size_t take = std::min(produced, kDatabaseHeaderSize - db_header.size());
        db_header.append(reinterpret_cast<const char*>(outBuf.data()), take);
        if (db_header.size() == kDatabaseHeaderSize) {
          budget = UnpackLimit(compressed, DeclaredDatabaseSize(db_header), free_space);
        }
      }
      written += produced;
      // Checked before writing, so no byte beyond the budget reaches out.
      if (written > budget.bytes) return CopyError(path, out, LimitError(budget, compressed, out));
      if (util::Error err = out.Write(std::string_view(reinterpret_cast<const char*>(outBuf.data()), produced))) {
        return CopyError(path, out, err);
      }
    }
    if (rc < 0) return CopyError(path, out, util::Error(std::string("flate: corrupt input: ") + InflateErrorText(rc)));
    // The final block ends unpacking, and any input after it is ignored.
    if (state->block_state == ISAL_BLOCK_FINISH) return {};
    // More input is needed unless output space ran out.
    if (state->avail_in == 0 && inputEnded && produced == 0) {
      return CopyError(path, out, util::Error("unexpected EOF"));
    }
  }
}

util::Error Unpack(const std::filesystem::path& projectPath, const std::filesystem::path& dbPath) {
  // Mode 0600: readable and writable by the owner only.
  auto db = util::File::Create(dbPath, 0600);
  if (!db) return util::WrapErr(db.error(), "error creating file (%s) for database", dbPath);
  if (util::Error err = UnpackToFile(projectPath, *db)) return err;
  return util::WrapErr(db->Close(), "error closing file (%s)", dbPath);
}

}  // namespace legacy
