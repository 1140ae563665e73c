#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/context.hpp"
#include "util/error.hpp"

namespace update {

// One build of a release.
struct Artifact {
  std::string url;
  std::string platform;  // empty matches every platform
  std::string arch;      // empty matches every architecture
  std::string filename;
  std::string filetype;
  std::int64_t size = 0;  // 0 when unknown
  std::string digestAlgo;
  std::string digest;  // standard Base64
  std::string signatureAlgo;
  std::string signature;  // standard Base64
};

// The answer of the manifest request.
struct Manifest {
  int schemaVersion = 0;
  std::string version;
  std::string name;
  std::string notes;
  std::string publishedAt;
  std::vector<Artifact> artifacts;

  // The first artifact whose platform and architecture are empty or equal to the
  // wanted ones, ignoring case.
  std::optional<Artifact> ArtifactFor(std::string_view platform, std::string_view arch) const;
};

// What a successful check offers the page.
struct Available {
  std::string version;
  std::string name;
  std::string notes;
  std::string published_at;
  std::int64_t size = 0;
};

void to_json(nlohmann::ordered_json& j, const Available& a);

// Platform and architecture of this build.
inline constexpr std::string_view kPlatform = "linux";
inline constexpr std::string_view kArch = "amd64";

// The largest manifest answer that is read.
inline constexpr std::int64_t kMaxManifestBytes = 1 << 20;

// Fails with "no access key is available" when the access key is empty.
const util::Error& ErrNoAccessKey();

// Decodes a manifest document; unknown keys are ignored, null values count as absent.
util::Result<Manifest> DecodeManifest(std::string_view body);

// Asks the service for the release on offer: the manifest, nothing when there is
// no release to offer (204 and 404), or an error.
util::Result<std::optional<Manifest>> FetchManifest(const util::Context& ctx, std::string_view base_url,
                                                    std::string_view access_key, std::string_view current_version,
                                                    std::string_view platform, std::string_view arch);

}  // namespace update

// An absent offer is null on the bridge.
template <>
struct nlohmann::adl_serializer<std::optional<update::Available>> {
  template <typename Json>
  static void to_json(Json& j, const std::optional<update::Available>& a) {
    if (a) {
      update::to_json(j, *a);
    } else {
      j = nullptr;
    }
  }
};
