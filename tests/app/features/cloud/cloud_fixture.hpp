#pragma once

// An application started against the fake cloud service, with a stored access key.

#include <gtest/gtest.h>

#include <fstream>

#include "app/features/cloud/cloud.hpp"
#include "app/features/project/project.hpp"
#include "app/support/app_fixture.hpp"
#include "support/fake_cloud.hpp"

namespace apptest {

// Spaces and a plus sign show the key's escaping; "SECRETKEY" must never show up in a text.
inline constexpr const char* kKey = "SECRETKEY k+y";
inline constexpr const char* kKeyInQuery = "SECRETKEY+k%2By";

// One fake service for the whole test program.
inline testsupport::FakeCloud& Cloud() {
  static testsupport::FakeCloud cloud;
  return cloud;
}

class CloudTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ASSERT_TRUE(Cloud().Started()) << "the fake cloud service could not start";
    Cloud().ClearRoutes();
    Cloud().ClearRequests();
  }

  // The key must appear in no log line and no error of any test.
  void TearDown() override {
    EXPECT_EQ(host_.LogText().find("SECRETKEY"), std::string::npos) << host_.LogText();
    for (const auto& e : host_.Events()) EXPECT_EQ(e.data.dump().find("SECRETKEY"), std::string::npos) << e.name;
    AppTest::TearDown();
  }

  void StartCloud(const std::string& base_suffix = "", bool with_key = true) {
    Start(app::Config{Cloud().BaseUrl() + base_suffix, "v1.1.1", "", ""});
    if (with_key) {
      ASSERT_FALSE(app::SetAccessKey(*app_, kKey));
    }
  }

  // A project with the given connection settings, opened against the fake service.
  void OpenConnected(const std::string& bucket, const std::string& org = "", ProjectSpec spec = {}) {
    spec.settings["ConnectedBucket"] = bucket;
    if (!org.empty()) spec.settings["ConnectedOrgID"] = org;
    auto path = Project("p.tulx", spec);
    StartCloud();
    Load(path);
    WaitIdle();
    Cloud().ClearRequests();
    host_.ClearEvents();
  }

  // Waits for the background availability check that a load starts.
  void WaitIdle() {
    host_.WaitUntil([&] { return host_.Find("lumex_access_checked").has_value(); });
  }

  // The error text, checked to be free of the key.
  std::string Text(const util::Error& err) {
    EXPECT_EQ(err.Message().find("SECRETKEY"), std::string::npos) << err.Message();
    return err ? err.Message() : std::string();
  }

  fs::path WriteText(const std::string& name, const std::string& text) { return WriteFile(name, text); }
};

}  // namespace apptest
