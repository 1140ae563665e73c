/*
 * Implements the text encodings. It holds the Windows-1252 table, a strict one-sequence UTF-8
 * decoder (DecodeOne) shared by the validating helpers and the streaming decoder, and three
 * Decoder classes that turn chunked input into UTF-8. The UTF-8 and UTF-16 decoders keep partial
 * sequences and pending bytes between calls. NewDecoder picks the class. A caller feeds chunks
 * with last false and ends with a call where last is true, so leftovers are flushed as U+FFFD.
 */
#include "text/encoding.hpp"

#include <cstdint>

#include "util/format.hpp"
#include "util/utf8.hpp"

namespace text {

namespace {

// Starts from the identity map, so bytes below 0x80 and from 0xA0 to 0xFF equal their code points,
// then overwrites the 32 entries 0x80-0x9F from kHigh.
constexpr std::array<char16_t, 256> BuildWindows1252() {
  // 0x80-0x9F differ from Latin-1; every other byte is its own code point.
  constexpr char16_t kHigh[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};
  std::array<char16_t, 256> table{};
  for (int b = 0; b < 256; ++b) table[b] = static_cast<char16_t>(b);
  for (int b = 0; b < 32; ++b) table[0x80 + b] = kHigh[b];
  return table;
}

// Number of bytes a complete sequence starting with lead needs (1 for invalid leads).
int SequenceLength(unsigned char lead) {
  // Continuation bytes 0x80-0xBF and the overlong leads 0xC0 and 0xC1 are invalid as leads. Leads
  // from 0xF5 up would exceed U+10FFFF.
  if (lead < 0xC2) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 1;
}

// Range of the second byte after lead.
void SecondRange(unsigned char lead, unsigned char& lo, unsigned char& hi) {
  lo = 0x80;
  hi = 0xBF;
  // Narrowing the second byte rules out overlong three- and four-byte forms (E0, F0), surrogates
  // (ED) and code points above U+10FFFF (F4).
  if (lead == 0xE0) lo = 0xA0;
  if (lead == 0xED) hi = 0x9F;
  if (lead == 0xF0) lo = 0x90;
  if (lead == 0xF4) hi = 0x8F;
}

// Decodes one sequence at p (n bytes available). Returns the bytes used, or 0 when the
// sequence is valid so far but cut off by the end of the input; valid is false for an
// ill-formed part (cp is then U+FFFD).
std::size_t DecodeOne(const unsigned char* p, std::size_t n, char32_t& cp, bool& valid) {
  const unsigned char lead = p[0];
  valid = true;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  }
  const int len = SequenceLength(lead);
  if (len == 1) {
    cp = kReplacement;
    valid = false;
    return 1;
  }
  unsigned char lo = 0;
  unsigned char hi = 0;
  SecondRange(lead, lo, hi);
  // Keeps the payload bits of the lead: 5, 4 or 3 for lengths 2, 3 and 4.
  char32_t value = lead & (len == 2 ? 0x1F : len == 3 ? 0x0F : 0x07);
  for (int k = 1; k < len; ++k) {
    // The function returns 0 only when every byte seen so far was in range, so the sequence could
    // still complete in more input.
    if (static_cast<std::size_t>(k) >= n) return 0;
    const unsigned char c = p[k];
    if (c < lo || c > hi) {
      cp = kReplacement;
      valid = false;
      // The ill-formed part is the lead plus the in-range bytes before the bad one, and the bad
      // byte is read again as a new lead. For example, E2 82 41 gives one U+FFFD, then "A".
      return static_cast<std::size_t>(k);
    }
    value = (value << 6) | (c & 0x3F);
    // Only the second byte has a special range; later bytes are plain continuations.
    lo = 0x80;
    hi = 0xBF;
  }
  cp = value;
  return static_cast<std::size_t>(len);
}

class Utf8Decoder final : public Decoder {
 public:
  void Decode(std::string_view in, bool last, std::string& out) override {
    // joined owns held_ plus the new chunk, and in views it, so joined must live until the end of
    // the call.
    std::string joined;
    if (!held_.empty()) {
      joined = held_ + std::string(in);
      held_.clear();
      in = joined;
    }
    if (start_) {
      // A first chunk that could still be the start of a BOM is held whole. For example, a first
      // chunk of EF BB waits, so a mark split across chunks is still dropped.
      if (in.size() < 3 && !last && std::string_view("\xEF\xBB\xBF").starts_with(in)) {
        held_.assign(in);
        return;
      }
      // start_ is cleared once three bytes or the last chunk arrive, so a mark is removed only at
      // the very start of the stream.
      start_ = false;
      if (in.starts_with("\xEF\xBB\xBF")) in.remove_prefix(3);
    }
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    std::size_t i = 0;
    // ASCII and valid sequences are not copied one at a time. The span from run is appended
    // whenever a replacement is written and once at the end.
    std::size_t run = 0;  // start of the bytes copied unchanged
    while (i < n) {
      if (p[i] < 0x80) {
        ++i;
        continue;
      }
      char32_t cp = 0;
      bool valid = true;
      const std::size_t used = DecodeOne(p + i, n - i, cp, valid);
      // The sequence is cut off by the end of this chunk. The valid span is flushed and the tail
      // is kept in held_, to be joined to the next chunk.
      if (used == 0) {
        if (!last) {
          out.append(in.data() + run, i - run);
          held_.assign(in.substr(i));
          return;
        }
        // Cut off at the end of the stream: the rest is one ill-formed part.
        out.append(in.data() + run, i - run);
        util::AppendUtf8(out, kReplacement);
        run = i = n;
        break;
      }
      if (!valid) {
        out.append(in.data() + run, i - run);
        util::AppendUtf8(out, kReplacement);
        i += used;
        run = i;
        continue;
      }
      i += used;
    }
    // Flushes the last unchanged span.
    out.append(in.data() + run, n - run);
  }

