#pragma once

// A criterion of a filter or slicer built field by field.

#include <string>
#include <utility>
#include <vector>

#include "legacy/model.hpp"

namespace apptest {

inline legacy::XmlCriterion Criterion(std::string op, std::string column, std::string type, std::string compare,
                                      std::vector<std::string> targets) {
  legacy::XmlCriterion c;
  c.LogicOperator = std::move(op);
  c.Column.Name = std::move(column);
  c.Column.ColumnType = std::move(type);
  c.CompareType = std::move(compare);
  c.Target = std::move(targets);
  return c;
}

}  // namespace apptest
