#include "app/features/io/import_steps.hpp"

#include "app/dataimport/import_file.hpp"
#include "util/format.hpp"

namespace app {

void SetLoadText(App& app, std::string_view text) {
  app.EmitEvent("set_load_text", host::EventData::array({std::string(text)}));
}

util::Result<OpenedImportFile> OpenImportFileWithHeader(const std::string& path,
                                                       const dataimport::ImportSettings& options) {
  auto reader = dataimport::OpenImportFile(path, options);
  if (!reader) return util::Fail(reader.error());
  OpenedImportFile file{std::move(*reader), {}};
  auto first = file.reader->Next(file.header);
  if (!first) return util::Fail(first.error());
  if (!*first) return util::Fail(util::Error("the selected file is empty"));
  return file;
}

dataimport::InsertOptions InsertOptionsFor(const dataimport::ImportSettings& options, bool aggregate,
                                           const std::map<std::string, std::string>& aggregations,
                                           bool use_defaults) {
  dataimport::InsertOptions insert;
  for (const auto& column : options.import_columns) {
    insert.column_types[column.Name] = column.ColumnType;
    if (column.ColumnType == "ID") insert.id_columns.push_back(column.Name);
  }
  insert.aggregate = aggregate;
  insert.aggregations = aggregations;
  insert.use_defaults = use_defaults;
  return insert;
}

dataimport::Progress InsertProgress(App& app) {
  dataimport::Progress progress;
  progress.load_text = [&app](std::string_view text) { SetLoadText(app, text); };
  progress.rows = [&app](std::int64_t n) { SetLoadText(app, util::Format("Inserting data (%d rows)", n)); };
  return progress;
}

void ReportInsertFailures(App& app, const dataimport::InsertResult& result, const std::optional<std::string>& token) {
  if (!result.conversion_failures.empty()) {
    host::EventData failures = host::EventData::object();
    for (const auto& [column, values] : result.conversion_failures) failures[column] = values;
    host::EventData rows = host::EventData::array();
    for (const auto& row : result.failed_rows) rows.push_back(row);
    host::EventData data = host::EventData::array({failures, rows});
    if (token) data.push_back(*token);
    app.EmitEvent("column_type_conversion_failed", std::move(data));
  }
  if (!result.repeated_ids.empty()) {
    host::EventData counts = host::EventData::object();
    for (const auto& [id, count] : result.repeated_ids) counts[id] = count;
    host::EventData data = host::EventData::array({counts});
    if (token) data.push_back(*token);
    app.EmitEvent("id_column_contains_duplicate_values", std::move(data));
  }
}

}  // namespace app
