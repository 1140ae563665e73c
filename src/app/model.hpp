#pragma once

// Names the model gives to the result tables of its nodes.

#include <string>
#include <string_view>

namespace app {

// "categorization_", "calculated_" or "matrixformula_" followed by the sanitised element name.
std::string CategorizationTableName(std::string_view name);
std::string CalculatedColumnTableName(std::string_view name);
std::string MatrixFormulaTableName(std::string_view name);

}  // namespace app
