// The cloud requests against the fake service: addresses, escaping, status rules and
// what a failed download leaves behind.

#include <gmock/gmock.h>

#include "app/features/cloud/client.hpp"
#include "app/support/own_file_targets.hpp"
#include "cloud_fixture.hpp"
#include "legacy/container.hpp"
#include "legacy/project_file.hpp"
#include "support/temp_dir.hpp"
#include "util/file.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAre;

// The bucket "a b/c" is percent-escaped as a path segment (a%20b%2Fc) but form-escaped as a query
// value (a+b%2Fc). The setup "s 1" becomes s%201. Targets are listed in request order.
TEST_F(CloudTest, RequestTargetsEscapePathSegmentsAndQueryValues) {
  OpenConnected("a b/c", "42");
  Cloud().Route("/api/vexlor/bucket/a%20b%2Fc/lumex-setups", 200, "[]");
  Cloud().Route("/api/vexlor/lumex/s%201/table-list", 200, "[]");
  Cloud().Route("/api/vexlor/multi-item-history", 200, "{}");
  // input-data has no route, so the fake answers 404. The request is still recorded first.
  EXPECT_TRUE(app::ImportFromConnectedBucket(*app_));  // 404 from the fake
  app::ImportLumexDataFromSkylo(*app_);
  // The table list answers [], which ends the import with this error.
  EXPECT_EQ(Text(app::StartLumexImport(*app_, {"s 1", "S"})), "no tables to import for this E2E setup");
  ASSERT_TRUE(app::GetItemsHistoryData(*app_, {"i"}, {"c"}, "b"));
  const std::string key = std::string("license_key=") + kKeyInQuery;
  EXPECT_THAT(Cloud().Targets(),
              ElementsAre("/api/vexlor/bucket/a%20b%2Fc/input-data?" + key + "&org_id=42",
                          "/api/vexlor/bucket/a%20b%2Fc/lumex-setups?" + key + "&org_id=42",
                          "/api/vexlor/lumex/s%201/table-list?" + key + "&bucket_id=a+b%2Fc&org_id=42",
                          "/api/vexlor/multi-item-history?" + key));
}

// Without an organisation, org_id is left out of every target except the table list, which always
// ends with an empty org_id. It is also left out of the item-history body.
TEST_F(CloudTest, WithoutOrganisationNoOrgIdIsSentButTheTableListEndsWithAnEmptyOne) {
  OpenConnected("b1");
  Cloud().Route("/api/vexlor/multi-item-history", 200, "{}");
  // Neither input-data nor table-list is routed, so both calls fail after their request is
  // recorded.
  EXPECT_TRUE(app::ImportFromConnectedBucket(*app_));
  EXPECT_TRUE(app::StartLumexImport(*app_, {"s", "S"}));
  ASSERT_TRUE(app::GetItemsHistoryData(*app_, {"i"}, {"c"}, "b1"));
  const std::string key = std::string("license_key=") + kKeyInQuery;
  EXPECT_THAT(Cloud().Targets(), ElementsAre("/api/vexlor/bucket/b1/input-data?" + key,
                                             "/api/vexlor/lumex/s/table-list?" + key + "&bucket_id=b1&org_id=",
                                             "/api/vexlor/multi-item-history?" + key));
  EXPECT_EQ(nlohmann::json::parse(Cloud().Requests().back().body),
            nlohmann::json::parse(R"({"item_ids":["i"],"columns":["c"],"bucket":"b1"})"));
}

// A base address ending in "//" still joins the path with a single slash.
TEST_F(CloudTest, BaseAddressWithTrailingSlashesGivesOneSlash) {
  Start(app::Config{Cloud().BaseUrl() + "//", "v1.1.1", "", ""});
  ASSERT_FALSE(app::SetAccessKey(*app_, kKey));
  auto client = app::CloudClient::ForApp(*app_);
  ASSERT_TRUE(client);
  app::CloudCall call;
  call.path = "/api/vexlor/organizations";
  EXPECT_EQ(client->Url(call), Cloud().BaseUrl() + "/api/vexlor/organizations?license_key=" + kKeyInQuery);
}

