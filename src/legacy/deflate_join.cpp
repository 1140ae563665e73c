#include "legacy/deflate_join.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace legacy {

namespace {

constexpr unsigned kMaxCodeBits = 15;

// Reads a DEFLATE bit stream: least significant bit of each byte first.
class BitReader {
 public:
  explicit BitReader(std::string_view bytes) : bytes_(bytes) {}

  std::size_t Position() const { return pos_; }
  bool Overrun() const { return pos_ > bytes_.size() * 8; }

  // The next bits from the position (at least 56 of them); zeros past the end.
  std::uint64_t Peek() const {
    const std::size_t byte = pos_ >> 3;
    std::uint64_t word = 0;
    if (byte + sizeof word <= bytes_.size()) {
      std::memcpy(&word, bytes_.data() + byte, sizeof word);
    } else if (byte < bytes_.size()) {
      std::memcpy(&word, bytes_.data() + byte, bytes_.size() - byte);
    }
    return word >> (pos_ & 7);
  }
  void Skip(std::size_t bits) { pos_ += bits; }
  std::uint32_t Read(unsigned bits) {
    const auto value = static_cast<std::uint32_t>(Peek() & ((std::uint64_t{1} << bits) - 1));
    pos_ += bits;
    return value;
  }
  void AlignToByte() { pos_ = (pos_ + 7) & ~std::size_t{7}; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// A canonical Huffman code, decoded by one look-up of its longest code's bits. Each code
// has an entry of the caller's choosing; 0 marks bits that are no code.
class HuffmanCode {
 public:
  // False for lengths that over-subscribe the code; an incomplete code is allowed (its
  // missing codes fail when met). entry(symbol, length) is never 0.
  template <class Entry>
  bool Build(std::span<const std::uint8_t> lengths, Entry entry) {
    std::array<unsigned, kMaxCodeBits + 1> count{};
    unsigned bits = 0;
    for (std::uint8_t len : lengths) {
      ++count[len];
      if (len > bits) bits = len;
    }
    count[0] = 0;
    std::array<unsigned, kMaxCodeBits + 2> next{};
    unsigned code = 0;
    for (unsigned len = 1; len <= kMaxCodeBits; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
      if (count[len] > 0 && code + count[len] > (1u << len)) return false;
    }
    mask_ = (std::uint64_t{1} << bits) - 1;
    table_.assign(std::size_t{1} << bits, 0);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
      const unsigned len = lengths[symbol];
      if (len == 0) continue;
      unsigned c = next[len]++;
      unsigned reversed = 0;
      for (unsigned i = 0; i < len; ++i, c >>= 1) reversed = (reversed << 1) | (c & 1);
      const std::uint16_t e = entry(static_cast<unsigned>(symbol), len);
      for (std::size_t i = reversed; i < table_.size(); i += std::size_t{1} << len) table_[i] = e;
    }
    return true;
  }

  // The entry of the code the bits start with.
  std::uint16_t Lookup(std::uint64_t bits) const { return table_[bits & mask_]; }

 private:
  std::vector<std::uint16_t> table_;
  std::uint64_t mask_ = 0;
};

constexpr std::array<std::uint8_t, 29> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<std::uint8_t, 30> kDistanceExtraBits = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<std::uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

// The entries of a block's codes, for skipping its symbols: the bits a symbol takes with
// its extra bits, and what it is.
constexpr std::uint16_t kBitsMask = 31;
constexpr std::uint16_t kLiteral = 1 << 5;
constexpr std::uint16_t kLength = 2 << 5;
constexpr std::uint16_t kEndOfBlock = 3 << 5;
constexpr std::uint16_t kDistance = 1 << 5;
constexpr std::uint16_t kInvalid = 4 << 5;  // a symbol no stream may use

std::uint16_t LiteralEntry(unsigned symbol, unsigned len) {
  if (symbol < 256) return static_cast<std::uint16_t>(kLiteral | len);
  if (symbol == 256) return static_cast<std::uint16_t>(kEndOfBlock | len);
  if (symbol <= 285) return static_cast<std::uint16_t>(kLength | (len + kLengthExtraBits[symbol - 257]));
  return kInvalid;
}

std::uint16_t DistanceEntry(unsigned symbol, unsigned len) {
  if (symbol >= kDistanceExtraBits.size()) return kInvalid;
  return static_cast<std::uint16_t>(kDistance | (len + kDistanceExtraBits[symbol]));
}

struct FixedCodes {
  HuffmanCode literals;
  HuffmanCode distances;
  FixedCodes() {
    std::array<std::uint8_t, 288> lit{};
    for (std::size_t i = 0; i < lit.size(); ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<std::uint8_t, 30> dist{};
    dist.fill(5);
    literals.Build(lit, LiteralEntry);
    distances.Build(dist, DistanceEntry);
  }
};

// Reads the code lengths of a dynamic block's header into its two codes.
bool ReadDynamicCodes(BitReader& in, HuffmanCode& literals, HuffmanCode& distances) {
  const unsigned nlit = in.Read(5) + 257;
  const unsigned ndist = in.Read(5) + 1;
  const unsigned ncode = in.Read(4) + 4;
  if (nlit > 286 || ndist > 30) return false;
  std::array<std::uint8_t, 19> codeLengths{};
  for (unsigned i = 0; i < ncode; ++i) codeLengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(in.Read(3));
  HuffmanCode lengthCode;
  auto symbolEntry = [](unsigned symbol, unsigned len) { return static_cast<std::uint16_t>(symbol << 4 | len); };
  if (!lengthCode.Build(codeLengths, symbolEntry)) return false;
  std::array<std::uint8_t, 286 + 30> lengths{};
  for (unsigned i = 0; i < nlit + ndist;) {
    const std::uint16_t entry = lengthCode.Lookup(in.Peek());
    if (entry == 0) return false;
    in.Skip(entry & 15);
    const unsigned symbol = entry >> 4;
    if (symbol < 16) {
      lengths[i++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (i == 0) return false;
      value = lengths[i - 1];
      repeat = 3 + in.Read(2);
    } else if (symbol == 17) {
      repeat = 3 + in.Read(3);
    } else {
      repeat = 11 + in.Read(7);
    }
    if (i + repeat > nlit + ndist) return false;
    for (; repeat > 0; --repeat) lengths[i++] = value;
  }
  if (lengths[256] == 0) return false;  // no end-of-block code
  return literals.Build(std::span(lengths).first(nlit), LiteralEntry) &&
         distances.Build(std::span(lengths).subspan(nlit, ndist), DistanceEntry);
}

// Skips a compressed block's symbols up to and with its end-of-block code. One look at
// the stream (56 bits at least) holds a literal and the next symbol, or a length with its
// distance (48 bits at most).
bool SkipSymbols(BitReader& in, const HuffmanCode& literals, const HuffmanCode& distances) {
  while (!in.Overrun()) {
    std::uint64_t bits = in.Peek();
    std::uint16_t entry = literals.Lookup(bits);
    if ((entry & ~kBitsMask) == kLiteral) {
      // Another literal in the same look.
      const unsigned taken = entry & kBitsMask;
      bits >>= taken;
      in.Skip(taken);
      entry = literals.Lookup(bits);
      if ((entry & ~kBitsMask) == kLiteral) {
        in.Skip(entry & kBitsMask);
        continue;
      }
      if ((entry & ~kBitsMask) == kLength) continue;  // read from a fresh look
    }
    if ((entry & ~kBitsMask) == kLength) {
      const unsigned taken = entry & kBitsMask;
      const std::uint16_t distance = distances.Lookup(bits >> taken);
      if ((distance & ~kBitsMask) != kDistance) return false;
      in.Skip(taken + (distance & kBitsMask));
      continue;
    }
    if ((entry & ~kBitsMask) != kEndOfBlock) return false;
    in.Skip(entry & kBitsMask);
    return !in.Overrun();
  }
  return false;
}

struct FinalBlock {
  std::size_t header_bit = 0;  // where its header starts
  std::size_t end_bit = 0;     // just after its end
};

// Walks the stream's blocks to the final one.
util::Result<FinalBlock> FindFinalBlock(std::string_view stream) {
  static const FixedCodes fixed;
  BitReader in(stream);
  HuffmanCode literals;
  HuffmanCode distances;
  for (;;) {
    const std::size_t header = in.Position();
    const bool last = in.Read(1) != 0;
    const unsigned type = in.Read(2);
    bool ok = true;
    switch (type) {
      case 0: {
        in.AlignToByte();
        const std::uint32_t len = in.Read(16);
        const std::uint32_t nlen = in.Read(16);
        ok = (len ^ nlen) == 0xffff;
        in.Skip(std::size_t{len} * 8);
        break;
      }
      case 1:
        ok = SkipSymbols(in, fixed.literals, fixed.distances);
        break;
      case 2:
        ok = ReadDynamicCodes(in, literals, distances) && SkipSymbols(in, literals, distances);
        break;
      default:
        ok = false;
    }
    if (!ok || in.Overrun()) return util::Fail(util::Error("invalid or truncated DEFLATE stream"));
    if (last) return FinalBlock{header, in.Position()};
  }
}

}  // namespace

util::Error MakeJoinable(std::string& stream) {
  auto block = FindFinalBlock(stream);
  if (!block) return block.error();
  stream.resize((block->end_bit + 7) / 8);
  auto bytes = reinterpret_cast<unsigned char*>(stream.data());
  bytes[block->header_bit / 8] &= static_cast<unsigned char>(~(1u << (block->header_bit % 8)));
  // The stored block's three header bits are zeros: in the last byte's unused bits when
  // at least three are left, else in one more byte. Its length and the length's
  // complement follow on the next byte boundary.
  const unsigned used = block->end_bit % 8;
  if (used != 0) bytes[block->end_bit / 8] &= static_cast<unsigned char>((1u << used) - 1);
  const unsigned spare = (8 - used) % 8;
  if (spare < 3) stream.push_back('\0');
  stream.append("\x00\x00\xff\xff", 4);
  return {};
}

}  // namespace legacy
