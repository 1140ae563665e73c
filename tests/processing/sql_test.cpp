/*
 * Checks StoredNumber against SQLite's own parsing. Each value is formatted with
 * util::FormatFixed, up to 400 literals are selected in one query, and the real the database
 * returns must equal StoredNumber bit for bit, except that zeros of either sign match. Non-finite
 * inputs must give 0, and 1/3 must give 0.333333.
 */
#include "processing/sql.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "support/temp_dir.hpp"
#include "util/numbers.hpp"

namespace processing {
namespace {

// Numbers are stored as the database reads the "%f" literal back: compare with the
// database itself over many values of every magnitude.
TEST(StoredNumber, MatchesTheDatabasesReadingOfTheFixedLiteral) {
  testsupport::TempDir dir;
  auto db = dbtools::Pool::Create((dir.path() / "n.db").string());
  ASSERT_TRUE(db);
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-8, 22);
  std::vector<double> values = {0.0,
                                -0.0,
                                1.0 / 3,
                                2.0 / 3,
                                0.1,
                                0.5,
                                1e-7,
                                -1e-7,
                                5e-7,
                                12.0,
                                1e15 + 0.3,
                                1e19,
                                1.7976931348623157e308,
                                -123456.7890125,
                                4503599627370497.5};
  // Random values with a magnitude of up to 10^-8 to 10^22, added to the hand-picked edge values.
  for (int i = 0; i < 60000; ++i) values.push_back(mantissa(rng) * std::pow(10.0, exponent(rng)));
  constexpr std::size_t kPer = 400;
  for (std::size_t at = 0; at < values.size(); at += kPer) {
    std::string sql = "SELECT ";
    // The last batch takes what is left: the 60,015 values make 150 full batches and one of 15.
    const std::size_t n = std::min(kPer, values.size() - at);
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) sql += ", ";
      sql += util::FormatFixed(values[at + i]);
    }
    auto row = db->QueryRow(util::Context::Background(), sql);
    ASSERT_TRUE(row) << row.error().Message();
    for (std::size_t i = 0; i < n; ++i) {
      const double want = (*row)[i].AsReal();
      const double got = StoredNumber(values[at + i]);
      // A bit-for-bit comparison, with 0.0 and -0.0 allowed to match either way.
      ASSERT_EQ(std::memcmp(&want, &got, sizeof want) == 0 || (want == 0 && got == 0), true)
          << util::FormatFixed(values[at + i]) << " database " << util::FormatShortest(want) << " ours "
          << util::FormatShortest(got);
    }
  }
  EXPECT_EQ(StoredNumber(NAN), 0.0);
  EXPECT_EQ(StoredNumber(INFINITY), 0.0);
  EXPECT_EQ(StoredNumber(-INFINITY), 0.0);
  EXPECT_EQ(StoredNumber(1.0 / 3), 0.333333);
  db->Close();
}

}  // namespace
}  // namespace processing
