/*
 * Assembles a data set upload from a legacy project file. The project is extracted and converted
 * to a simple model, its state rows and any drilldown and forecast tables are loaded into a
 * temporary database, and the model and table columns are written as JSON to a temporary info
 * file. Upload owns those two temporary files and removes them in its destructor, so a failed New
 * leaves neither behind, and a move hands them over while leaving the source with empty paths.
 * FormParts names the five files of the multipart form, and CheckParts opens each one before a
 * request is built.
 */
#include "dataset/upload.hpp"

#include <fstream>

#include "legacy/stream.hpp"
#include "processing/manager.hpp"
#include "processing/pipeline/loader.hpp"
#include "util/format.hpp"

namespace dataset {

namespace {

void RemoveQuietly(const std::filesystem::path& p) {
  // An empty path means the file was never created or has been handed to another Upload. Removal
  // errors are ignored.
  if (p.empty()) return;
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

std::vector<model::SimpleColumn> Columns(const setup::FileDescription& d) {
  std::vector<model::SimpleColumn> out;
  for (const setup::Column& c : d.Columns) out.push_back({c.Name, c.Type});
  return out;
}

util::Error LoadTables(const std::filesystem::path& db_path, const legacy::DataExtractHolder& extract,
                       const model::SimpleModel& simple, const ExtraTable& drilldown, const ExtraTable& forecast) {
  auto db = dbtools::Pool::Open(db_path.string());
  if (!db) return util::Errorf("error opening database file: %w", db.error());
  // Close guards the error returns below. On success, the explicit Close at the end is the one
  // whose error is reported.
  struct Close {
    dbtools::Pool& db;
    ~Close() { (void)db.Close(); }
  } close{*db};
  // State rows go into table "data" with the column layout that StateDescription derives from the
  // simple model.
  if (auto n = processing::InjectInputFile(*db, extract.DataFile, "data", -1, StateDescription(simple)); !n) {
    return util::Errorf("error injecting state (%s) in database: %w", extract.DataFile, n.error());
  }
  if (!drilldown.path.empty()) {
    if (auto n = processing::InjectInputFile(*db, drilldown.path, "drilldown", -1, drilldown.description); !n) {
      return util::Errorf("error injecting drilldown (%s) in database: %w", drilldown.path, n.error());
    }
  }
  if (!forecast.path.empty()) {
    if (auto n = processing::InjectInputFile(*db, forecast.path, "forecast", -1, forecast.description); !n) {
      return util::Errorf("error injecting forecast (%s) in database: %w", forecast.path, n.error());
    }
  }
  if (util::Error e = db->Close()) return util::Errorf("error closing database: %w", e);
  return {};
}

}  // namespace

setup::FileDescription StateDescription(const model::SimpleModel& m) {
  setup::FileDescription d;
  d.FieldSeparator = ";";
  d.DefaultParsingOptions = {".", ",", "yyyy-mm-dd"};
  for (const model::SimpleColumn& c : m.Columns) d.Columns.push_back({c.Name, c.DataType, {}, ""});
  return d;
}

nlohmann::ordered_json ToJson(const InfoContents& info) {
  auto columns = [](const std::vector<model::SimpleColumn>& v) {
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const auto& c : v) a.push_back(model::ToJson(c));
    return a;
  };
  nlohmann::ordered_json j;
  // ordered_json keeps insertion order, so the info text always lists its keys in this order.
  j["model"] = model::ToJson(info.Model);
  j["has_drilldown"] = info.HasDrilldown;
  j["drilldown_name"] = info.DrilldownName;
  j["drilldown_columns"] = columns(info.DrilldownColumns);
  j["can_aggregate_drilldown"] = info.CanAggregateDrilldown;
  j["uses_dataset2_format"] = info.UsesDataset2Format;
  j["has_forecast"] = info.HasForecast;
  j["forecast_columns"] = columns(info.ForecastColumns);
  return j;
}

util::Result<Upload> Upload::New(tmpfiles::TempLocationProvider& tmp, const std::string& project_file,
                                 const std::string& raw_data_file, const std::string& calculated_data_file,
                                 const ExtraTable& drilldown, const std::string& drilldown_name,
                                 const ExtraTable& forecast) {
  Upload up;
  up.project_file_ = project_file;
  up.raw_data_file_ = raw_data_file;
  up.calculated_data_file_ = calculated_data_file;
  // Every failure of New is wrapped once more as "error creating database", whatever step it came
  // from.
  auto fail = [](const util::Error& e) { return util::Fail(util::Errorf("error creating database: %w", e)); };

  std::ifstream in(project_file, std::ios::binary);
  if (!in) {
    return fail(util::Errorf("error opening project file (%s): %w", project_file,
                             util::PathError("open", project_file, errno)));
  }
  auto extract = legacy::ExtractFromStream(in);
  if (!extract) return fail(util::Errorf("error extracting legacy project from stream: %w", extract.error()));
  // The extracted rows go on every way out; a failure to remove them is only logged.
  struct CleanUp {
    legacy::DataExtractHolder& h;
    ~CleanUp() {
      if (util::Error e = h.CleanUp()) processing::StdLogger().Logf("error cleaning up extracted data: %v", e);
    }
  } clean{*extract};
  auto simple = model::ConvertToSimpleModel(*extract);
  if (!simple) return fail(util::Errorf("error converting to simple model: %w", simple.error()));

  auto db_path = tmp.GetTempFileName();
  if (!db_path) return fail(util::Errorf("error getting temporary file name: %w", db_path.error()));
  up.db_file_ = *db_path;  // removed with up on failure
  if (util::Error e = LoadTables(up.db_file_, *extract, *simple, drilldown, forecast)) return fail(e);

  InfoContents info;
  info.Model = std::move(*simple);
  // A table counts as present exactly when its path is non-empty, the same test LoadTables uses.
  info.HasDrilldown = !drilldown.path.empty();
  info.DrilldownName = drilldown_name;
  info.DrilldownColumns = Columns(drilldown.description);
  info.HasForecast = !forecast.path.empty();
  info.ForecastColumns = Columns(forecast.description);
  // An indent of -1 gives compact single-line JSON, and the replace handler substitutes invalid
  // UTF-8 instead of throwing.
  const std::string text = ToJson(info).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);

