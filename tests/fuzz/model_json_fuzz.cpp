// Model records as the page sends them: JSON read into the records, written and read back.

#include <nlohmann/json.hpp>

#include "fuzz_support.hpp"
#include "legacy/model_json.hpp"

namespace {

using Json = nlohmann::ordered_json;

template <typename T>
void RoundTrip(const Json& j) {
  auto record = legacy::FromJson<T>(j);
  if (!record) return;
  const Json written = *record;
  auto again = legacy::FromJson<T>(written);
  if (!again) fuzz::Fail("written record does not read", again.error().Message());
  if (!(*again == *record)) fuzz::Fail("record changes on a round trip", written.dump());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte picks the record; the rest is the JSON text.
  const Json j = Json::parse(fuzz::Bytes(data + 1, size - 1), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded()) return 0;
  switch (data[0] % 5) {
    case 0:
      RoundTrip<legacy::XmlModel>(j);
      break;
    case 1:
      RoundTrip<legacy::XmlNode>(j);
      break;
    case 2:
      RoundTrip<legacy::XmlCriterion>(j);
      break;
    case 3:
      RoundTrip<legacy::XmlElementTypeCategorization>(j);
      break;
    default:
      RoundTrip<legacy::XmlElementTypeMatrixFormula>(j);
      break;
  }
  return 0;
}
