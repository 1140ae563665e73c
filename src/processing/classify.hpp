#pragma once

// The classification step of a categorization: the items' values in the order the
// database would sort them, and the class each dimension gives each item.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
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

// Gives each row of `items` (indices into rows) its category name, dimension by
// dimension, in the order the database would deliver the rows: one sort per dimension.
util::Error Classify(const ItemRows& rows, const std::vector<Dimension>& dims, const std::vector<std::uint32_t>& items,
                     std::vector<std::string>& category);

// A category name as stored: without NUL characters.
std::string CategoryText(std::string_view name);

}  // namespace processing
