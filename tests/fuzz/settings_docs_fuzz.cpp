// The documents kept in a project's settings tables besides the model: the table
// definitions and the imported-column list.

#include "fuzz_support.hpp"
#include "legacy/tables.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzz::Bytes(data, size);
  if (auto tables = legacy::DecodeTables(text)) {
    const std::string written = legacy::EncodeTables(*tables);
    auto again = legacy::DecodeTables(written);
    if (!again) fuzz::Fail("written table definitions do not read", again.error().Message());
    if (legacy::EncodeTables(*again) != written) fuzz::Fail("table definitions change on a second round", written);
  }
  (void)legacy::DecodeImportColumns(text);
  return 0;
}
