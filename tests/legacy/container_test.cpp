/*
 * Checks packing a database file into a project file and unpacking it back: a 20-byte header, a
 * 44-character base64 checksum, then one raw DEFLATE stream from byte 64 on. Pack and the
 * fixture's UnpackInto wrap legacy::PackDatabase and legacy::Unpack, and each test writes its
 * inputs into the fixture's temporary folder. zlib and Python serve as outside writers and
 * readers, so the tests check compatibility with other tools as well as the round trip. Later
 * tests feed crafted files to pin each error message, the header flaws that are tolerated, and the
 * limit that stops small files unpacking to huge outputs.
 */
#include "legacy/container.hpp"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <thread>

#include "dbtools/pool.hpp"
#include "legacy/packed_bytes.hpp"
#include "legacy/parallel_deflate.hpp"
#include "legacy/project_file.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testsupport::Inflate;
using testsupport::ReadFile;
using testsupport::SampleBytes;
using testsupport::WriteFile;
using testsupport::ZlibDeflate;

// Packs db into a new file at out and returns the file's bytes. It uses EXPECT rather than ASSERT
// because a helper returning a value cannot use ASSERT, so a failure is recorded and the caller
// goes on with whatever bytes were written.
std::string Pack(const fs::path& db, const fs::path& out) {
  auto file = util::File::Create(out);
  EXPECT_TRUE(file.has_value());
  // The output is closed before reading back so that everything PackDatabase wrote is on disk when
  // ReadFile runs.
  util::Error err = legacy::PackDatabase(db, *file);
  EXPECT_FALSE(err) << err.Message();
  EXPECT_FALSE(file->Close());
  return ReadFile(out);
}

// Each test gets a fresh temporary folder in dir; Write puts bytes there and returns the path, so
// later steps can name the file.
class ContainerTest : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
  fs::path Write(const std::string& name, const std::string& bytes) {
    WriteFile(dir / name, bytes);
    return dir / name;
  }
  util::Error UnpackInto(const fs::path& project, const fs::path& db) { return legacy::Unpack(project, db); }
};

TEST_F(ContainerTest, RoundTripAndLayout) {
  // Checks the empty database, a single byte and 3 MiB (3,145,728 bytes), which is large enough to
  // need many compressed blocks.
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{3} << 20}) {
    const std::string data = SampleBytes(size);
    const fs::path db = Write("db", data);
    const std::string packed = Pack(db, dir / "p.tulx");
    // The header (20 bytes) plus the checksum (44 bytes) make the 64-byte offset that the body is
    // read from below, so a shorter file would make the substr calls meaningless.
    ASSERT_GE(packed.size(), legacy::kBodyOffset);
    EXPECT_EQ(packed.substr(0, 20), "TULX000000000000001E");
    const std::string checksum = packed.substr(20, 44);
    EXPECT_EQ(checksum.back(), '=');
    // The checksum field must be only base64 characters, padded with '=' at its end.
    EXPECT_EQ(checksum.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    // The body alone, with the 64 header bytes skipped, must inflate to the original data.
    EXPECT_EQ(Inflate(std::string_view(packed).substr(64)), data);

    ASSERT_FALSE(UnpackInto(dir / "p.tulx", dir / "out.db"));
    EXPECT_EQ(ReadFile(dir / "out.db"), data) << size;
  }
}

TEST_F(ContainerTest, PackReportsRisingProgressToTheEnd) {
  const fs::path db = Write("db", SampleBytes(std::size_t{3} << 20));
  // A plain pack gives the reference bytes, so the packed file made while progress is being
  // reported can be compared against it.
  const std::string plain = Pack(db, dir / "plain.tulx");
  std::vector<int> heard;
  auto out = util::File::Create(dir / "p.tulx");
  ASSERT_TRUE(out.has_value());
  ASSERT_FALSE(legacy::PackDatabase(db, *out, [&](int percent) { heard.push_back(percent); }));
  ASSERT_FALSE(out->Close());
  EXPECT_EQ(ReadFile(dir / "p.tulx"), plain);  // reporting changes nothing in the bytes
  ASSERT_GE(heard.size(), 3u);                 // 24 blocks: more than a start and an end
  // The percentages must rise strictly: sorted, with no two neighbours equal, so the same percent
  // is never reported twice.
  EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end()) &&
              std::adjacent_find(heard.begin(), heard.end()) == heard.end());
  EXPECT_EQ(heard.back(), 100);
}

