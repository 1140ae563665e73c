#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "calculation/expression.hpp"
#include "calculation/value.hpp"

namespace calculation {

// The 42 registered function names, upper case: 33 that compute and 9 retired ones.
std::span<const std::string_view> FunctionNames();

// The function table of a prepared formula; IMPORTDATE and FILEDATE report the day
// numbers of the dates given here.
std::shared_ptr<const FunctionTable> StandardFunctions(DateTime importDate, DateTime fileDate);

// The table of the formula test: FILEDATE and IMPORTDATE report today, and IF reads
// only the argument it returns.
std::shared_ptr<const FunctionTable> TestFunctions();

// The z-score for a service level p in percent: the value of the first table key
// (50, 50.5, ... 100) not below p; 0 above 100 or for not-a-number.
double GetZScore(double p);

}  // namespace calculation
