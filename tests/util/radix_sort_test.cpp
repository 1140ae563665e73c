#include "util/radix_sort.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using Entry = std::pair<std::uint64_t, std::uint32_t>;  // key, position in the input

// Orders as std::stable_sort does, for keys spread over every digit, keys sharing their
// high or low digits, runs of equal keys (which keep their order) and presorted input.
TEST(RadixSort, OrdersAsAStableSortDoes) {
  std::mt19937_64 rng(11);
  const std::vector<std::pair<std::string, std::function<std::uint64_t(std::size_t)>>> shapes = {
      {"any 64-bit keys", [&](std::size_t) { return rng(); }},
      {"small keys", [&](std::size_t) { return rng() % 1000; }},
      {"high bits only", [&](std::size_t) { return rng() & 0xfff0'0000'0000'0000; }},
      {"a few distinct keys", [&](std::size_t) { return (rng() % 3) * 0x0101'0101'0101'0101; }},
      {"all equal", [](std::size_t) { return std::numeric_limits<std::uint64_t>::max(); }},
      {"descending", [](std::size_t i) { return (std::uint64_t{1} << 40) - i; }},
  };
  for (std::size_t size : {0, 1, 2, 1000, 200000}) {
    for (const auto& [name, key] : shapes) {
      std::vector<Entry> entries(size);
      for (std::size_t i = 0; i < size; ++i) entries[i] = {key(i), static_cast<std::uint32_t>(i)};
      std::vector<Entry> expected = entries;
      std::stable_sort(expected.begin(), expected.end(),
                       [](const Entry& a, const Entry& b) { return a.first < b.first; });
      util::RadixSort(entries, [](const Entry& e) { return e.first; });
      EXPECT_EQ(entries, expected) << name << ", " << size << " entries";
    }
  }
}

}  // namespace
