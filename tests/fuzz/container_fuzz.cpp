// The project file container: any bytes as a project file, unpacked into a database file.

#include "fuzz_support.hpp"
#include "legacy/container.hpp"
#include "util/file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto in = fuzz::WorkDir() / "in.tulx";
  const auto out = fuzz::WorkDir() / "out.db";
  {
    auto f = util::File::Create(in);
    if (!f || f->Write(fuzz::Bytes(data, size)) || f->Close()) fuzz::Fail("cannot write the input file");
  }
  util::Error err = legacy::Unpack(in, out);
  // A stream that unpacks is at least as long as the fixed header and checksum.
  if (!err && size < legacy::kBodyOffset) fuzz::Fail("unpacked a file without its header");
  return 0;
}
