/*
 * Tests two huge-page helpers. TunablesWithHugePages appends glibc.malloc.hugetlb=1 to a tunables
 * string, or returns nothing when a hugetlb setting is already there. HugePagesOnRequest reads the
 * mode that a kernel-style mode list selects.
 */
#include "util/huge_pages.hpp"

#include <gtest/gtest.h>

namespace {

TEST(HugePagesTest, TunablesAddTheSettingAndKeepTheUsersOwn) {
  struct Case {
    const char* current;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {nullptr, "glibc.malloc.hugetlb=1"},
      {"", "glibc.malloc.hugetlb=1"},
      {"glibc.malloc.arena_max=2", "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
      // A choice already made, ours or the user's, is left as it is.
      {"glibc.malloc.hugetlb=0", std::nullopt},
      {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.current ? c.current : "(none)");
    EXPECT_EQ(util::TunablesWithHugePages(c.current), c.want);
  }
}

TEST(HugePagesTest, OnlyTheMadviseModeAsksForThem) {
  // The selected mode is the bracketed word. Only [madvise] counts, and empty text gives false.
  EXPECT_TRUE(util::HugePagesOnRequest("always [madvise] never\n"));
  EXPECT_FALSE(util::HugePagesOnRequest("[always] madvise never\n"));
  EXPECT_FALSE(util::HugePagesOnRequest("always madvise [never]\n"));
  EXPECT_FALSE(util::HugePagesOnRequest(""));
}

}  // namespace
