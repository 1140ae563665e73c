/*
 * Implements the import steps shared by new-project imports and data-set updates: choosing a data
 * file, opening it with its header, checking its columns, building the insert options and progress
 * callbacks, and reporting a refused insert to the page. A new-project import calls
 * OpenImportFileWithHeader, then CheckFileColumns, then inserts with InsertOptionsFor and
 * InsertProgress, and calls ReportInsertFailures when the insert fails. Every step talks to the
 * page only through App events, and failures are either returned or logged.
 */
#include "app/features/io/import_steps.hpp"

#include <filesystem>
#include <set>

#include "app/core/log.hpp"
#include "app/dataimport/import_file.hpp"
#include "app/dataimport/mark_lean.hpp"
#include "app/session/session.hpp"
#include "dates/dates.hpp"
#include "host/app_dialogs.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace app {

namespace fs = std::filesystem;

std::optional<ChosenImportFile> ChooseImportFile(App& app, std::string_view event, const ChoiceTexts& texts) {
  const AppContext actx = app.Ctx();
  std::string saved;
  if (auto s = app.Sessions()) saved = s->GetImportFileDirectoryFromSession();
  // Starting as a failure means that a start folder with no host still ends in the logged "app not
  // initialized" warning and nullopt.
  util::Result<std::string> chosen = util::Fail(util::Error("app not initialized"));
  if (auto start = host::DialogStartFolder(saved); !start) {
    LogErrorf(actx.ctx, "error getting user home directory in openImportFileDialog: %v", start.error());
    chosen = util::Fail(start.error());
  } else if (actx.host) {
    chosen = actx.host->OpenFileDialog(host::ImportFileDialog(*start));
  }
  if (!chosen) {
    LogWarnf(actx.ctx, texts.dialog, chosen.error());
    return std::nullopt;
  }
  // An empty path is a cancelled dialog: nothing is logged or emitted.
  if (chosen->empty()) return std::nullopt;
  std::error_code ec;
  // The modification time is read before the folder is remembered or any event is sent, so an
  // unreadable file leaves the session untouched.
  const auto modified = fs::last_write_time(*chosen, ec);
  if (ec) {
    LogErrorf(actx.ctx, texts.file_info, *chosen, util::PathError("stat", *chosen, ec.value()));
    return std::nullopt;
  }
  if (!app.IsOpenedFromConfigurator()) {
    const std::string folder = fs::path(*chosen).parent_path().string();
    // The session write runs later on the task queue. The folder is copied, but app and the texts'
    // pointer must outlive the task.
    app.Tasks().Post([&app, ctx = actx.ctx, folder, text = texts.session] {
      auto s = app.Sessions();
      util::Error err = s ? s->SetImportFileDirectory(folder) : util::Error("app not initialized");
      if (err) LogErrorf(ctx, text, folder, err);
    });
  }
  // The modification time is converted to local time before it is formatted, so path and time
  // reach the page as one pair.
  ChosenImportFile out{*chosen, dates::FormatSettingsDateTime(dates::ToLocal(modified))};
  app.EmitEvent(event, host::EventData::array({out.path, out.modified}));
  return out;
}

void SetLoadText(App& app, std::string_view text) {
  app.EmitEvent("set_load_text", host::EventData::array({std::string(text)}));
}

util::Result<OpenedImportFile> OpenImportFileWithHeader(const std::string& path,
                                                        const dataimport::ImportSettings& options) {
  auto reader = dataimport::OpenImportFile(path, options);
  if (!reader) return util::Fail(reader.error());
  OpenedImportFile file{std::move(*reader), {}};
  // Next fills header with the first row. A false result means there was no row at all, which is
  // refused below as an empty file.
  auto first = file.reader->Next(file.header);
  if (!first) return util::Fail(first.error());
  if (!*first) return util::Fail(util::Error("the selected file is empty"));
  return file;
}