// A plain http remote base is rejected before any request. A 302 reply is reported as a status
// error, and only one request is recorded, so its location is not followed.
TEST_F(CloudTest, RemoteAddressesMustUseHttpsAndRedirectsAreNotFollowed) {
  Start(app::Config{"http://cloud.example.com", "v1.1.1", "", ""});
  ASSERT_FALSE(app::SetAccessKey(*app_, kKey));
  EXPECT_EQ(Text(app::SendFeedback(*app_, "hi")), "cloud address: address must use https");

  // The app is shut down and replaced so that it can start again against the fake's base address.
  app_->Shutdown();
  app_ = std::make_unique<app::App>();
  StartCloud();
  testsupport::FakeReply moved;
  moved.status = 302;
  moved.content_type = "text/plain";
  moved.location = Cloud().BaseUrl() + "/elsewhere";
  Cloud().Route("/api/vexlor/feedback", moved);
  EXPECT_EQ(Text(app::SendFeedback(*app_, "hi")), "send feedback: status 302");
  EXPECT_EQ(Cloud().Requests().size(), 1u);
}

// Without a stored key, every cloud action returns the same no-key error and the availability
// check reports false. No request is made and no dialog opens.
TEST_F(CloudTest, NoRequestIsMadeWithoutAnAccessKey) {
  auto path = Project("p.tulx", ProjectSpec{.settings = {{"ConnectedBucket", "b1"}}});
  Start(app::Config{Cloud().BaseUrl(), "v1.1.1", "", ""});
  Load(path);
  WaitIdle();
  EXPECT_EQ(host_.Find("lumex_access_checked")->data, host::EventData::array({false}));
  const std::string no_key = app::ErrNoCloudAccessKey().Message();
  EXPECT_EQ(Text(app::OpenTulxFromSkylo(*app_, "b1", "p", "")), no_key);
  EXPECT_EQ(Text(app::ImportFromConnectedBucket(*app_)), no_key);
  EXPECT_EQ(Text(app::StartLumexImport(*app_, {"s", "S"})), no_key);
  EXPECT_EQ(Text(app::SendFeedback(*app_, "x")), no_key);
  EXPECT_EQ(Text(app::GetItemsHistoryData(*app_, {"i"}, {"c"}, "b1").error()), no_key);
  EXPECT_FALSE(app::GetCloudAccount(*app_).has_key);
  app::ImportLumexDataFromSkylo(*app_);
  EXPECT_EQ(host_.Find("lumex_import_error")->data,
            host::EventData::array({"No Skylo access key: enter your access key first"}));
  EXPECT_TRUE(Cloud().Requests().empty());
  EXPECT_TRUE(host_.OpenDialogs().empty());
}

TEST_F(CloudTest, TransportErrorsCarryNeitherKeyNorQuery) {
  // A port from a server that has already stopped gives a transport error without any reply.
  StartCloud();
  // A port nobody listens on: the fake's own port after it is known to be free is not
  // stable, so take one from a server that has gone.
  std::string base;
  {
    testsupport::FakeCloud gone;
    ASSERT_TRUE(gone.Started());
    base = gone.BaseUrl();
  }
  app::CloudClient client(base, kKey);
  app::CloudCall call;
  call.path = "/api/vexlor/organizations";
  auto answer = client.Fetch(util::Context::Background(), call);
  ASSERT_FALSE(answer);
  // The error text may not contain the query, which holds license_key. Text then checks that the
  // key is absent as well.
  EXPECT_EQ(answer.error().Message().find("license_key"), std::string::npos) << answer.error().Message();
  Text(answer.error());
}

// ---- projects stored with a bucket ----

