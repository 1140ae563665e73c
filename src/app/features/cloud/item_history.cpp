// History values of several items from the cloud service.

#include <charconv>

#include "app/cache/cache.hpp"
#include "app/features/cloud/client.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/project/project.hpp"
#include "util/format.hpp"

namespace app {

namespace {

constexpr std::chrono::seconds kHistoryTimeout{30};

// Converts the service's JSON into ItemsHistory and turns any exception the conversion throws into
// a failed result, so callers only ever branch on the result.
util::Result<ItemsHistory> Decode(const nlohmann::ordered_json& j) {
  try {
    return j.get<ItemsHistory>();
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

}  // namespace

util::Result<ItemsHistory> GetItemsHistoryData(App& app, const std::vector<std::string>& item_ids,
                                               const std::vector<std::string>& columns, const std::string& bucket) {
  const std::string key = cache::GenerateCacheKey("GetItemsHistoryData", item_ids, columns, bucket);
  // A cached answer is decoded again on each hit. If it no longer decodes, the code goes on to a
  // fresh request instead of failing.
  if (auto hit = cache::GetFromCache<nlohmann::ordered_json>(key)) {
    if (auto decoded = Decode(*hit)) return decoded;
  }
  auto client = CloudClient::ForApp(app);
  if (!client) return util::Fail(client.error());

  nlohmann::ordered_json body{{"item_ids", item_ids}, {"columns", columns}, {"bucket", bucket}};
  const std::string org = GetConnectedOrgID(app);
  // org_id is sent as a number only when the whole text parses as a 64-bit integer. "12x", or a
  // value too large for int64, leaves the field out.
  if (!org.empty()) {
    std::int64_t n = 0;
    auto [end, ec] = std::from_chars(org.data(), org.data() + org.size(), n);
    if (ec == std::errc() && end == org.data() + org.size()) body["org_id"] = n;
  }
  CloudCall call;
  call.path = "/api/vexlor/multi-item-history";
  call.timeout = kHistoryTimeout;
  // The replace error handler substitutes invalid UTF-8 in ids or columns instead of letting dump
  // throw.
  call.json_body = body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  auto answer = client->Fetch(app.Ctx().ctx, call);
  if (!answer) return util::Fail(util::Errorf("do request: %w", answer.error()));
  if (answer->status < 200 || answer->status > 299) {
    return util::Fail(util::Errorf("bad status %d: %s", answer->status, ErrorBody(answer->body)));
  }
  // With exceptions off, malformed JSON yields a discarded value, which the next check catches.
  nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(answer->body, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    return util::Fail(util::Error("parse response: the answer is not a JSON object"));
  }
  auto decoded = Decode(parsed);
  if (!decoded) return util::Fail(util::Errorf("parse response: %w", decoded.error()));
  // Only an answer that both parsed and decoded is cached, and the raw JSON is stored rather than
  // the decoded value.
  cache::StoreInCache(key, std::move(parsed));
  return decoded;
}

}  // namespace app
