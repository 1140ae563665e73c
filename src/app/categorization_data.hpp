#pragma once

// Values per category of a categorization (the records are in kpi.hpp, shared with the
// KPI tiles) and the value cut-offs of percentage dimensions.

#include <cstddef>
#include <vector>

#include "app/kpi.hpp"

namespace app {

std::size_t CacheBytes(const CategorizationData& v);

// The cut-off of one limit between value a (where the running sum reached the target)
// and the next value b; running includes a. Non-finite results are 0.
double getInterpolatedCutoff(double a, double b, double target, double running);

// The column value at which each percentage limit ends, given the column's values
// largest first: a limit whose cumulative sum reaches 100 ends at the smallest value;
// a target that the running sum never reaches gives 0. No values give no cut-offs.
std::vector<double> PercentageCutoffs(const std::vector<double>& values_desc, const std::vector<double>& limits);

}  // namespace app
