// The end-to-end requests: the setups of a bucket, one setup, its table list and tables.

#include "app/features/cloud/lumex_requests.hpp"

#include "util/format.hpp"

namespace app {

namespace {

// Listing and setup calls get 30 seconds. A table download gets ten times as long.
constexpr std::chrono::seconds kListTimeout{30};
constexpr std::chrono::seconds kTableTimeout{300};

// A JSON answer decoded into T, with the texts every list request shares.
template <typename T>
util::Result<T> FetchJson(App& app, const CloudClient& client, const CloudCall& call) {
  auto answer = client.Fetch(app.Ctx().ctx, call);
  if (!answer) return util::Fail(util::Errorf("request: %w", answer.error()));
  if (answer->status != 200) return util::Fail(util::Errorf("status %d: %s", answer->status, ErrorBody(answer->body)));
  try {
    return nlohmann::ordered_json::parse(answer->body).get<T>();
  } catch (const std::exception& e) {
    return util::Fail(util::Errorf("parse response: %w", util::Error(e.what())));
  }
}

}  // namespace

util::Result<std::vector<LumexSetupInfo>> getLumexSetupsForConnectedBucket(App& app, const CloudClient& client,
                                                                           const std::string& bucket,
                                                                           const std::string& org) {
  CloudCall call;
  call.path = "/api/vexlor/bucket/" + PathSegmentEscape(bucket) + "/lumex-setups";
  call.timeout = kListTimeout;
  AddOrgId(call, org);
  return FetchJson<std::vector<LumexSetupInfo>>(app, client, call);
}

util::Result<LumexSetupData> getLumexSetupFromCloud(App& app, const CloudClient& client, const std::string& setup,
                                                    const std::string& org) {
  CloudCall call;
  call.path = "/api/vexlor/lumex/" + PathSegmentEscape(setup);
  call.timeout = kListTimeout;
  AddOrgId(call, org);
  return FetchJson<LumexSetupData>(app, client, call);
}

util::Result<std::vector<std::string>> getLumexTableList(App& app, const CloudClient& client, const std::string& setup,
                                                         const std::string& bucket, const std::string& org) {
  CloudCall call;
  call.path = "/api/vexlor/lumex/" + PathSegmentEscape(setup) + "/table-list";
  call.timeout = kListTimeout;
  // The table list sends bucket_id and org_id as query pairs, and includes org_id even when org is
  // empty.
  call.query = {{"bucket_id", bucket}, {"org_id", org}};
  return FetchJson<std::vector<std::string>>(app, client, call);
}

// The response body goes into file, which the caller closes. A non-200 answer is reported using
// ErrorBody on the answer's body.
util::Error downloadLumexTable(App& /*app*/, const CloudClient& client, const std::string& setup,
                               const std::string& table, const std::string& org, util::File& file) {
  CloudCall call;
  call.path = "/api/vexlor/lumex/" + PathSegmentEscape(setup) + "/table/" + PathSegmentEscape(table);
  call.timeout = kTableTimeout;
  AddOrgId(call, org);
  // Uses a background context rather than the app's context.
  auto answer = client.Download(util::Context::Background(), call, file);
  if (!answer) return util::Errorf("download: %w", answer.error());
  if (answer->status != 200) return util::Errorf("download status %d: %s", answer->status, ErrorBody(answer->body));
  return {};
}

}  // namespace app