class CloudProjectTest : public CloudTest {
 protected:
  // The bytes of a freshly made project file, used as a valid download.
  std::string ProjectBytes() {
    auto path = Project("source.tulx");
    return testsupport::ReadFile(path);
  }

  // A well-formed project container around a database without any table.
  std::string EmptyContainer() {
    // The container is packed from an empty project, read back as bytes, and its file is removed
    // so that it does not show up among the files the tests inspect.
    auto project = legacy::CreateEmpty();
    EXPECT_TRUE(project);
    const fs::path path = dir_ / "empty.tulx";
    {
      auto out = util::File::Create(path);
      EXPECT_TRUE(out);
      EXPECT_FALSE(legacy::PackToFile(**project, *out));
      EXPECT_FALSE(out->Close());
    }
    EXPECT_FALSE((*project)->Delete());
    std::string bytes = testsupport::ReadFile(path);
    fs::remove(path);
    return bytes;
  }
};

// "b 1" is escaped to b%201 in the path, and the dialog suggests the name plus .tulx. The
// extension check is case-sensitive: the answer cloud.TULX gets ".tulx" appended, so the project
// opens from cloud.TULX.tulx.
TEST_F(CloudProjectTest, OpensTheDownloadedProjectFromTheChosenPath) {
  StartCloud();
  Cloud().Route("/api/vexlor/bucket/b%201/tulx", 200, ProjectBytes());
  const fs::path target = dir_ / "cloud.TULX";
  host_.AnswerDialog(target.string());
  ASSERT_FALSE(app::OpenTulxFromSkylo(*app_, "b 1", "Stock", "7"));
  EXPECT_EQ(host_.OpenDialogs().at(0).default_filename, "Stock.tulx");
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), target.string() + ".tulx");
  EXPECT_EQ(Cloud().Targets().at(0),
            std::string("/api/vexlor/bucket/b%201/tulx?license_key=") + kKeyInQuery + "&org_id=7");
  EXPECT_TRUE(host_.Find("load_done"));
}

// The answer "victim" becomes victim.tulx. Because that file exists and was not chosen itself, the
// call fails before any request, and the file keeps its bytes.
TEST_F(CloudProjectTest, TheDialogAddsTheExtensionAndANameWithoutItReplacesNothing) {
  StartCloud();
  Cloud().Route("/api/vexlor/bucket/b/tulx", 200, ProjectBytes());
  const fs::path victim = dir_ / "victim.tulx";
  testsupport::WriteFile(victim, "old bytes");
  host_.AnswerDialog((dir_ / "victim").string());
  util::Error err = app::OpenTulxFromSkylo(*app_, "b", "p", "");
  EXPECT_EQ(Text(err), "a file named victim.tulx already exists: choose it in the dialog to replace it");
  EXPECT_EQ(host_.OpenDialogs().at(0).filters.at(0).pattern, "*.tulx");
  EXPECT_EQ(testsupport::ReadFile(victim), "old bytes");
  EXPECT_TRUE(Cloud().Requests().empty());
}

// An empty dialog answer counts as a cancel. It returns no error and makes no request.
TEST_F(CloudProjectTest, CancelledDialogEndsWithoutRequest) {
  StartCloud();
  host_.AnswerDialog(std::string());
  EXPECT_FALSE(app::OpenTulxFromSkylo(*app_, "b", "p", ""));
  EXPECT_TRUE(Cloud().Requests().empty());
}

