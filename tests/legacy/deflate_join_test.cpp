#include "legacy/deflate_join.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "legacy/packed_bytes.hpp"

namespace {

using legacy::MakeJoinable;
using testsupport::Inflate;
using testsupport::SampleBytes;
using testsupport::ZlibDeflate;

std::string Libdeflate(const std::string& data, int level) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(level);
  EXPECT_NE(c, nullptr);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
  libdeflate_free_compressor(c);
  return out;
}

std::string RandomBytes(std::size_t size) {
  std::mt19937 rng(7);
  std::string s(size, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// Every part but the last made joinable, then all of them one after another.
std::string Joined(const std::vector<std::string>& streams) {
  std::string joined;
  for (std::size_t i = 0; i < streams.size(); ++i) {
    std::string part = streams[i];
    if (i + 1 < streams.size()) {
      util::Error err = MakeJoinable(part);
      EXPECT_FALSE(err) << "part " << i << ": " << err.Message();
    }
    joined += part;
  }
  return joined;
}

// Streams compressed apart join into one that an independent inflater reads to its end
// as the parts' bytes one after another: every block form, and every bit at which a
// final block can end (short inputs of each length).
TEST(DeflateJoin, JoinedStreamsInflateToThePartsInOrder) {
  const std::vector<std::vector<std::string>> partSets = {
      {"", "x"},
      {"x", ""},
      {"", "", ""},
      {RandomBytes(100000), "incompressible before, text after"},
      {std::string(1 << 20, '\0'), std::string(1 << 20, '\0')},
      {SampleBytes(300000), SampleBytes(5000), "abc"},
  };
  for (int level : {0, 1, 6, 12}) {
    for (const auto& parts : partSets) {
      std::vector<std::string> streams;
      std::string whole;
      for (const auto& part : parts) {
        streams.push_back(Libdeflate(part, level));
        whole += part;
      }
      EXPECT_EQ(Inflate(Joined(streams)), whole) << "level " << level << ", " << parts.size() << " parts";
    }
  }
  const std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";
  for (std::size_t len = 0; len <= text.size(); ++len) {
    const std::string part = text.substr(0, len);
    EXPECT_EQ(Inflate(Joined({Libdeflate(part, 6), Libdeflate(part, 6)})), part + part) << len;
    EXPECT_EQ(Inflate(Joined({ZlibDeflate(part, 6, Z_FIXED), Libdeflate("tail", 1)})), part + "tail") << len;
  }
  const std::string sample = SampleBytes(200000);
  for (int strategy : {Z_FIXED, Z_HUFFMAN_ONLY, Z_RLE, Z_DEFAULT_STRATEGY}) {
    EXPECT_EQ(Inflate(Joined({ZlibDeflate(sample, 6, strategy), ZlibDeflate(sample, 0, strategy),
                              ZlibDeflate("end", 9, strategy)})),
              sample + sample + "end")
        << strategy;
  }
}

// What is not one whole stream is refused and left as it was.
TEST(DeflateJoin, RefusesWhatIsNotOneWholeStream) {
  const std::string stream = Libdeflate(SampleBytes(100000), 6);
  std::string joinable = stream;
  ASSERT_FALSE(MakeJoinable(joinable));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"reserved block type", "\x07"},
      {"stored length without its complement", std::string("\x01\x05\x00\x00\x00", 5)},
      {"cut in half", stream.substr(0, stream.size() / 2)},
      {"no final block", joinable},
  };
  for (const auto& [name, bytes] : cases) {
    std::string s = bytes;
    EXPECT_TRUE(MakeJoinable(s)) << name;
    EXPECT_EQ(s, bytes) << name;
  }
}

}  // namespace