TEST_F(ContainerTest, PackWritesFromTheCurrentPositionAndLeavesPositionAtEnd) {
  const fs::path db = Write("db", SampleBytes(100000));
  const std::string plain = Pack(db, dir / "plain.tulx");

  auto out = util::File::Create(dir / "offset.tulx");
  ASSERT_TRUE(out.has_value());
  // The output already holds "prefix", so the packed bytes must start at the current position and
  // not at offset 0.
  ASSERT_FALSE(out->Write("prefix"));
  ASSERT_FALSE(legacy::PackDatabase(db, *out));
  // "tail" lands right after the packed data only if PackDatabase left the position at the end of
  // what it wrote.
  ASSERT_FALSE(out->Write("tail"));
  ASSERT_FALSE(out->Close());
  EXPECT_EQ(ReadFile(dir / "offset.tulx"), "prefix" + plain + "tail");
}

TEST_F(ContainerTest, PackIntoPipeGivesTheSameBytes) {
  const fs::path db = Write("db", SampleBytes(300000));
  const std::string plain = Pack(db, dir / "plain.tulx");
  // A pipe cannot seek, so getting the same bytes this way shows that packing writes strictly in
  // order.
  const std::string received =
      testsupport::ThroughPipe([&](util::File& out) { EXPECT_FALSE(legacy::PackDatabase(db, out)); });
  EXPECT_EQ(received, plain);
}

// Compresses the file at level 6 with the given number of threads and returns the joined output.
// The sink appends each piece in the order it is delivered and returns no error, so compression
// runs to the end.
std::string ParallelDeflate(const fs::path& path, unsigned threads) {
  auto in = util::File::Open(path);
  EXPECT_TRUE(in.has_value());
  std::string out;
  util::Error err = legacy::DeflateParallel(*in, 6, threads, [&](std::string_view bytes) {
    out.append(bytes);
    return util::Error();
  });
  EXPECT_FALSE(err) << err.Message();
  return out;
}

// Blocks compressed apart join into one stream that one-pass inflaters read: ours,
// zlib's and Python's; the bytes do not depend on the number of threads.
TEST_F(ContainerTest, ParallelStreamIsOneStream) {
  constexpr std::size_t kBlock = 256 << 10;
  // The sizes cover an empty input, exactly kBlock bytes, kBlock plus one byte, and 5 MiB, so
  // boundaries around kBlock and a long run of pieces are both exercised.
  for (std::size_t size : {std::size_t{0}, kBlock, kBlock + 1, std::size_t{5} << 20}) {
    const std::string data = SampleBytes(size);
    const fs::path db = Write("db", data);
    const std::string body = ParallelDeflate(db, 8);
    // Eight threads and one thread must give identical bytes, so the output does not depend on how
    // the work was scheduled.
    EXPECT_EQ(ParallelDeflate(db, 1), body) << size;
    EXPECT_EQ(Inflate(body), data) << size;
    // Blocks compressed apart stay about as small as one zlib stream at the same level.
    EXPECT_LE(body.size(), ZlibDeflate(data).size() * 101 / 100 + 8) << size;

    // The pack result itself is unused; the call only writes p.tulx for the unpack and Python
    // checks below.
    const std::string packed = Pack(db, dir / "p.tulx");
    ASSERT_FALSE(UnpackInto(dir / "p.tulx", dir / "out.db"));
    EXPECT_EQ(ReadFile(dir / "out.db"), data) << size;
    // Python's decompressobj with -15 reads raw DEFLATE. The eof check fails unless the stream
    // ends with a final block, and the unused_data check fails if any bytes follow it inside the
    // file.
    const std::string script =
        "import sys, zlib\n"
        "body = open(sys.argv[1], 'rb').read()[64:]\n"
        "d = zlib.decompressobj(-15)\n"
        "data = d.decompress(body) + d.flush()\n"
        "assert d.eof and not d.unused_data, 'stream does not end at the end of the file'\n"
        "open(sys.argv[2], 'wb').write(data)\n";
    Write("inflate.py", script);
    // The paths are wrapped in single quotes so the shell passes each one as a single argument,
    // even if the temporary folder name contains spaces.
    const std::string command = "python3 '" + (dir / "inflate.py").string() + "' '" + (dir / "p.tulx").string() +
                                "' '" + (dir / "py.db").string() + "'";
    // system returns 0 only when python3 ran and the script's assert passed.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(ReadFile(dir / "py.db"), data) << size;
  }
}

