#include "processing/classify.hpp"

#include <algorithm>

#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

namespace {

constexpr std::string_view kPercentage = "Percentage";
constexpr std::string_view kActualValues = "ActualValues";

// A dimension's cells prepared for fast comparison: the storage class rank (NULL,
// number, text, blob) and, for numbers, the value widened so that integers and reals
// compare exactly.
struct SortKeys {
  std::vector<std::uint8_t> rank;
  std::vector<long double> number;
  const std::vector<Cell>* cells = nullptr;
  Collation collation = Collation::Binary;
};

SortKeys MakeKeys(const std::vector<Cell>& cells, Collation collation) {
  SortKeys keys;
  keys.cells = &cells;
  keys.collation = collation;
  keys.rank.resize(cells.size());
  keys.number.resize(cells.size());
  for (std::size_t r = 0; r < cells.size(); ++r) {
    const Cell& c = cells[r];
    switch (c.kind) {
      case Cell::Null:
        keys.rank[r] = 0;
        break;
      case Cell::Integer:
        keys.rank[r] = 1, keys.number[r] = static_cast<long double>(c.i);
        break;
      case Cell::Real:
        keys.rank[r] = 1, keys.number[r] = c.d;
        break;
      case Cell::Text:
        keys.rank[r] = 2;
        break;
      case Cell::Blob:
        keys.rank[r] = 3;
        break;
    }
  }
  return keys;
}

int CompareKeys(const ItemRows& rows, const SortKeys& k, std::uint32_t a, std::uint32_t b) {
  if (k.rank[a] != k.rank[b]) return k.rank[a] < k.rank[b] ? -1 : 1;
  switch (k.rank[a]) {
    case 0:
      return 0;
    case 1:
      return k.number[a] < k.number[b] ? -1 : (k.number[a] > k.number[b] ? 1 : 0);
    case 2:
      return CompareText(rows.texts[(*k.cells)[a].text], rows.texts[(*k.cells)[b].text], k.collation);
    default:
      return CompareText(rows.texts[(*k.cells)[a].text], rows.texts[(*k.cells)[b].text], Collation::Binary);
  }
}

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

// Each item's rank among the items by one dimension, ascending as the database orders
// the values; equal values share a rank.
void RankItems(const ItemRows& rows, const SortKeys& keys, const std::vector<std::uint32_t>& items,
               std::vector<std::uint32_t>& ranks, std::size_t stride, std::size_t dim) {
  struct Entry {
    long double number;
    std::uint32_t row;
    std::uint8_t rank;
  };
  std::vector<Entry> entries(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::uint32_t r = items[i];
    entries[i] = Entry{keys.rank[r] == 1 ? keys.number[r] : 0.0L, r, keys.rank[r]};
  }
  std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.rank == 1) return a.number < b.number;
    return CompareKeys(rows, keys, a.row, b.row) < 0;
  });
  std::uint32_t rank = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0 && CompareKeys(rows, keys, entries[i - 1].row, entries[i].row) != 0) ++rank;
    ranks[entries[i].row * stride + dim] = rank;
  }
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
  std::vector<std::uint32_t> ranks(rows.size() * d);
  for (std::size_t j = 0; j < d; ++j) RankItems(rows, MakeKeys(rows.dims[j], rows.dimCollation[j]), items, ranks, d, j);

  std::vector<std::uint32_t> order = items;
  for (std::size_t i = 0; i < d; ++i) {
    // value i DESC, then every dimension's value from the last to the first DESC,
    // then the ID columns DESC.
    struct Entry {
      std::uint32_t primary;
      std::uint32_t row;
    };
    std::vector<Entry> entries(order.size());
    for (std::size_t n = 0; n < order.size(); ++n) entries[n] = Entry{ranks[order[n] * d + i], order[n]};
    std::sort(entries.begin(), entries.end(), [&](const Entry& a, const Entry& b) {
      if (a.primary != b.primary) return a.primary > b.primary;
      const std::uint32_t* ra = &ranks[a.row * d];
      const std::uint32_t* rb = &ranks[b.row * d];
      for (std::size_t j = d; j-- > 0;) {
        if (ra[j] != rb[j]) return ra[j] > rb[j];
      }
      for (std::size_t k = 0; k < rows.idCount; ++k) {
        const int c = CompareText(rows.Id(a.row, k), rows.Id(b.row, k), rows.idCollation[k]);
        if (c != 0) return c > 0;
      }
      return false;
    });
    for (std::size_t n = 0; n < order.size(); ++n) order[n] = entries[n].row;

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
