// The model document as stored in a project: read, written again, and read back.

#include "fuzz_support.hpp"
#include "legacy/model_xml.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  legacy::XmlModel model;
  if (legacy::DecodeModel(fuzz::Bytes(data, size), model)) return 0;
  // What we write from a model we read must read back to the same document.
  const std::string written = legacy::EncodeModel(model);
  legacy::XmlModel again;
  if (util::Error err = legacy::DecodeModel(written, again)) fuzz::Fail("written model does not read", err.Message());
  if (legacy::EncodeModel(again) != written) fuzz::Fail("written model changes on a second round", written);
  return 0;
}