TEST_F(ContainerTest, PackFailures) {
  auto out = util::File::Create(dir / "o.tulx");
  ASSERT_TRUE(out.has_value());
  // A missing database fails with a message naming the path and the OS reason, and the error is
  // also matched as ErrNotExist, so callers can test the kind without parsing text.
  util::Error err = legacy::PackDatabase(dir / "missing.db", *out);
  EXPECT_EQ(err.Message(),
            "error opening database file : open " + (dir / "missing.db").string() + ": no such file or directory");
  EXPECT_TRUE(err.Is(util::ErrNotExist()));

  const fs::path db = Write("db", "some bytes");
  // A file opened with Open serves as an output that cannot be written, so packing into it must
  // fail at the first write.
  auto readOnly = util::File::Open(db);
  ASSERT_TRUE(readOnly.has_value());
  err = legacy::PackDatabase(db, *readOnly);
  EXPECT_TRUE(err.Message().starts_with("error writing compressed database file to output file : write "))
      << err.Message();
}

TEST_F(ContainerTest, HeaderAndTruncationErrors) {
  // valid is a correct project file; each case below damages or truncates a copy of it.
  const std::string valid = Pack(Write("db", SampleBytes(50000)), dir / "valid.tulx");
  auto withByte = [&](std::size_t at, char c) {
    std::string s = valid;
    s[at] = c;
    return s;
  };
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;  // with {P} for the project path
  };
  // Each case shows which stage of reading fails: "forty bytes" has the full 20-byte header and
  // then only 20 of the 44 checksum bytes (40 - 20 = 20). Byte 18 is part of the header text
  // quoted in the message, while byte 19 is the creator reported on its own. The byte 0xE9 is
  // reported as two bytes, the UTF-8 form of the code point with that value.
  const Case cases[] = {
      {"empty", "", "error reading 20 byte header from project file ({P}) :: EOF"},
      {"ten bytes", valid.substr(0, 10), "didn't read all 20 bytes, got: 10"},
      {"header only", valid.substr(0, 20), "error reading 44 byte checksum from project file ({P}) :: EOF"},
      {"forty bytes", valid.substr(0, 40), "didn't read all 44 bytes, got: 20"},
      {"version 2", withByte(18, '2'), "wrong file header: TULX000000000000002"},
      {"magic", withByte(0, 'X'), "wrong file header: XULX000000000000001"},
      {"creator X", withByte(19, 'X'), "wrong file creator type: X"},
      {"creator high byte", withByte(19, '\xE9'), "wrong file creator type: \xC3\xA9"},
      {"no body", valid.substr(0, 64),
       "error copying data from project file ({P}) to database file ({D}) :: unexpected EOF"},
      {"truncated body", valid.substr(0, valid.size() - 10),
       "error copying data from project file ({P}) to database file ({D}) :: unexpected EOF"},
  };
  for (const auto& c : cases) {
    const fs::path p = Write("case.tulx", c.bytes);
    const fs::path d = dir / "case.db";
    std::string want = c.want;
    // Replaces the {P} and {D} placeholders with the real paths; 3 is the length of each
    // placeholder. For example, "({P})" becomes "(/tmp/x/case.tulx)".
    for (auto [key, value] : {std::pair{"{P}", p.string()}, std::pair{"{D}", d.string()}}) {
      if (auto at = want.find(key); at != std::string::npos) want.replace(at, 3, value);
    }
    util::Error err = UnpackInto(p, d);
    EXPECT_EQ(err.Message(), want) << c.name;
  }
  // An empty file also matches ErrEOF, so callers can tell that case apart without reading the
  // message.
  EXPECT_TRUE(UnpackInto(Write("e.tulx", ""), dir / "e.db").Is(util::ErrEOF()));

  // A valid header followed by 100 bytes of 0xFF is not readable DEFLATE, and it fails during the
  // copy stage.
  util::Error corrupt = UnpackInto(Write("c.tulx", valid.substr(0, 64) + std::string(100, '\xFF')), dir / "c.db");
  EXPECT_TRUE(corrupt.Message().starts_with("error copying data from project file (")) << corrupt.Message();

  util::Error missing = UnpackInto(dir / "nope.tulx", dir / "n.db");
  EXPECT_EQ(missing.Message(), "error opening project file (" + (dir / "nope.tulx").string() + ") :: open " +
                                   (dir / "nope.tulx").string() + ": no such file or directory");
  EXPECT_TRUE(missing.Is(util::ErrNotExist()));

  // A database path inside a folder that does not exist fails when the output file is created,
  // before any data is read.
  util::Error noFolder = UnpackInto(dir / "valid.tulx", dir / "no" / "x.db");
  EXPECT_TRUE(noFolder.Message().starts_with("error creating file (" + (dir / "no" / "x.db").string() +
                                             ") for database :: open "))
      << noFolder.Message();
}

