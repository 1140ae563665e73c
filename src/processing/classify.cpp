#include "processing/classify.hpp"

#include <algorithm>
#include <bit>
#include <type_traits>
#include <utility>

#include "util/format.hpp"
#include "util/numbers.hpp"
#include "util/radix_sort.hpp"

namespace processing {

namespace {

constexpr std::string_view kPercentage = "Percentage";
constexpr std::string_view kActualValues = "ActualValues";

// The number a classified cell counts as: NULL counts as 0; a text must read as a number.
util::Result<double> CellNumber(const ItemRows& rows, const Cell& cell) {
  switch (cell.kind) {
    case Cell::Null:
      return 0.0;
    case Cell::Integer:
      return static_cast<double>(cell.i);
    case Cell::Real:
      return cell.d;
    default: {
      const std::string& text = rows.texts[cell.text];
      auto v = util::ParseFloat(text);
      if (!v) return util::Fail(util::Errorf("converting %q to a number: %w", text, v.error()));
      return *v;
    }
  }
}

// Dense ranks, ascending: `sorted` holds rows in ascending order, `same(a, b)` tells two
// neighbours apart. Returns the next free rank.
template <typename Same>
std::uint32_t AssignRanks(const std::vector<std::uint32_t>& sorted, std::uint32_t first, Same same,
                          std::vector<std::uint32_t>& ranks, std::size_t stride, std::size_t slot) {
  std::uint32_t rank = first;
  for (std::size_t n = 0; n < sorted.size(); ++n) {
    if (n > 0 && !same(sorted[n - 1], sorted[n])) ++rank;
    ranks[sorted[n] * stride + slot] = rank;
  }
  return sorted.empty() ? first : rank + 1;
}

using KeyedRow = std::pair<std::uint64_t, std::uint32_t>;

// The rows in ascending order of their keys, equal keys in the order given.
std::vector<std::uint32_t> SortByKey(std::vector<KeyedRow>& entries) {
  util::RadixSort(entries, [](const KeyedRow& e) { return e.first; });
  std::vector<std::uint32_t> out(entries.size());
  for (std::size_t n = 0; n < entries.size(); ++n) out[n] = entries[n].second;
  return out;
}

// A key that orders as the integer does.
std::uint64_t IntegerKey(std::int64_t i) { return static_cast<std::uint64_t>(i) ^ (std::uint64_t{1} << 63); }

// A key that orders as the double does (not NaN, which the database never holds); both
// zeros get the same key.
std::uint64_t RealKey(double d) {
  const auto bits = std::bit_cast<std::uint64_t>(d == 0 ? 0.0 : d);
  return (bits >> 63) != 0 ? ~bits : bits | (std::uint64_t{1} << 63);
}

// Rows sorted by a number of theirs, ascending (ties in any order): integers alone, or
// every number as a double.
template <typename Number>
std::vector<std::uint32_t> SortByNumber(const std::vector<std::uint32_t>& rows, const std::vector<Cell>& cells) {
  std::vector<KeyedRow> entries(rows.size());
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const Cell& c = cells[rows[n]];
    if constexpr (std::is_same_v<Number, std::int64_t>) {
      entries[n] = {IntegerKey(c.i), rows[n]};
    } else {
      entries[n] = {RealKey(c.kind == Cell::Integer ? static_cast<double>(c.i) : c.d), rows[n]};
    }
  }
  return SortByKey(entries);
}

// Rows sorted by their numbers as long doubles, ascending (ties in any order).
std::vector<std::uint32_t> SortByWideNumber(const std::vector<std::uint32_t>& rows, const std::vector<Cell>& cells) {
  std::vector<std::pair<long double, std::uint32_t>> entries(rows.size());
  for (std::size_t n = 0; n < rows.size(); ++n) {
    const Cell& c = cells[rows[n]];
    entries[n] = {c.kind == Cell::Integer ? static_cast<long double>(c.i) : static_cast<long double>(c.d), rows[n]};
  }
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::uint32_t> out(rows.size());
  for (std::size_t n = 0; n < rows.size(); ++n) out[n] = entries[n].second;
  return out;
}

// Each item's rank among the items by one dimension, ascending as the database orders
// the values (NULL, numbers, texts by the collation, blobs); equal values share a rank.
// ascending, when given, gets the items in that order (equal values in any order).
// Returns the highest rank given.
std::uint32_t RankItems(const ItemRows& rows, const std::vector<Cell>& cells, Collation collation,
                        const std::vector<std::uint32_t>& items, std::vector<std::uint32_t>& ranks, std::size_t stride,
                        std::size_t slot, std::vector<std::uint32_t>* ascending) {
  std::vector<std::uint32_t> nulls, numbers, texts, blobs;
  bool integers = false, reals = false;
  // Integers of at most 53 bits compare with reals exactly as doubles.
  bool narrow = true;
  constexpr std::int64_t kExact = std::int64_t{1} << 53;
  for (std::uint32_t r : items) {
    switch (cells[r].kind) {
      case Cell::Null:
        nulls.push_back(r);
        break;
      case Cell::Integer:
        integers = true;
        narrow = narrow && cells[r].i >= -kExact && cells[r].i <= kExact;
        numbers.push_back(r);
        break;
      case Cell::Real:
        reals = true;
        numbers.push_back(r);
        break;
      case Cell::Text:
        texts.push_back(r);
        break;
      case Cell::Blob:
        blobs.push_back(r);
        break;
    }
  }
  std::uint32_t next = AssignRanks(
      nulls, 0, [](auto, auto) { return true; }, ranks, stride, slot);
  // Integers and reals together compare exactly as long doubles.
  if (integers && !reals) {
    numbers = SortByNumber<std::int64_t>(numbers, cells);
    next = AssignRanks(
        numbers, next, [&](auto a, auto b) { return cells[a].i == cells[b].i; }, ranks, stride, slot);
  } else if (!integers || narrow) {
    numbers = SortByNumber<double>(numbers, cells);
    auto number = [&](std::uint32_t r) {
      return cells[r].kind == Cell::Integer ? static_cast<double>(cells[r].i) : cells[r].d;
    };
    next = AssignRanks(
        numbers, next, [&](auto a, auto b) { return number(a) == number(b); }, ranks, stride, slot);
  } else {
    numbers = SortByWideNumber(numbers, cells);
    auto wide = [&](std::uint32_t r) {
      return cells[r].kind == Cell::Integer ? static_cast<long double>(cells[r].i)
                                            : static_cast<long double>(cells[r].d);
    };
    next = AssignRanks(
        numbers, next, [&](auto a, auto b) { return wide(a) == wide(b); }, ranks, stride, slot);
  }
  auto byText = [&](std::vector<std::uint32_t>& group, Collation c) {
    auto text = [&](std::uint32_t r) -> const std::string& { return rows.texts[cells[r].text]; };
    std::sort(group.begin(), group.end(),
              [&](std::uint32_t a, std::uint32_t b) { return CompareText(text(a), text(b), c) < 0; });
    next = AssignRanks(
        group, next, [&](auto a, auto b) { return CompareText(text(a), text(b), c) == 0; }, ranks, stride, slot);
  };
  byText(texts, collation);
  byText(blobs, Collation::Binary);
  if (ascending != nullptr) {
    ascending->clear();
    ascending->reserve(items.size());
    for (const auto* group : {&nulls, &numbers, &texts, &blobs})
      ascending->insert(ascending->end(), group->begin(), group->end());
  }
  return next == 0 ? 0 : next - 1;
}

// Sorts each run of items whose every rank is the same by their ID texts (column by
// column, each by its collation), descending.
void OrderTiesById(const ItemRows& rows, const std::vector<std::uint32_t>& ranks, std::size_t stride,
                   std::vector<std::uint32_t>& order) {
  auto tied = [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t j = 0; j < stride; ++j) {
      if (ranks[a * stride + j] != ranks[b * stride + j]) return false;
    }
    return true;
  };
  auto after = [&](std::uint32_t a, std::uint32_t b) {
    for (std::size_t k = 0; k < rows.idCount; ++k) {
      if (const int c = CompareText(rows.Id(a, k), rows.Id(b, k), rows.idCollation[k]); c != 0) return c > 0;
    }
    return false;
  };
  for (std::size_t begin = 0; begin < order.size();) {
    std::size_t end = begin + 1;
    while (end < order.size() && tied(order[begin], order[end])) ++end;
    if (end - begin > 1) std::sort(order.begin() + begin, order.begin() + end, after);
    begin = end;
  }
}