util::Error CheckFileColumns(const std::vector<std::string>& header, const dataimport::ImportSettings& options) {
  // Lists, comma-separated and in the order of names, each name missing from others. For a header
  // {a,b,c} and import columns {b,d}, file_only is "a, c" and import_only is "d", which gives "(in
  // the file only: a, c; in the import columns only: d)".
  const auto join_missing = [](const std::vector<std::string>& names, const std::set<std::string>& others) {
    std::string out;
    for (const auto& name : names) {
      if (!others.contains(name)) out += (out.empty() ? "" : ", ") + name;
    }
    return out;
  };
  std::vector<std::string> imported;
  for (const auto& c : options.import_columns) imported.push_back(c.Name);
  // Only membership is compared, so a file whose columns are in another order still passes.
  const std::string file_only = join_missing(header, {imported.begin(), imported.end()});
  const std::string import_only = join_missing(imported, {header.begin(), header.end()});
  if (file_only.empty() && import_only.empty()) return {};
  std::string differ;
  if (!file_only.empty()) differ = "in the file only: " + file_only;
  if (!import_only.empty())
    differ += (differ.empty() ? "" : "; ") + std::string("in the import columns only: ") + import_only;
  return util::Errorf("the columns of the file do not match the import columns (%s)", differ);
}

dataimport::InsertOptions InsertOptionsFor(const dataimport::ImportSettings& options, bool aggregate,
                                           const std::map<std::string, std::string>& aggregations, bool use_defaults) {
  dataimport::InsertOptions insert;
  for (const auto& column : options.import_columns) {
    insert.column_types[column.Name] = column.ColumnType;
    // Only columns typed "ID" become ID columns, kept in import-column order.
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
  // Called with the running count: 1500 shows "Inserting data (1500 rows)".
  progress.rows = [&app](std::int64_t n) { SetLoadText(app, util::Format("Inserting data (%d rows)", n)); };
  return progress;
}

void ReportInsertFailures(App& app, const dataimport::InsertResult& result, const dataimport::ImportSettings& options,
                          const std::optional<std::string>& token) {
  // The event array holds failures by column, the failed rows, the token or "", the totals, the
  // rows' column names and the advice, in that order.
  if (!result.conversion_failures.empty()) {
    host::EventData failures = host::EventData::object();
    for (const auto& [column, values] : result.conversion_failures) failures[column] = values;
    host::EventData rows = host::EventData::array();
    for (const auto& row : result.failed_rows) rows.push_back(row);
    // The lists stop at kMaxReportedFailures; the totals count every failing row and cell.
    host::EventData cells = host::EventData::object();
    for (const auto& [column, count] : result.conversion_failure_counts) cells[column] = count;
    host::EventData totals = host::EventData::object();
    totals["rows"] = result.failed_row_count;
    totals["cells"] = std::move(cells);
    // The rows' cells are in the order of the columns the insert read, which need not be
    // the stored or the file's order: their names travel with them.
    app.EmitEvent("column_type_conversion_failed",
                  host::EventData::array({failures, rows, token.value_or(""), std::move(totals),
                                          host::EventData(result.failed_row_columns),
                                          dataimport::OtherMarkAdvice(result.other_mark_cells, options)}));
  }
  if (!result.repeated_ids.empty()) {
    host::EventData counts = host::EventData::object();
    // The IDs are distinct: each is appended without looking among those before it, which
    // the object's own insert does (hundreds of thousands of IDs took minutes).
    auto& entries = counts.get_ref<host::EventData::object_t&>();
    // Reserving first keeps the many appends from reallocating again and again.
    entries.reserve(result.repeated_ids.size());
    for (const auto& [id, count] : result.repeated_ids) entries.push_back({id, host::EventData(count)});
    host::EventData data = host::EventData::array({counts});
    // Without a token the event carries only the counts.
    if (token) data.push_back(*token);
    app.EmitEvent("id_column_contains_duplicate_values", std::move(data));
  }
}

}  // namespace app