TEST_F(ContainerTest, AcceptedVariants) {
  const std::string data = SampleBytes(70000);
  const std::string valid = Pack(Write("db", data), dir / "valid.tulx");
  // Creator 'S' is accepted here, while 'X' is refused in the test above.
  std::string creatorS = valid;
  creatorS[19] = 'S';
  std::string badChecksum = valid;
  // Overwriting the whole checksum with '#', which is not a base64 character, still unpacks, so
  // the checksum is not checked when unpacking.
  for (int i = 20; i < 64; ++i) badChecksum[i] = '#';
  const std::pair<const char*, std::string> cases[] = {
      {"creator S", creatorS},
      {"altered checksum", badChecksum},
      {"trailing bytes", valid + "trailing garbage after the stream"},
  };
  for (const auto& [name, bytes] : cases) {
    const fs::path p = Write("v.tulx", bytes);
    util::Error err = UnpackInto(p, dir / "v.db");
    EXPECT_FALSE(err) << name << ": " << err.Message();
    EXPECT_EQ(ReadFile(dir / "v.db"), data) << name;
  }
}

TEST_F(ContainerTest, UnpackIntoUnwritableOutput) {
  const fs::path p = dir / "valid.tulx";
  Pack(Write("db", SampleBytes(1000)), p);
  const fs::path target = Write("ro.db", "");
  // Open gives a handle the unpacker cannot write to, so UnpackToFile fails at its first write
  // with the copy-stage message.
  auto out = util::File::Open(target);
  ASSERT_TRUE(out.has_value());
  util::Error err = legacy::UnpackToFile(p, *out);
  EXPECT_TRUE(err.Message().starts_with("error copying data from project file (" + p.string() + ") to database file (" +
                                        target.string() + ") :: write "))
      << err.Message();
}

// A raw DEFLATE stream of `data` written by zlib with the given level and strategy, with
// a flush of the given kind after every `chunk` input bytes.
std::string ZlibStream(const std::string& data, int level, int strategy, int flush, std::size_t chunk) {
  z_stream zs{};
  // windowBits -15 makes zlib write raw DEFLATE with a 32 KiB window and no zlib wrapper, the same
  // form as a project file's body.
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
  std::string out;
  char buf[65536];
  // Each round feeds the next chunk of input. For 340,000 bytes in chunks of 1000 there are 340
  // rounds, and the one at 339,000 is the last, so it uses Z_FINISH. Empty data is last at once.
  for (std::size_t at = 0;; at += chunk) {
    const std::size_t n = at < data.size() ? std::min(chunk, data.size() - at) : 0;
    const bool last = at + n >= data.size();
    // The min keeps the pointer inside the string when at has moved past the end, which happens on
    // the round that feeds empty data.
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data() + std::min(at, data.size())));
    zs.avail_in = static_cast<uInt>(n);
    int rc;
    do {
      zs.next_out = reinterpret_cast<Bytef*>(buf);
      zs.avail_out = sizeof buf;
      rc = deflate(&zs, last ? Z_FINISH : flush);
      out.append(buf, sizeof buf - zs.avail_out);
    } while (zs.avail_out == 0 || (last && rc != Z_STREAM_END));
    if (last) break;
  }
  deflateEnd(&zs);
  return out;
}

