/*
 * A table-driven test of utils::ToFloat across input kinds: absent values, built-in numbers,
 * enums, text, byte vectors, pointers, optionals, time points, database values and JSON. Each row
 * calls ToFloat as the table is built and stores the Result. The loop then checks either the exact
 * value or the exact error message, together with value_or(0) giving 0.
 */
#include "app/utils/convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

struct Case {
  const char* name;
  util::Result<double> got;
  double want;
  // A null error means the row must succeed with want.
  const char* error;  // nullptr: no error
};

// The enum has an int8 underlying type, so A converts as -3.
enum class Small : std::int8_t { A = -3 };
// Opaque has no conversion, so its error names the type.
struct Opaque {};

TEST(ToFloatTest, Table) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<unsigned char> bytes{'7', '.', '2', '5'};
  const std::vector<char> badBytes{'x'};
  double pointee = 4.5;
  const double* ptr = &pointee;
  const double* nullPtr = nullptr;
  std::chrono::system_clock::time_point when{};

  // 2^53+1 rounds to the nearest double, 2^53 = 9007199254740992, and the largest uint64 rounds up
  // to 2^64. Hex text needs a binary exponent: 0x1.8p1 is 1.5 × 2 = 3, while plain 0x18 fails.
  // Commas, surrounding blanks and out-of-range text fail. Null pointers, null C text and empty
  // optionals succeed as 0.
  const Case cases[] = {
      {"absent", utils::ToFloat(nullptr), 0, nullptr},
      {"double", utils::ToFloat(2.5), 2.5, nullptr},
      {"float widened", utils::ToFloat(0.25f), 0.25, nullptr},
      {"int32", utils::ToFloat(std::int32_t{-7}), -7, nullptr},
      {"int64 nearest", utils::ToFloat(std::int64_t{9007199254740993}), 9007199254740992.0, nullptr},
      {"uint32", utils::ToFloat(std::uint32_t{4000000000u}), 4e9, nullptr},
      {"uint64 max unsigned", utils::ToFloat(std::numeric_limits<std::uint64_t>::max()), 18446744073709551616.0,
       nullptr},
      {"int8", utils::ToFloat(std::int8_t{-5}), -5, nullptr},
      {"enum", utils::ToFloat(Small::A), -3, nullptr},
      {"text", utils::ToFloat(std::string("12.5")), 12.5, nullptr},
      {"text exponent", utils::ToFloat("1e3"), 1000, nullptr},
      {"text sign and fraction", utils::ToFloat(std::string_view("-.5E-1")), -0.05, nullptr},
      {"text hex", utils::ToFloat("0x1.8p1"), 3, nullptr},
      {"text hex without exponent", utils::ToFloat("0x18"), 0, "failed to convert string to float64"},
      {"text decimal comma", utils::ToFloat("12,5"), 0, "failed to convert string to float64"},
      {"text thousands", utils::ToFloat("1,000"), 0, "failed to convert string to float64"},
      {"text blank around", utils::ToFloat(" 12.5"), 0, "failed to convert string to float64"},
      {"text trailing blank", utils::ToFloat("12.5 "), 0, "failed to convert string to float64"},
      {"text word", utils::ToFloat("abc"), 0, "failed to convert string to float64"},
      {"text empty", utils::ToFloat(""), 0, "failed to convert string to float64"},
      {"text out of range", utils::ToFloat("1e400"), 0, "failed to convert string to float64"},
      {"text NaN", utils::ToFloat("NaN"), 0, nullptr},
      {"text -Inf", utils::ToFloat("-Inf"), 0, nullptr},
      {"text infinity", utils::ToFloat("INFINITY"), 0, nullptr},
      {"NaN", utils::ToFloat(nan), 0, nullptr},
      {"infinity", utils::ToFloat(-inf), 0, nullptr},
      {"bool", utils::ToFloat(true), 0, "failed to convert bool to float64"},
      {"bytes", utils::ToFloat(bytes), 7.25, nullptr},
      {"bytes not a number", utils::ToFloat(badBytes), 0, "failed to convert bytes to float64"},
      {"pointer", utils::ToFloat(ptr), 4.5, nullptr},
      {"null pointer", utils::ToFloat(nullPtr), 0, nullptr},
      {"null C text", utils::ToFloat(static_cast<const char*>(nullptr)), 0, nullptr},
      {"optional", utils::ToFloat(std::optional<int>(3)), 3, nullptr},
      {"empty optional", utils::ToFloat(std::optional<int>()), 0, nullptr},
      {"time", utils::ToFloat(when), 0, "failed to convert time to float64"},
      {"record", utils::ToFloat(Opaque{}), 0, "failed to convert (anonymous namespace)::Opaque to float64"},
      {"db null", utils::ToFloat(dbtools::Value()), 0, nullptr},
      {"db integer", utils::ToFloat(dbtools::Value(42)), 42, nullptr},
      {"db real", utils::ToFloat(dbtools::Value(1.5)), 1.5, nullptr},
      {"db text", utils::ToFloat(dbtools::Value("3.25")), 3.25, nullptr},
      {"db text bad", utils::ToFloat(dbtools::Value("3,25")), 0, "failed to convert string to float64"},
      {"db blob", utils::ToFloat(dbtools::Value::Blob("8")), 8, nullptr},
      {"json null", utils::ToFloat(nlohmann::json()), 0, nullptr},
      {"json integer", utils::ToFloat(nlohmann::json(-12)), -12, nullptr},
      {"json unsigned", utils::ToFloat(nlohmann::json(std::numeric_limits<std::uint64_t>::max())),
       18446744073709551616.0, nullptr},
      {"json float", utils::ToFloat(nlohmann::ordered_json(0.5)), 0.5, nullptr},
      {"json text", utils::ToFloat(nlohmann::ordered_json("7")), 7, nullptr},
      {"json bool", utils::ToFloat(nlohmann::ordered_json(false)), 0, "failed to convert bool to float64"},
      {"json array", utils::ToFloat(nlohmann::ordered_json::array()), 0, "failed to convert array to float64"},
      {"json object", utils::ToFloat(nlohmann::ordered_json::object()), 0, "failed to convert object to float64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.error) {
      ASSERT_FALSE(c.got.has_value());
      EXPECT_EQ(c.got.error().Message(), c.error);
      // A failed result must fall back to 0 through value_or.
      EXPECT_EQ(c.got.value_or(0), 0.0);
    } else {
      ASSERT_TRUE(c.got.has_value()) << c.got.error().Message();
      EXPECT_EQ(*c.got, c.want);
    }
  }
}

}  // namespace
