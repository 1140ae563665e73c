#pragma once

#include <cstddef>
#include <vector>

namespace dbtools {

// Standard-deviation accumulator: Step each value, then Done once.
//
// Done fills the list with zeros up to `periods` values (-1: no filling) and
// returns sqrt(q / n) (population) or sqrt(q / (n - 1)) (sample), q being the
// sum of squared deviations from the mean. A zero divisor gives NaN (no value
// in the population form, one value in the sample form); no value in the
// sample form gives 0.
class StdDev {
 public:
  explicit StdDev(int periods = -1, bool sample = false) : periods_(periods), sample_(sample) {}

  void Step(double v) {
    xs_.push_back(v);
    sum_ += v;
  }
  double Done();

  // After Done: the filled list and its mean.
  const std::vector<double>& values() const { return xs_; }
  double mean() const { return mean_; }
  int periods() const { return periods_; }
  bool sample() const { return sample_; }

 private:
  std::vector<double> xs_;
  double sum_ = 0;
  int periods_;
  bool sample_;
  double mean_ = 0;
};

}  // namespace dbtools
