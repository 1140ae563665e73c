/*
 * Writes a JSON value to a file as tab-indented text, rendering the whole text before the file is
 * created; each failure, including the one from closing, is wrapped with the path.
 */
#include "util/json_file.hpp"

#include "util/file.hpp"
#include "util/json_write.hpp"

namespace util {

Error WritePrettyJSONFile(const std::filesystem::path& path, const nlohmann::ordered_json& value) {
  const std::string text = MarshalJsonIndent(value, "\t");
  auto file = File::Create(path, 0755);
  if (!file) return WrapErr(file.error(), "error writing data to file (%s)", path);
  if (Error err = file->Write(text)) return WrapErr(err, "error writing data to file (%s)", path);
  return WrapErr(file->Close(), "error writing data to file (%s)", path);
}

}  // namespace util
