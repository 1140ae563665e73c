/*
 * Turns a project received as a byte stream into a DataExtractHolder. The bytes are copied to a
 * temporary upload file, opened as a project and the upload removed; Collect then writes the state
 * table to a temporary file and gathers model parts and settings. The temporary project is deleted
 * on every path, and the data file is removed on failure.
 */
#include "legacy/stream.hpp"

#include <filesystem>

#include "dates/dates.hpp"
#include "legacy/model.hpp"
#include "util/format.hpp"
#include "util/temp_file.hpp"

namespace legacy {

namespace {

void RemoveQuietly(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Reads in 64 KiB chunks until the stream fails; the last short read still writes the gcount bytes
// it got.
util::Error CopyStream(std::istream& stream, util::File& file) {
  std::string buffer(64 * 1024, '\0');
  while (stream) {
    stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize n = stream.gcount();
    if (n > 0) {
      if (util::Error err = file.Write(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return err;
    }
  }
  // End of file ends the loop normally; only badbit, a real read error, counts as failure.
  if (stream.bad()) return util::Error("error reading the stream");
  return {};
}

// A setting by key: the exact key first, else one equal without regard to letter case.
const std::string* FindSetting(const std::map<std::string, std::string>& settings, std::string_view key) {
  // An exact match wins even when another key also matches ignoring case.
  if (auto it = settings.find(std::string(key)); it != settings.end()) return &it->second;
  for (const auto& [k, v] : settings) {
    if (EqualFold(k, key)) return &v;
  }
  return nullptr;
}

// The temporary data file is made first, so DataFile is set before any later step can fail and the
// caller can remove it.
util::Error Collect(ProjectFile& project, DataExtractHolder& holder) {
  const util::Context ctx = util::Context::Background();
  auto file = project.ExtractStateTableToTempFile();
  if (!file) return file.error();
  holder.DataFile = std::move(file->Path);
  holder.ColumnNames = std::move(file->Names);
  holder.ColumnTypes = std::move(file->Types);

  auto model = project.ExtractModelTx(ctx);
  if (!model) return model.error();
  auto settings = project.GetAllSettingsTx(ctx);
  if (!settings) return settings.error();

  const std::string* active = FindSetting(*settings, "ActiveCategorizationSetting");
  if (!active) return util::Error("no active categorization found");
  holder.ActiveCategorization = *active;
  auto categorization = model->GetCategorization(*active);
  if (!categorization) return util::WrapErr(categorization.error(), "active categorization is not found");

  holder.CalculatedColumns = model->GetColumnFormulas();
  holder.MatrixFormulas = model->GetMatrixFormulas();

  const std::string* stamp = FindSetting(*settings, "ImportedFileModifiedDateTime");
  if (!stamp) return util::Error("no import data timestamp found");
  // The stored time stamp must parse with the settings date-time layout, or the whole extraction
  // fails.
  auto time = dates::Parse(dates::kSettingsDateTime, *stamp);
  if (!time) return util::WrapErr(time.error(), "error parsing datetime (%s)", *stamp);
  holder.DataTime = *time;
  holder.Categorization = std::move(*categorization);

  for (std::size_t i = 0; i < holder.ColumnNames.size(); ++i) {
    // "NewABC" is the type BuildDataSourceTables gives categorization columns, so each such column
    // must name a categorization in the model.
    if (holder.ColumnTypes[i] != "NewABC") continue;
    auto c = model->GetCategorization(holder.ColumnNames[i]);
    if (!c) return c.error();
    holder.Categorizations.push_back({holder.ColumnNames[i], std::move(*c)});
  }
  return {};
}

}  // namespace

util::Error DataExtractHolder::CleanUp() {
  std::error_code ec;
  // remove returns false without an error code when the file is absent; that case is reported as a
  // missing file too.
  if (!std::filesystem::remove(DataFile, ec) && !ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return util::WrapErr(util::Error(ec.message()), "error deleting file (%s)", DataFile);
  return {};
}

util::Result<std::shared_ptr<ProjectFile>> OpenFromReader(std::istream& stream) {
  auto upload = util::CreateTemp("", "project_upload_");
  if (!upload) return util::Fail(util::WrapErr(upload.error(), "error creating temporary file"));
  const std::string path = upload->Path().string();
  if (util::Error err = CopyStream(stream, *upload)) {
    upload->Close();
    RemoveQuietly(path);
    return util::Fail(util::WrapErr(err, "error copying uploaded data to tmp file (%s)", path));
  }
  if (util::Error err = upload->Close()) {
    RemoveQuietly(path);
    return util::Fail(util::WrapErr(err, "error closing tmp file (%s)", path));
  }
  // Open works on its own unpacked copy, so the upload is removed straight after, whether or not
  // the open succeeded.
  auto project = Open(path);
  std::error_code ec;
  std::filesystem::remove(path, ec);
  if (!project) return project;
  // A failed removal after a successful open deletes the project too, so the caller receives
  // neither.
  if (ec) {
    (*project)->Delete();
    return util::Fail(util::WrapErr(util::Error(ec.message()), "error removing file (%s)", path));
  }
  return project;
}

util::Result<DataExtractHolder> ExtractFromStream(std::istream& stream) {
  auto project = OpenFromReader(stream);
  if (!project) return util::Fail(project.error());
  DataExtractHolder holder;
  if (util::Error err = Collect(**project, holder)) {
    (*project)->Delete();
    // DataFile is set only once the temporary file exists, so an empty name means no file was
    // made.
    if (!holder.DataFile.empty()) RemoveQuietly(holder.DataFile);
    return util::Fail(err);
  }
  if (util::Error err = (*project)->Delete()) {
    RemoveQuietly(holder.DataFile);
    return util::Fail(err);
  }
  return holder;
}

}  // namespace legacy
