// The account facts and lists the page's cloud dialogs show, and the feedback form:
// asked through the backend so that the access key never reaches the page.

#include "app/features/cloud/client.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/project/project.hpp"
#include "util/format.hpp"

namespace app {

namespace {

// The time-out of each list request and of the feedback request.
constexpr std::chrono::seconds kListTimeout{30};

// Only a 200 answer whose body is a JSON array succeeds. Items that are not objects, lack an id,
// or have an id that is neither text nor an integer are skipped; an integer id becomes text, so 42
// and "42" give the same option. A missing or non-text name leaves the name empty.
util::Result<std::vector<CloudOption>> FetchOptions(App& app, CloudCall call) {
  auto client = CloudClient::ForApp(app);
  if (!client) return util::Fail(client.error());
  call.timeout = kListTimeout;
  auto answer = client->Fetch(app.Ctx().ctx, call);
  if (!answer) return util::Fail(util::Errorf("request: %w", answer.error()));
  if (answer->status != 200) return util::Fail(util::Errorf("status %d: %s", answer->status, ErrorBody(answer->body)));
  // With exceptions turned off, malformed JSON yields a discarded value instead of throwing.
  auto parsed = nlohmann::ordered_json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_array()) {
    return util::Fail(util::Error("parse response: the answer is not a JSON list"));
  }
  std::vector<CloudOption> out;
  for (const auto& item : parsed) {
    if (!item.is_object() || !item.contains("id")) continue;
    const auto& id = item.at("id");
    CloudOption option;
    if (id.is_string()) {
      option.id = id.get<std::string>();
    } else if (id.is_number_integer()) {
      option.id = std::to_string(id.get<std::int64_t>());
    } else {
      continue;
    }
    if (item.contains("name") && item.at("name").is_string()) option.name = item.at("name").get<std::string>();
    out.push_back(std::move(option));
  }
  return out;
}

}  // namespace

// Without a key no request is made and all three flags stay false. Consultant and member are never
// both true, because the bucket list is asked for only after the organisations list fails. Any
// failure, including a time-out, counts as not being that kind of account.
CloudAccount GetCloudAccount(App& app) {
  CloudAccount account;
  if (AccessKey(app).empty()) return account;
  account.has_key = true;
  // The service answers the organisations list for consultant accounts only, and the
  // bucket list without an organisation for members of one.
  if (GetCloudOrganizations(app)) {
    account.consultant = true;
  } else if (GetCloudBuckets(app, "")) {
    account.member = true;
  }
  return account;
}

util::Result<std::vector<CloudOption>> GetCloudOrganizations(App& app) {
  CloudCall call;
  call.path = "/api/vexlor/organizations";
  return FetchOptions(app, std::move(call));
}

util::Result<std::vector<CloudOption>> GetCloudBuckets(App& app, const std::string& org_id) {
  CloudCall call;
  call.path = "/api/vexlor/buckets";
  // An empty org_id adds no parameter; that is the form GetCloudAccount uses.
  AddOrgId(call, org_id);
  return FetchOptions(app, std::move(call));
}

util::Error SendFeedback(App& app, const std::string& message) {
  auto client = CloudClient::ForApp(app);
  if (!client) return client.error();
  CloudCall call;
  call.path = "/api/vexlor/feedback";
  call.timeout = kListTimeout;
  // The replace handler substitutes invalid UTF-8 in the message instead of throwing, so every
  // message yields a body.
  call.json_body = nlohmann::ordered_json{{"message", message}}.dump(-1, ' ', false,
                                                                     nlohmann::ordered_json::error_handler_t::replace);
  auto answer = client->Fetch(app.Ctx().ctx, call);
  if (!answer) return util::Errorf("send feedback: %w", answer.error());
  // Unlike the lists, any 2xx status counts as sent.
  if (answer->status < 200 || answer->status > 299) return util::Errorf("send feedback: status %d", answer->status);
  return {};
}

}  // namespace app
