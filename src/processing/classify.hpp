#pragma once

// The classification step of a categorization: the items' values in the order the
// database would sort them, and the class each dimension gives each item.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "legacy/model.hpp"
#include "processing/collation.hpp"
#include "util/error.hpp"

namespace processing {

// One SQL value kept for ordering: NULL < numbers < texts < blobs, as the database orders.
struct Cell {
  enum Kind : std::uint8_t { Null, Integer, Real, Text, Blob } kind = Null;
  union {
    std::int64_t i;
    double d;
    std::uint32_t text;  // index into the text store
  };
  Cell() : i(0) {}
};

// The state-table rows read for classification.
struct ItemRows {
  std::size_t idCount = 0;
  std::vector<std::int64_t> rowids;
  std::string idText;
  std::vector<std::size_t> idEnd;
  std::vector<std::vector<Cell>> dims;  // per dimension column, per row
  std::vector<std::string> texts;       // text cells
  std::vector<Collation> dimCollation;
  std::vector<Collation> idCollation;

  std::size_t size() const { return rowids.size(); }
  std::string_view Id(std::size_t row, std::size_t k) const {
    const std::size_t i = row * idCount + k;
    const std::size_t begin = i == 0 ? 0 : idEnd[i - 1];
    return std::string_view(idText).substr(begin, idEnd[i] - begin);
  }
  void AddId(std::string_view text) {
    idText += text;
    idEnd.push_back(idText.size());
  }
  // A Text or Blob cell holding a copy of the bytes.
  Cell AddText(Cell::Kind kind, std::string_view bytes) {
    Cell cell;
    cell.kind = kind;
    cell.text = static_cast<std::uint32_t>(texts.size());
    texts.emplace_back(bytes);
    return cell;
  }
};

// A dimension with its total (Percentage) and class names.
struct Dimension {
  const legacy::XmlCategorizationDimension* def = nullptr;
  double total = 0;
  std::vector<std::string> names;
};

// Each row's category as a code into a table of the distinct names: a million items
// share the few names their classes combine to.
class Categories {
 public:
  explicit Categories(std::size_t rows) : code_(rows, 0), names_{std::string()}, index_{{std::string(), 0}} {}

  const std::string& Of(std::size_t row) const { return names_[code_[row]]; }
  std::uint32_t CodeOf(std::size_t row) const { return code_[row]; }
  void Set(std::size_t row, std::uint32_t code) { code_[row] = code; }
  // The code of a name, added when it is new.
  std::uint32_t Intern(const std::string& name);
  const std::string& Name(std::uint32_t code) const { return names_[code]; }
  std::size_t NameCount() const { return names_.size(); }

 private:
  std::vector<std::uint32_t> code_;
  std::vector<std::string> names_;
  std::unordered_map<std::string, std::uint32_t> index_;
};

// Appends to each row of `items` (indices into rows) its class name, dimension by
// dimension, visiting the rows in the order the database would sort them. Each
// dimension's values are ranked with one sort; the rows are then ordered by those ranks.
util::Error Classify(const ItemRows& rows, const std::vector<Dimension>& dims, const std::vector<std::uint32_t>& items,
                     Categories& category);

// A category name as stored: without NUL characters.
std::string CategoryText(std::string_view name);

}  // namespace processing
