/*
 * Decodes and fetches the update manifest. FetchManifest builds a query URL carrying the access
 * key, fetches it through Get with a size-capped body, maps 204 and 404 to "no release", and
 * decodes the body. DecodeManifest reads it with Field: absent or null keys keep their defaults,
 * and a wrong type throws. The throw is caught once in DecodeManifest and returned as an error.
 * Describe gives the JSON names Available is written with.
 */
#include "app/update/manifest.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>

#include "app/update/http.hpp"
#include "util/ascii.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"

template <>
struct util::fields::Describe<update::Available> {
  using R = update::Available;
  // to_json writes the Available fields under these names, in this order.
  static constexpr auto kFields = std::make_tuple(F("version", &R::version), F("name", &R::name), F("notes", &R::notes),
                                                  F("published_at", &R::published_at), F("size", &R::size));
};

namespace update {

namespace {

template <typename T>
void Field(const nlohmann::json& j, const char* key, T& out) {
  auto it = j.find(key);
  // An absent or null key leaves out at its default value.
  if (it == j.end() || it->is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::runtime_error(std::string("field ") + key + " is not a text");
  } else {
    // Every non-text field must be a JSON integer. For example, a size of 12.5 is rejected.
    if (!it->is_number_integer()) throw std::runtime_error(std::string("field ") + key + " is not an integer");
  }
  out = it->get<T>();
}

Artifact DecodeArtifact(const nlohmann::json& j) {
  if (!j.is_object()) throw std::runtime_error("artifact is not an object");
  Artifact a;
  Field(j, "url", a.url);
  Field(j, "platform", a.platform);
  Field(j, "arch", a.arch);
  Field(j, "filename", a.filename);
  Field(j, "filetype", a.filetype);
  Field(j, "size", a.size);
  Field(j, "digestAlgo", a.digestAlgo);
  Field(j, "digest", a.digest);
  Field(j, "signatureAlgo", a.signatureAlgo);
  Field(j, "signature", a.signature);
  return a;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const Available& a) { j = util::fields::ToJson(a); }

const util::Error& ErrNoAccessKey() {
  static const util::Error e("no access key is available");
  return e;
}

std::optional<Artifact> Manifest::ArtifactFor(std::string_view platform, std::string_view arch) const {
  // Artifacts are tried in order and the first match wins. An entry with "Linux" and an empty arch
  // matches ("linux", "amd64").
  for (const Artifact& a : artifacts) {
    if ((a.platform.empty() || util::AsciiEqualFold(a.platform, platform)) &&
        (a.arch.empty() || util::AsciiEqualFold(a.arch, arch))) {
      return a;
    }
  }
  return std::nullopt;
}

util::Result<Manifest> DecodeManifest(std::string_view body) {
  try {
    nlohmann::json j = nlohmann::json::parse(body);
    if (!j.is_object()) return util::Fail(util::Error("manifest is not an object"));
    Manifest m;
    Field(j, "schemaVersion", m.schemaVersion);
    Field(j, "version", m.version);
    Field(j, "name", m.name);
    Field(j, "notes", m.notes);
    Field(j, "publishedAt", m.publishedAt);
    if (auto it = j.find("artifacts"); it != j.end() && !it->is_null()) {
      if (!it->is_array()) return util::Fail(util::Error("field artifacts is not a list"));
      for (const auto& a : *it) m.artifacts.push_back(DecodeArtifact(a));
    }
    return m;
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

util::Result<std::optional<Manifest>> FetchManifest(const util::Context& ctx, std::string_view base_url,
                                                    std::string_view access_key, std::string_view current_version,
                                                    std::string_view platform, std::string_view arch) {
  if (base_url.empty()) return util::Fail(util::Error("no Skylo URL configured"));
  if (access_key.empty()) return util::Fail(ErrNoAccessKey());

  std::string base(base_url);
  if (base.ends_with('/')) base.pop_back();
  if (util::Error err = CheckAddress(base)) {
    return util::Fail(util::Errorf("error building update manifest request: %w", err));
  }
  GetRequest request;
  // The access key travels in the query. It is listed in secrets so a transport error never shows
  // it.
  request.url = base + "/api/vexlor/update-manifest?arch=" + QueryEscape(arch) +
                "&license_key=" + QueryEscape(access_key) + "&platform=" + QueryEscape(platform) +
                "&version=" + QueryEscape(current_version);
  request.headers = {"Accept: application/json"};
  request.timeout = std::chrono::seconds(30);
  request.secrets = {std::string(access_key)};

  long status = 0;
  std::string body;
  GetHandlers handlers;
  handlers.on_response = [&](long s, std::int64_t) -> util::Error {
    status = s;
    return {};
  };
  handlers.on_data = [&](std::string_view chunk) -> util::Error {
    // Bodies of non-200 answers are drained without being kept, so they never count toward the
    // size limit.
    if (status != 200) return {};  // the body of another answer is not read
    // For example, 1048000 bytes already held plus a 1000-byte chunk exceeds 1048576, and the
    // transfer stops.
    if (static_cast<std::int64_t>(body.size() + chunk.size()) > kMaxManifestBytes) {
      return util::Errorf("error requesting update manifest: answer is larger than %d bytes", kMaxManifestBytes);
    }
    body.append(chunk);
    return {};
  };
  GetOutcome out = Get(ctx, request, handlers);
  // A handler error, such as the size limit, is returned as it is, without the "requesting"
  // wrapper.
  if (out.handler_error) return util::Fail(out.handler_error);
  if (out.transport) return util::Fail(util::Errorf("error requesting update manifest: %w", out.transport));
  if (out.status == 204 || out.status == 404) return std::optional<Manifest>();
  if (out.status != 200) {
    return util::Fail(util::Errorf("error requesting update manifest: server returned %d", out.status));
  }
  auto manifest = DecodeManifest(body);
  if (!manifest) return util::Fail(util::Errorf("error decoding update manifest: %w", manifest.error()));
  // Schema 0, which includes an absent schemaVersion, and schema 1 are accepted; anything higher
  // is refused.
  if (manifest->schemaVersion > 1) {
    return util::Fail(util::Errorf("update manifest uses unsupported schema version %d", manifest->schemaVersion));
  }
  return std::optional<Manifest>(std::move(*manifest));
}

}  // namespace update
