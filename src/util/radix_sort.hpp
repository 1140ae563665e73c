#pragma once

// A stable least-significant-digit radix sort on 64-bit keys: for millions of elements
// several times faster than a comparison sort, which it replaces where keys are integers
// or can be made to order as integers do.

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace util {

// Sorts items ascending by key(item), a std::uint64_t; items with equal keys keep their
// order. Digits that every key shares cost no pass.
template <typename T, typename Key>
void RadixSort(std::vector<T>& items, Key key) {
  constexpr unsigned kBits = 11;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << kBits) - 1;
  constexpr unsigned kPasses = (64 + kBits - 1) / kBits;
  if (items.size() < 2) return;
  std::vector<std::array<std::size_t, kMask + 1>> counts(kPasses);
  for (const T& item : items) {
    const std::uint64_t k = key(item);
    for (unsigned p = 0; p < kPasses; ++p) ++counts[p][(k >> (p * kBits)) & kMask];
  }
  std::vector<T> scratch(items.size());
  for (unsigned p = 0; p < kPasses; ++p) {
    auto& start = counts[p];
    if (start[(key(items[0]) >> (p * kBits)) & kMask] == items.size()) continue;
    std::size_t sum = 0;
    for (std::size_t& c : start) sum += std::exchange(c, sum);
    for (const T& item : items) scratch[start[(key(item) >> (p * kBits)) & kMask]++] = item;
    items.swap(scratch);
  }
}

}  // namespace util
