#pragma once
// A data set as a bucket upload sends it: the project file, the raw and processed data,
// a small database of the evaluated rows with the optional drill-down and forecast
// tables, and an info file describing the model in its simple form.

#include <filesystem>
#include <string>
#include <vector>

#include "ftp/ftp.hpp"
#include "model/simple_model.hpp"
#include "setup/records.hpp"
#include "tmpfiles/tmpfiles.hpp"
#include "util/error.hpp"

namespace dataset {

// The info file's contents.
struct InfoContents {
  model::SimpleModel Model;
  bool HasDrilldown = false;
  std::string DrilldownName;
  std::vector<model::SimpleColumn> DrilldownColumns;
  bool CanAggregateDrilldown = true;
  bool UsesDataset2Format = true;
  bool HasForecast = false;
  std::vector<model::SimpleColumn> ForecastColumns;
};
nlohmann::ordered_json ToJson(const InfoContents& info);

// The extra tables of a data set; an empty path means the table is left out.
struct ExtraTable {
  std::string path;
  setup::FileDescription description;
};

class Upload {
 public:
  // Builds the database and the info file in the provider's folder. On failure nothing
  // is left behind.
  static util::Result<Upload> New(tmpfiles::TempLocationProvider& tmp, const std::string& project_file,
                                  const std::string& raw_data_file, const std::string& calculated_data_file,
                                  const ExtraTable& drilldown, const std::string& drilldown_name,
                                  const ExtraTable& forecast);
  Upload(Upload&& other) noexcept;
  Upload& operator=(Upload&&) = delete;
  ~Upload();

  // The five file parts of the multipart form, in order; their bodies are streamed from
  // the files while sending.
  std::vector<ftp::FormField> FormParts() const;
  // Every part's file can be opened ("error adding to form: %w").
  util::Error CheckParts() const;
  const std::filesystem::path& InfoFile() const { return info_file_; }
  const std::filesystem::path& DbFile() const { return db_file_; }

 private:
  Upload() = default;
  std::filesystem::path info_file_, db_file_;
  std::string project_file_, raw_data_file_, calculated_data_file_;
};

// The description the evaluated rows are loaded with: ";" between fields, "." decimals,
// "," thousands, ISO dates, one column per simple-model column.
setup::FileDescription StateDescription(const model::SimpleModel& m);

}  // namespace dataset
