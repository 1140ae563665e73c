/*
 * Tests core utilities: error wrapping and matching, a printf-style formatter, number formatting
 * and strict parsing, checked conversion to int64, and cancellable contexts. Error messages join
 * their layers with " :: ", and Is matches a cause as the same error object, not by its text.
 * Contexts form a tree: cancelling one reaches its descendants, even those made later, but never
 * its parent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

#include "util/context.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace {

TEST(ErrorTest, WrapKeepsCauseThroughLayers) {
  const util::Error root("file not found");
  // Wrapping an empty error yields an ok error, not one holding only the context text.
  EXPECT_TRUE(util::WrapErr(util::Error(), "ctx %s", "x").ok());
  auto once = util::WrapErr(root, "error opening project file (%s)", "a.tulx");
  EXPECT_EQ(once.Message(), "error opening project file (a.tulx) :: file not found");
  auto twice = util::WrapErr(once, "outer");
  EXPECT_EQ(twice.Message(), "outer :: error opening project file (a.tulx) :: file not found");
  EXPECT_TRUE(twice.Is(root));
  // An error with the same text is still a different error, so Is fails for it.
  EXPECT_FALSE(twice.Is(util::Error("file not found")));
}

TEST(ErrorTest, ErrorfAttachesPercentW) {
  const util::Error cause("boom");
  auto e = util::Errorf("error initializing session manager: %w", cause);
  EXPECT_EQ(e.Message(), "error initializing session manager: boom");
  EXPECT_TRUE(e.Is(cause));
  // %w attaches its argument as a cause, while %v only prints its text.
  EXPECT_FALSE(util::Errorf("plain %v", cause).Is(cause));
}

TEST(FormatTest, Verbs) {
  struct Case {
    std::string got, want;
  };
  const util::Error err("bad");
  const Case cases[] = {
      {util::Format("%s|%d|%v", "a", 42, -7), "a|42|-7"},
      {util::Format("%f", 2.5), "2.500000"},
      {util::Format("%.2f", 1.005), "1.00"},
      {util::Format("%v %v %v", 1e6, 1234567.5, 2.5), "1e+06 1.2345675e+06 2.5"},
      {util::Format("%v %v", true, err), "true bad"},
      {util::Format("%q", "a\"b\n"), "\"a\\\"b\\n\""},
      {util::Format("%5d|%-3s|%05.1f", 7, "x", -2.25), "    7|x  |-02.2"},
      {util::Format("100%% %s", "done"), "100% done"},
      {util::Format("%s %s", "only"), "only %!s(MISSING)"},
      {util::Format("%v %f", std::numeric_limits<double>::infinity(), std::nan("")), "+Inf NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(NumbersTest, Forms) {
  struct Case {
    double v;
    const char* shortest;
    const char* json;
  };
  // FormatShortest moves to exponent form for 1e6 and 1e-05. FormatJsonNumber keeps plain decimals
  // there and moves to exponents only for 1e-7 and 1e21, without padding the exponent to two
  // digits.
  const Case cases[] = {
      {1e6, "1e+06", "1000000"},
      {1234567.5, "1.2345675e+06", "1234567.5"},
      {2.5, "2.5", "2.5"},
      {123456, "123456", "123456"},
      {0.0001, "0.0001", "0.0001"},
      {0.00001, "1e-05", "0.00001"},
      {1e-7, "1e-07", "1e-7"},
      {1e21, "1e+21", "1e+21"},
      {0, "0", "0"},
      {-3, "-3", "-3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::FormatShortest(c.v), c.shortest) << c.v;
    EXPECT_EQ(util::FormatJsonNumber(c.v), c.json) << c.v;
  }
  // FormatFixed defaults to six decimals, and a second argument sets the count.
  EXPECT_EQ(util::FormatFixed(1.0 / 3), "0.333333");
  EXPECT_EQ(util::FormatFixed(2.5, 2), "2.50");
  EXPECT_EQ(util::FormatJsonNumber(std::nan("")), "0");
}

TEST(NumbersTest, StrictReader) {
  // ParseFloat takes a sign, a leading dot, Infinity and NaN. It rejects spaces, commas, hex, a
  // signed nan and a bare exponent. Underflow gives 0, while overflow is a range error.
  EXPECT_EQ(*util::ParseFloat("1.5"), 1.5);
  EXPECT_EQ(*util::ParseFloat("-2e3"), -2000);
  EXPECT_EQ(*util::ParseFloat("+.5"), 0.5);
  EXPECT_TRUE(std::isinf(*util::ParseFloat("-Infinity")));
  EXPECT_TRUE(std::isnan(*util::ParseFloat("NaN")));
  EXPECT_EQ(*util::ParseFloat("1e-400"), 0);
  for (const char* bad : {"", " 1", "1 ", "1,5", "abc", "--1", "1e", "0x10", "+nan"}) {
    auto r = util::ParseFloat(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_TRUE(r.error().Is(util::ErrSyntax())) << bad;
  }
  auto big = util::ParseFloat("1e400");
  ASSERT_FALSE(big.has_value());
  EXPECT_TRUE(big.error().Is(util::ErrRange()));
  EXPECT_EQ(util::ParseFloat("x1").error().Message(), "strconv.ParseFloat: parsing \"x1\": invalid syntax");

  EXPECT_EQ(*util::ParseInt("-9223372036854775808"), std::numeric_limits<std::int64_t>::min());
  // One past the int64 maximum is a range error, and a decimal point makes a syntax error.
  EXPECT_TRUE(util::ParseInt("9223372036854775808").error().Is(util::ErrRange()));
  EXPECT_TRUE(util::ParseInt("1.0").error().Is(util::ErrSyntax()));
}

// Numbers from outside become 64-bit integers only when they fit.
TEST(NumbersTest, CheckedInt64) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::pair<double, std::int64_t> fits[] = {
      {0, 0},
      {2.9, 2},
      {-2.9, -2},
      {-9223372036854775808.0, std::numeric_limits<std::int64_t>::min()},
      {9223372036854774784.0, 9223372036854774784}};  // the largest double below 2^63
  // The fraction is dropped toward zero, as 2.9 and -2.9 show.
  for (auto [in, want] : fits) EXPECT_EQ(*util::CheckedInt64(in, "X"), want) << in;
  // 2^63 itself and the next double below -2^63 are out of range, as are the non-finite values.
  for (double bad : {9223372036854775808.0, -9223372036854777856.0, 1e30, -1e30, inf, -inf,
                     std::numeric_limits<double>::quiet_NaN()}) {
    auto r = util::CheckedInt64(bad, "Limit");
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().Is(util::ErrRange()));
  }
  // The message names the field that was passed in and prints the value in shortest form.
  EXPECT_EQ(util::CheckedInt64(1e30, "Limit").error().Message(), "value 1e+30 out of range for Limit");
}

TEST(ContextTest, CancelReachesChildrenNotParents) {
  auto [parent, cancel_parent] = util::WithCancel(util::Context::Background());
  auto [child, cancel_child] = util::WithCancel(parent);
  // WithValue adds a key. ValueAs returns a pointer to the stored int, or null for an unknown key.
  auto valued = util::WithValue(child, "k", 5);
  EXPECT_EQ(*valued.ValueAs<int>("k"), 5);
  EXPECT_EQ(valued.ValueAs<int>("other"), nullptr);
  // Cancelling the child reaches the contexts derived from it, such as valued, but leaves parent
  // running.
  cancel_child();
  EXPECT_TRUE(child.Err().Is(util::Canceled()));
  EXPECT_TRUE(valued.Done());
  EXPECT_FALSE(parent.Done());
  // late is made before the parent is cancelled and after is made once it already is; both end up
  // done.
  auto [late, cancel_late] = util::WithCancel(parent);
  cancel_parent();
  EXPECT_TRUE(late.Done());
  auto [after, cancel_after] = util::WithCancel(parent);
  EXPECT_TRUE(after.Done());
  EXPECT_FALSE(util::Context::Background().Done());
}

TEST(ContextTest, DeadlineAndWait) {
  auto [ctx, cancel] = util::WithTimeout(util::Context::Background(), std::chrono::milliseconds(20));
  EXPECT_FALSE(ctx.Done());
  // WaitFor returns true once the context is done within the wait. The 20 ms timeout ends well
  // inside 5 seconds and sets DeadlineExceeded.
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(5)));
  EXPECT_TRUE(ctx.Err().Is(util::DeadlineExceeded()));

  auto [other, cancel_other] = util::WithCancel(util::Context::Background());
  // A cancel from another thread must wake the waiting WaitFor.
  std::thread t([c = cancel_other] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c();
  });
  EXPECT_TRUE(other.WaitFor(std::chrono::seconds(5)));
  t.join();

  // A context that is never done waits out the whole timeout.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(util::Context::Background().WaitFor(std::chrono::milliseconds(50)));
  // The measured time must cover the full 50 ms.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