 private:
  bool start_ = true;
  std::string held_;
};

class Windows1252Decoder final : public Decoder {
 public:
  // Each byte maps on its own, so nothing carries over between chunks.
  void Decode(std::string_view in, bool, std::string& out) override {
    for (unsigned char c : in) {
      if (c < 0x80) {
        out += static_cast<char>(c);
      } else {
        util::AppendUtf8(out, kWindows1252[c]);
      }
    }
  }
};

class Utf16Decoder final : public Decoder {
 public:
  void Decode(std::string_view in, bool last, std::string& out) override {
    for (unsigned char c : in) {
      // A byte waits in byte_ until its partner arrives, even across chunks.
      if (!have_byte_) {
        byte_ = c;
        have_byte_ = true;
        continue;
      }
      have_byte_ = false;
      const char16_t unit = little_ ? static_cast<char16_t>(byte_ | (c << 8)) : static_cast<char16_t>((byte_ << 8) | c);
      if (start_) {
        start_ = false;
        // Only the first unit is checked. FEFF is a mark in the current order and is dropped. FFFE
        // means the bytes were FE FF, so the rest of the stream is read big-endian.
        if (unit == 0xFEFF) continue;
        if (unit == 0xFFFE) {
          little_ = false;
          continue;
        }
      }
      Unit(unit, out);
    }
    // At the end, an unpaired high surrogate and an odd trailing byte each become one U+FFFD.
    if (last) {
      if (high_ != 0) util::AppendUtf8(out, kReplacement);
      if (have_byte_) util::AppendUtf8(out, kReplacement);
      high_ = 0;
      have_byte_ = false;
    }
  }

