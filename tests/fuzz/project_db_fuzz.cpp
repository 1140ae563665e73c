// A project database as it comes out of a project file: any bytes checked before they
// may replace the open project.

#include "fuzz_support.hpp"
#include "legacy/validate.hpp"
#include "util/file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto db = fuzz::WorkDir() / "project.db";
  std::error_code ec;
  for (const char* side : {"-wal", "-shm", "-journal"}) std::filesystem::remove(db.string() + side, ec);
  {
    auto f = util::File::Create(db);
    if (!f || f->Write(fuzz::Bytes(data, size)) || f->Close()) fuzz::Fail("cannot write the input file");
  }
  (void)legacy::ValidateProjectDatabase(util::Context::Background(), db);
  return 0;
}
