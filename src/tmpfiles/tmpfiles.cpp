/*
 * tmpProvider creates files in its base folder through util::CreateTemp with the "tmpfile_"
 * prefix. GetTempFileName reuses GetTempFile and closes the file, so the caller gets only its
 * path.
 */
#include "tmpfiles/tmpfiles.hpp"

#include "util/format.hpp"
#include "util/temp_file.hpp"

namespace tmpfiles {

util::Result<util::File> tmpProvider::GetTempFile() {
  auto file = util::CreateTemp(base_, "tmpfile_");
  if (!file) return util::Fail(util::Errorf("error creating temp file in base (\"%s\"): %w", base_, file.error()));
  return file;
}

util::Result<std::filesystem::path> tmpProvider::GetTempFileName() {
  auto file = GetTempFile();
  if (!file) return util::Fail(file.error());
  std::filesystem::path path = file->Path();
  // When closing fails, the created file stays on disk; nothing here removes it.
  if (util::Error err = file->Close()) return util::Fail(util::Errorf("error closing temp file (%s): %w", path, err));
  return path;
}

std::unique_ptr<TempLocationProvider> NewTempProvider(std::filesystem::path base) {
  return std::make_unique<tmpProvider>(std::move(base));
}

}  // namespace tmpfiles
