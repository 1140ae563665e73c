// The strict number readers and the number forms of texts and documents.

#include <cmath>

#include "fuzz_support.hpp"
#include "util/numbers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Bytes(data, size);
  // An integer that reads must be printed by std::to_string and read back to the same value, so
  // the strict reader accepts what the standard printer writes.
  if (auto i = util::ParseInt(text)) {
    if (util::ParseInt(std::to_string(*i)) != *i) fuzz::Fail("integer does not read back");
  }
  auto v = util::ParseFloat(text);
  if (!v) return 0;
  (void)util::CheckedInt64(*v, "value");
  (void)util::FormatFixed(*v);
  (void)util::FormatJsonNumber(*v);
  (void)util::FormatExponent(*v, 6);
  // NaN and infinities only pass through the formatters above; the shortest-form round trip is
  // checked just for finite values.
  if (!std::isfinite(*v)) return 0;
  const std::string shortest = util::FormatShortest(*v);
  auto back = util::ParseFloat(shortest);
  if (!back || *back != *v) fuzz::Fail("shortest form does not read back", shortest);
  return 0;
}
