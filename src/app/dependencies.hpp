#pragma once

// What is built on a column: the custom categories, calculated columns and matrix
// formulas that use it directly or through other nodes.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy/model.hpp"

namespace app {

struct ColumnDependencies {
  // Categorization name -> its custom categories that use the column.
  std::map<std::string, std::vector<legacy::XmlCustomCategory>> CustomCategories;
  std::vector<legacy::XmlElementTypeCalculatedColumn> CalculatedColumns;
  std::vector<legacy::XmlElementTypeMatrixFormula> MatrixFormulas;

  friend bool operator==(const ColumnDependencies&, const ColumnDependencies&) = default;
};

// custom_categories, calculated_columns, matrix_formulas; empty members as {} and [].
void to_json(nlohmann::ordered_json& j, const ColumnDependencies& v);

// An estimate for the data cache.
std::size_t CacheBytes(const ColumnDependencies& v);

}  // namespace app
