#include "app/update/version.hpp"

#include <gtest/gtest.h>

namespace update {
namespace {

TEST(IsUpgradeTest, ComparesSemanticVersions) {
  struct Case {
    const char* offered;
    const char* current;
    bool upgrade;
  };
  const Case cases[] = {
      {"1.2.0", "v1.1.1", true},
      {"v1.1.1", "v1.1.1", false},
      {" v1.1.1 ", "1.1.1", false},
      {"v1.1.0", "v1.1.1", false},
      {"v1.10.0", "v1.9.9", true},  // numeric, not textual
      {"v2", "v1.9.9", true},       // short forms
      {"v1.2", "v1.2.0", false},
      {"v1.2.0", "v1.2.0-rc.1", true},  // a release ranks above its pre-releases
      {"v1.2.0-rc.2", "v1.2.0-rc.10", false},
      {"v1.2.0-rc.10", "v1.2.0-rc.2", true},
      {"v1.2.0-beta", "v1.2.0-alpha.1", true},
      {"v1.2.0-alpha.1", "v1.2.0-alpha", true},
      {"v1.2.0-alpha", "v1.2.0-1", true},   // alphanumeric above numeric
      {"v1.2.1+build.5", "v1.2.1", false},  // build metadata is ignored
      {"v99999999999999999999.0.0", "v9.0.0", true},
      {"latest", "v1.0.0", false},
      {"", "v1.0.0", false},
      {"v1.2.3.4", "v1.0.0", false},
      {"v01.2.3", "v1.0.0", false},
      {"v1.2-rc.1", "v1.0.0", false},
      {"V2.0.0", "v1.0.0", false},  // only a lower-case v is taken as the prefix
      {"v1.0.0-01", "v0.1.0", false},
      {"v1.0.0", "not a version", true},
      {"v0.0.1", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsUpgrade(c.offered, c.current), c.upgrade) << c.offered << " vs " << c.current;
  }
}

}  // namespace
}  // namespace update