// Orders `order` by one key of each row, descending, keeping the order of equal keys.
void StableSortDescending(std::vector<std::uint32_t>& order, const std::vector<std::uint32_t>& keys, std::size_t stride,
                          std::size_t slot, std::uint32_t highest) {
  util::RadixSort(order, [&](std::uint32_t row) { return std::uint64_t{highest - keys[row * stride + slot]}; });
}

}  // namespace

std::uint32_t Categories::Intern(const std::string& name) {
  auto [it, fresh] = index_.emplace(name, static_cast<std::uint32_t>(names_.size()));
  if (fresh) names_.push_back(name);
  return it->second;
}

util::Error Classify(const ItemRows& rows, const std::vector<Dimension>& dims, const std::vector<std::uint32_t>& items,
                     Categories& category) {
  const std::size_t d = dims.size();
  // Per row: its rank in each dimension.
  std::vector<std::uint32_t> ranks(rows.size() * d);
  std::vector<std::uint32_t> highest(d);
  // With one dimension its ascending order, reversed, is the order by value (ties are
  // ordered by ID after).
  std::vector<std::uint32_t> ascending;
  for (std::size_t j = 0; j < d; ++j) {
    highest[j] = RankItems(rows, rows.dims[j], rows.dimCollation[j], items, ranks, d, j, d == 1 ? &ascending : nullptr);
  }

  std::vector<std::uint32_t> order;
  for (std::size_t i = 0; i < d; ++i) {
    // value i DESC, then every dimension's value from the last to the first DESC (sorted
    // from the least significant key on), then the ID columns DESC.
    if (d == 1) {
      order.assign(ascending.rbegin(), ascending.rend());
    } else {
      order = items;
      for (std::size_t j = 0; j < d; ++j) {
        if (j != i) StableSortDescending(order, ranks, d, j, highest[j]);
      }
      StableSortDescending(order, ranks, d, i, highest[i]);
    }
    OrderTiesById(rows, ranks, d, order);

    const Dimension& dim = dims[i];
    const auto& limits = dim.def->Limits;
    const std::size_t last = limits.size() - 1;
    const bool percentage = dim.def->LimitType == kPercentage;
    const bool actual = dim.def->LimitType == kActualValues;
    // The code a row's category gets when class k is appended, made once per pair.
    const std::size_t known = category.NameCount();
    std::vector<std::int64_t> appended(known * dim.names.size(), -1);
    auto append = [&](std::uint32_t row, std::size_t k) {
      std::int64_t& code = appended[category.CodeOf(row) * dim.names.size() + k];
      if (code < 0) code = category.Intern(category.Of(row) + dim.names[k]);
      category.Set(row, static_cast<std::uint32_t>(code));
    };
    std::size_t k = 0;
    double sum = 0;
    double threshold = dim.total / 100 * limits[0];
    for (std::uint32_t row : order) {
      auto value = CellNumber(rows, rows.dims[i][row]);
      if (!value) return util::Errorf("unable to get row for dimension: %w", value.error());
      if (percentage) {
        sum += *value;
        append(row, k);
        if (sum > threshold && k < last) {
          ++k;
          threshold = dim.total / 100 * limits[k];
          sum = 0;
        }
      } else if (actual) {
        while (k < last && limits[k] > *value) ++k;
        append(row, k);
      } else {
        return util::Errorf("unknown limitype: %s", dim.def->LimitType);
      }
    }
  }
  return {};
}

std::string CategoryText(std::string_view name) {
  std::string out(name);
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

}  // namespace processing