  auto info_file = tmp.GetTempFile();
  if (!info_file) return fail(util::Errorf("error creating temp file for info: %w", info_file.error()));
  up.info_file_ = info_file->Path();
  // Close runs only when Write succeeded. Either error is reported under the same message with the
  // info file's path.
  if (util::Error e = info_file->Write(text); e || (e = info_file->Close())) {
    return fail(util::Errorf("error writing data to info file (%s): %w", up.info_file_.string(), e));
  }
  return up;
}

// The temporary paths are exchanged for empty ones so the moved-from destructor removes nothing;
// the three input paths are only moved.
Upload::Upload(Upload&& other) noexcept
    : info_file_(std::exchange(other.info_file_, {})),
      db_file_(std::exchange(other.db_file_, {})),
      project_file_(std::move(other.project_file_)),
      raw_data_file_(std::move(other.raw_data_file_)),
      calculated_data_file_(std::move(other.calculated_data_file_)) {}

// Only the two temporary files are removed; the project, raw and processed files stay where they
// are.
Upload::~Upload() {
  RemoveQuietly(info_file_);
  RemoveQuietly(db_file_);
}

std::vector<ftp::FormField> Upload::FormParts() const {
  // Each part pairs a form field name with a local path and the file name the receiver sees. The
  // second field is empty for all five.
  return {
      {"info_file", "", info_file_.string(), "info.json"},
      {"db_file", "", db_file_.string(), "data.db"},
      {"project_file", "", project_file_, "tul_vexlor_project.tulx"},
      {"raw_data_file", "", raw_data_file_, "input_data.csv"},
      {"calculated_data_file", "", calculated_data_file_, "output_data.csv"},
  };
}

util::Error Upload::CheckParts() const {
  for (const ftp::FormField& f : FormParts()) {
    // The first file that can't be opened stops the check, and its path appears in the error.
    auto file = util::File::Open(f.file_path);
    if (!file) {
      return util::Errorf("error adding to form: %w",
                          util::Errorf("error opening file (%s) for form data: %w", f.file_path, file.error()));
    }
  }
  return {};
}

}  // namespace dataset