// Project files from other writers: every block form a DEFLATE stream may use, flushed
// in pieces or not, unpacks to the same bytes.
TEST_F(ContainerTest, UnpacksEveryBlockForm) {
  std::string data = SampleBytes(300000);
  data += data.substr(1000, 40000);  // matches reaching back the whole window
  struct Case {
    const char* name;
    int level, strategy, flush;
    std::size_t chunk;
  };
  // A chunk of 1 << 30 is larger than the data, so those cases compress in a single finishing
  // call. The flush cases cut the stream at 1000, 65,537 and 3 input bytes.
  const Case cases[] = {
      {"stored blocks", 0, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 30},
      {"fixed Huffman codes", 6, Z_FIXED, Z_NO_FLUSH, 1 << 30},
      {"dynamic codes, level 9", 9, Z_DEFAULT_STRATEGY, Z_NO_FLUSH, 1 << 30},
      {"Huffman only", 6, Z_HUFFMAN_ONLY, Z_NO_FLUSH, 1 << 30},
      {"run lengths", 6, Z_RLE, Z_NO_FLUSH, 1 << 30},
      {"sync flush every 1000 bytes", 1, Z_DEFAULT_STRATEGY, Z_SYNC_FLUSH, 1000},
      {"full flush every 65537 bytes", 6, Z_DEFAULT_STRATEGY, Z_FULL_FLUSH, 65537},
      {"partial flush every 3 bytes", 6, Z_DEFAULT_STRATEGY, Z_PARTIAL_FLUSH, 3},
  };
  for (const auto& c : cases) {
    const std::string body = ZlibStream(data, c.level, c.strategy, c.flush, c.chunk);
    // The stream is checked with the test's own inflater first, so a failure below lies in Unpack
    // and not in the writer.
    ASSERT_EQ(Inflate(body), data) << c.name;
    // The 44 'A's take the checksum's place; this works because unpacking does not check the
    // checksum, as AcceptedVariants shows.
    const fs::path p = Write("forms.tulx", "TULX000000000000001E" + std::string(44, 'A') + body);
    util::Error err = UnpackInto(p, dir / "forms.db");
    ASSERT_FALSE(err) << c.name << ": " << err.Message();
    EXPECT_EQ(ReadFile(dir / "forms.db"), data) << c.name;
  }
}

// A project file whose body inflates to `start` followed by `mebibytes` MiB of zeros:
// fully flushed blocks (a mebibyte of zeros repeated), then an empty final block. About
// 1 KiB per MiB.
std::string Bomb(std::string_view start, std::size_t mebibytes) {
  z_stream zs{};
  // Level 9 with memLevel 9 packs a run of zeros as tightly as zlib can.
  EXPECT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY), Z_OK);
  auto flushed = [&](std::string_view in) {
    // Gives the output room for the whole input plus 64 KiB, so a single deflate call with
    // Z_FULL_FLUSH finishes without running out of space.
    std::string block(in.size() + (1 << 16), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    zs.avail_in = static_cast<uInt>(in.size());
    zs.next_out = reinterpret_cast<Bytef*>(block.data());
    zs.avail_out = static_cast<uInt>(block.size());
    // A full flush ends at a byte boundary and resets the history, so the compressed bytes of one
    // chunk decode the same way wherever they are placed. This is what lets the zeros block be
    // repeated verbatim.
    EXPECT_EQ(deflate(&zs, Z_FULL_FLUSH), Z_OK);
    EXPECT_EQ(zs.avail_in, 0u);
    block.resize(block.size() - zs.avail_out);
    return block;
  };
  std::string file = "TULX000000000000001E" + std::string(44, 'A') + flushed(start);
  // One mebibyte of zeros is compressed once and appended mebibytes times, so 2048 gives 2 GiB of
  // output from a file of a few MiB.
  const std::string zeros = flushed(std::string(1 << 20, '\0'));
  deflateEnd(&zs);
  // The extra 2 bytes are for the final block appended after the loop.
  file.reserve(file.size() + zeros.size() * mebibytes + 2);
  for (std::size_t i = 0; i < mebibytes; ++i) file += zeros;
  file += std::string("\x03\x00", 2);  // final fixed-Huffman block holding only its end code
  return file;
}

// The first 100 bytes of a real database file of `pages` pages, and its size.
std::pair<std::string, std::uintmax_t> DatabaseHeader(const fs::path& db, int pages) {
  // Builds a real database: creating the table gives the first page, and each of the pages - 1
  // rows of a 4000-byte zeroblob adds roughly one 4096-byte page.
  auto pool = dbtools::Pool::Create(db.string());
  EXPECT_TRUE(pool);
  EXPECT_TRUE(pool->Exec(util::Context::Background(), "CREATE TABLE t(x)"));
  for (int i = 1; i < pages; ++i) {
    EXPECT_TRUE(pool->Exec(util::Context::Background(), "INSERT INTO t VALUES (zeroblob(4000))"));
  }
  EXPECT_FALSE(pool->Close());
  // SQLite's file header is its first 100 bytes.
  return {ReadFile(db).substr(0, 100), fs::file_size(db)};
}