 private:
  void Unit(char16_t unit, std::string& out) {
    // A low surrogate completes the pending pair. For example, D83D then DE00 gives
    // 0x10000+(0x3D<<10)+0x200 = U+1F600. Anything else first writes U+FFFD for the lone high
    // surrogate, then goes on to handle the unit normally.
    if (high_ != 0) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        util::AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(high_) - 0xD800) << 10) + (unit - 0xDC00));
        high_ = 0;
        return;
      }
      util::AppendUtf8(out, kReplacement);
      high_ = 0;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      high_ = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      util::AppendUtf8(out, kReplacement);
    } else if (unit < 0x80) {
      out += static_cast<char>(unit);
    } else {
      util::AppendUtf8(out, unit);
    }
  }

  bool start_ = true;
  bool little_ = true;
  bool have_byte_ = false;
  unsigned char byte_ = 0;
  // Zero means no high surrogate is pending, since valid high surrogates are never zero.
  char16_t high_ = 0;
};

}  // namespace

const std::array<char16_t, 256> kWindows1252 = BuildWindows1252();

util::Result<Encoding> ParseEncoding(std::string_view text) {
  if (text == kEncodingWindows1252) return Encoding::kWindows1252;
  if (text == kEncodingUtf8) return Encoding::kUtf8;
  if (text == kEncodingUtf8Bom) return Encoding::kUtf8Bom;
  if (text == kEncodingUtf16LeBom) return Encoding::kUtf16LeBom;
  return util::Fail(util::Errorf("invalid encoding (%s)", text));
}

int Windows1252Byte(char32_t cp) {
  // Below 0x80 and from 0xA0 to 0xFF, the byte equals the code point. Anything else is searched
  // among the 32 table entries 0x80-0x9F, so a code point from 0x80 to 0x9F has a byte only where
  // the table maps one to it.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (int b = 0x80; b < 0xA0; ++b) {
    if (kWindows1252[b] == cp) return b;
  }
  return -1;
}

namespace {

// NextCodePoint that also tells whether the sequence was well formed.
char32_t NextChecked(std::string_view text, std::size_t& i, bool& valid) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  const std::size_t n = text.size() - i;
  char32_t cp = 0;
  std::size_t used = DecodeOne(p, n, cp, valid);
  // A sequence cut off by the end of the text consumes all remaining bytes as one U+FFFD, so i
  // always advances. The caller must keep i below text.size().
  if (used == 0) {
    // Valid so far but cut off: the rest is one ill-formed part.
    cp = kReplacement;
    valid = false;
    used = n;
  }
  i += used;
  return cp;
}

}  // namespace

char32_t NextCodePoint(std::string_view text, std::size_t& i) {
  bool valid = true;
  return NextChecked(text, i, valid);
}

std::size_t CutAtCharBoundary(std::string_view text, std::size_t max) {
  if (text.size() <= max) return text.size();
  std::size_t cut = max;
  // Step back over continuation bytes to the start of the character that crosses max.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80 && max - cut < 3) --cut;
  // Still on a continuation byte after the steps back means the text is not valid UTF-8 there, so
  // the cut stays at max.
  if ((static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) return max;  // not UTF-8: cut at max
  return cut;
}

// Well-formed sequences are copied byte for byte, and each maximal ill-formed part becomes one
// U+FFFD.
std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    bool valid = true;
    NextChecked(text, i, valid);
    if (!valid) {
      util::AppendUtf8(out, kReplacement);
    } else {
      out.append(text, start, i - start);
    }
  }
  return out;
}

std::unique_ptr<Decoder> NewDecoder(Encoding encoding) {
  switch (encoding) {
    case Encoding::kWindows1252:
      return std::make_unique<Windows1252Decoder>();
    case Encoding::kUtf16LeBom:
      return std::make_unique<Utf16Decoder>();
    case Encoding::kUtf8:
    case Encoding::kUtf8Bom:
      break;
  }
  // Both UTF-8 names share one decoder, which drops a leading mark either way.
  return std::make_unique<Utf8Decoder>();
}

}  // namespace text