// Every failure leaves the target as it was: absent, or still holding "old bytes". No name
// containing ".part" is left in the directory.
TEST_F(CloudProjectTest, FailedDownloadsLeaveNoFileAndKeepAnExistingOne) {
  StartCloud();
  const fs::path target = dir_ / "out.tulx";
  struct Case {
    const char* name;
    testsupport::FakeReply reply;
    bool existing;
    std::string error;  // empty: only checked to be an error
  };
  // The error keeps only the trimmed body, "not here".
  testsupport::FakeReply not_found{404, "  \n not here \r\n ", "text/plain", {}, false, {}, {}};
  testsupport::FakeReply truncated{
      200, std::string(legacy::kFileHeader) + "partial", "application/octet-stream", {}, true, {}, {}};
  testsupport::FakeReply not_a_project{200, "<html>login</html>", "text/html", {}, false, {}, {}};
  testsupport::FakeReply garbage{
      200, std::string(legacy::kFileHeader) + std::string(4096, 'g'), "application/octet-stream", {}, false, {}, {}};
  testsupport::FakeReply no_tables{200, EmptyContainer(), "application/octet-stream", {}, false, {}, {}};
  // An error page of 2 MB: the error carries its first 500 bytes.
  testsupport::FakeReply long_error{500, std::string(2 << 20, 'e'), "text/html", {}, false, {}, {}};
  const std::vector<Case> cases = {
      {"404 without a file", not_found, false, "download tulx: status 404: not here"},
      {"404 over a file", not_found, true, "download tulx: status 404: not here"},
      {"truncated over a file", truncated, true, ""},
      {"not a project", not_a_project, true, "download tulx: the answer is not a project file"},
      {"header and garbage", garbage, true, "download tulx: the answer is not a project file"},
      {"container without project tables", no_tables, true, "download tulx: the answer is not a project file"},
      {"long error page", long_error, true, "download tulx: status 500: " + std::string(500, 'e') + "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // The error_code overload keeps a missing target from throwing.
    fs::remove(target, ec);
    if (c.existing) testsupport::WriteFile(target, "old bytes");
    Cloud().Route("/api/vexlor/bucket/b/tulx", c.reply);
    host_.AnswerDialog(target.string());
    util::Error err = app::OpenTulxFromSkylo(*app_, "b", "p", "");
    ASSERT_TRUE(err);
    if (!c.error.empty()) {
      EXPECT_EQ(Text(err), c.error);
    }
    if (c.existing) {
      EXPECT_EQ(testsupport::ReadFile(target), "old bytes");
    } else {
      EXPECT_FALSE(fs::exists(target));
    }
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir_.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(std::count_if(left.begin(), left.end(), [](const std::string& n) { return n.find(".part") != n.npos; }),
              0);
  }
}

// A download replaces its target: never the open project's file or working database,
// however they are named.
TEST_F(CloudProjectTest, TheOpenProjectsOwnFilesAreNeverADownloadTarget) {
  // Each case points the dialog at a file of the open project. The call must refuse it before any
  // request and before loading, and leave the current project path unchanged.
  auto open = Project("p.tulx");
  StartCloud();
  Load(open);
  WaitIdle();
  Cloud().Route("/api/vexlor/bucket/b/tulx", 200, ProjectBytes());
  const OwnFileTargets targets(app_->Current(), dir_.path(), ".tulx");
  for (const auto& c : targets.Cases()) {
    // A name without the extension gets it appended, and so names another file.
    if (c.path.extension() != ".tulx") continue;
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    Cloud().ClearRequests();
    host_.AnswerDialog(c.path.string());
    util::Error err = app::OpenTulxFromSkylo(*app_, "b", "p", "");
    EXPECT_EQ(Text(err), c.working_database ? "The open project's working database cannot be overwritten by a "
                                              "download: choose another file name"
                                            : "The open project's file cannot be overwritten by a download: choose "
                                              "another file name");
    EXPECT_TRUE(Cloud().Requests().empty());
    EXPECT_FALSE(host_.Find("add_load"));
    EXPECT_EQ(app_->GetCurrentProjectFilePath(), open.string());
    targets.ExpectUntouched(3);
  }
}

// ---- item history ----

TEST_F(CloudTest, ItemHistoryBodyCarriesTheOrganisationAsNumberAndTheAnswerIsCached) {
  // The item-history request is a JSON POST in which ConnectedOrgID "42" is sent as the number 42.
  OpenConnected("b1", "42");
  Cloud().Route("/api/vexlor/multi-item-history", 200,
                R"({"A":{"Sales":{"column":"Sales","data":[{"label":"2024-01","value":3.5,"found":true}]}}})");
  auto first = app::GetItemsHistoryData(*app_, {"A", "B"}, {"Sales"}, "b1");
  ASSERT_TRUE(first) << first.error().Message();
  const auto& point = first->at("A").at("Sales").data.at(0);
  EXPECT_EQ(point.label, "2024-01");
  EXPECT_EQ(point.value, 3.5);
  EXPECT_TRUE(point.found);
  const auto req = Cloud().Requests().at(0);
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(nlohmann::json::parse(req.body),
            nlohmann::json::parse(R"({"item_ids":["A","B"],"columns":["Sales"],"bucket":"b1","org_id":42})"));
  // The same items, columns and bucket are served from the cache, so the request count stays at
  // one.
  ASSERT_TRUE(app::GetItemsHistoryData(*app_, {"A", "B"}, {"Sales"}, "b1"));
  EXPECT_EQ(Cloud().Requests().size(), 1u);

  Cloud().Route("/api/vexlor/multi-item-history", 500, "boom", "text/plain");
  // Item C is not cached, so the 500 reply is reached and reported with its body.
  EXPECT_EQ(Text(app::GetItemsHistoryData(*app_, {"C"}, {"Sales"}, "b1").error()), "bad status 500: boom");
  Cloud().Route("/api/vexlor/multi-item-history", 200, "[1]");
  // A JSON array where an object is expected gives a parse error.
  EXPECT_TRUE(Text(app::GetItemsHistoryData(*app_, {"D"}, {"Sales"}, "b1").error()).starts_with("parse response"));
}

// ---- account lists and feedback ----

TEST_F(CloudTest, AccountListsAndFeedbackGoThroughTheBackend) {
  StartCloud();
  // An organisation id sent as the number 42 comes back as the text "42". The entry with id "x" is
  // still counted, for a total of two.
  Cloud().Route("/api/vexlor/organizations", 200, R"([{"id":42,"name":"Org"},{"id":"x"}])");
  Cloud().Route(std::string("/api/vexlor/buckets?license_key=") + kKeyInQuery + "&org_id=42", 200,
                R"([{"id":"b1","name":"Bucket"}])");
  // A 201 reply with an empty body counts as a successful feedback send.
  Cloud().Route("/api/vexlor/feedback", 201, "");
  auto orgs = app::GetCloudOrganizations(*app_);
  ASSERT_TRUE(orgs);
  ASSERT_EQ(orgs->size(), 2u);
  EXPECT_EQ(orgs->at(0).id, "42");
  EXPECT_EQ(orgs->at(0).name, "Org");
  auto buckets = app::GetCloudBuckets(*app_, "42");
  ASSERT_TRUE(buckets);
  EXPECT_EQ(buckets->at(0).id, "b1");
  auto account = app::GetCloudAccount(*app_);
  EXPECT_TRUE(account.has_key);
  EXPECT_TRUE(account.consultant);
  // The quote in the message is escaped inside the JSON body.
  ASSERT_FALSE(app::SendFeedback(*app_, "Great \"tool\""));
  const auto sent = Cloud().Requests().back();
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(nlohmann::json::parse(sent.body), nlohmann::json::parse(R"({"message":"Great \"tool\""})"));

  // With only the buckets list answering [], the account reports member but not consultant.
  Cloud().ClearRoutes();
  Cloud().Route("/api/vexlor/buckets", 200, "[]");
  account = app::GetCloudAccount(*app_);
  EXPECT_FALSE(account.consultant);
  EXPECT_TRUE(account.member);
}

}  // namespace
}  // namespace apptest