// A small file unpacking to 2 GiB is stopped at the limit, long before the disk fills,
// and opening it leaves no temporary database behind.
TEST_F(ContainerTest, DecompressionBombIsStopped) {
  // A database of one page gives a genuine header that declares a small size, so the declared size
  // cannot raise the limit past the ratio.
  const auto [header, db_size] = DatabaseHeader(dir / "small.db", 1);
  const std::pair<const char*, std::string> bombs[] = {
      {"zeros", Bomb("", 2048)},
      {"database header declaring one page", Bomb(header, 2048)},
  };
  for (const auto& [name, bytes] : bombs) {
    const fs::path bomb = Write("bomb.tulx", bytes);
    const auto size = fs::file_size(bomb);
    // The bomb must stay under 4 MiB, so the 2 GiB it unpacks to is hundreds of times its own
    // size.
    ASSERT_LT(size, std::uintmax_t{4} << 20);
    util::Error err = UnpackInto(bomb, dir / "bomb.db");
    ASSERT_TRUE(err.Is(legacy::ErrUnpackLimit())) << name << ": " << err.Message();
    EXPECT_THAT(err.Message(),
                ::testing::EndsWith(" bytes) unpacks to more than " + std::to_string(size * legacy::kUnpackRatio) +
                                    " bytes: it is damaged or not a project file"));
    // The partial database left on disk is no larger than the limit, so writing stopped at the
    // limit and not after the whole stream.
    EXPECT_LE(fs::file_size(dir / "bomb.db"), size * legacy::kUnpackRatio) << name;
  }

  testsupport::TempDir tmp;
  // Opening the last bomb written above through a temporary folder must fail with the same error
  // and delete its partial database.
  auto opened = legacy::OpenWithTempDir(dir / "bomb.tulx", tmp.path());
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().Is(legacy::ErrUnpackLimit()));
  EXPECT_TRUE(fs::is_empty(tmp.path()));

  // Small data of mostly zeros stays well within the limit.
  EXPECT_FALSE(UnpackInto(Write("zeros.tulx", Bomb("", 8)), dir / "zeros.db"));
  // 8 MiB of zeros from a file of about 8 KiB unpacks in full, exactly 8 << 20 bytes.
  EXPECT_EQ(fs::file_size(dir / "zeros.db"), std::uintmax_t{8} << 20);
}

// A database's own header allows it past the ratio; free space bounds everything.
TEST_F(ContainerTest, UnpackLimitFollowsDeclaredSizeAndFreeSpace) {
  const auto [header, db_size] = DatabaseHeader(dir / "three.db", 3);
  // The size read from the header matches the real file size, and at least three pages of 4096
  // bytes were written.
  EXPECT_EQ(legacy::DeclaredDatabaseSize(header), db_size);
  EXPECT_GE(db_size, 3u * 4096);
  std::string stale = header;
  // Byte 95 is the low byte of the four-byte header field at offset 92; changing it makes the
  // header's page count untrusted, which shows up as 0.
  stale[95] = static_cast<char>(stale[95] + 1);  // "version valid for" no longer matches
  EXPECT_EQ(legacy::DeclaredDatabaseSize(stale), 0u);
  EXPECT_EQ(legacy::DeclaredDatabaseSize(SampleBytes(100)), 0u);
  // 99 bytes are one short of a full header, which also gives 0.
  EXPECT_EQ(legacy::DeclaredDatabaseSize(header.substr(0, 99)), 0u);

  constexpr std::uint64_t kMiB = 1 << 20;
  // The calls below pass the packed size, the declared size and the free space in that order. A
  // 1000-byte file gets the floor, because 1000 times the ratio is smaller.
  EXPECT_EQ(legacy::UnpackLimit(1000, 0, std::nullopt).bytes, legacy::kUnpackFloor);
  EXPECT_EQ(legacy::UnpackLimit(10 * kMiB, 0, std::nullopt).bytes, 10 * kMiB * legacy::kUnpackRatio);
  // A declared size of 5000 MiB, larger than the ratio allows for 1 MiB, becomes the limit.
  EXPECT_EQ(legacy::UnpackLimit(kMiB, 5000 * kMiB, std::nullopt).bytes, 5000 * kMiB);
  // With 800 MiB free, an eighth (100 MiB) stays free, so the limit drops from 5000 MiB to 700 MiB
  // and is marked as set by space.
  const auto tight = legacy::UnpackLimit(kMiB, 5000 * kMiB, 800 * kMiB);
  EXPECT_TRUE(tight.by_space);
  EXPECT_EQ(tight.bytes, 700 * kMiB);  // an eighth stays free
  // With 100 GiB free, the floor is far below the space bound, so space is not what sets the
  // limit.
  EXPECT_FALSE(legacy::UnpackLimit(1000, 0, std::uint64_t{100} << 30).by_space);
}

}  // namespace
