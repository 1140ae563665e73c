// Export of the state table's rows under the chosen columns and criteria to a CSV or
// XLSX file: read in the call's snapshot, written in the background as the rows come.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include "app/core/log.hpp"
#include "app/core/own_files.hpp"
#include "app/core/project_pin.hpp"
#include "app/core/read_pass.hpp"
#include "app/dataexport/cells.hpp"
#include "app/dataexport/csv_writer.hpp"
#include "app/dataexport/xlsx_writer.hpp"
#include "app/features/io/io.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/data_query.hpp"
#include "app/features/views/views.hpp"
#include "app/session/session.hpp"
#include "dbtools/bulk_settings.hpp"
#include "host/app_dialogs.hpp"
#include "legacy/tables.hpp"
#include "processing/sql.hpp"
#include "text/encoder.hpp"
#include "util/format.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

enum class ExportKind { Csv, Excel };

// What an export cut short tells the page.
const util::Error& ErrExportStoppedByQuit() {
  static const util::Error err(
      util::Format("The export was stopped because %s is closing; no file was written.", kProductName));
  return err;
}
const util::Error& ErrExportProjectChanged() {
  static const util::Error err("the project changed while the file was chosen; nothing was exported");
  return err;
}

struct ExportRequest {
  std::string_view op;
  ExportKind kind;
  std::string delimiter;  // delimited exports only
  std::string encoding;
  std::vector<std::string> columns;
  std::vector<legacy::XmlCriterion> criteria;
  std::optional<LimitSlicer> limit_slicer;
};

// The target chosen in the save dialog; empty when the user cancelled.
util::Result<std::string> AskTarget(App& app, const ExportRequest& req) {
  const AppContext actx = app.Ctx();
  if (!actx.host) return util::Fail(util::Error("app not initialized"));
  std::string saved;
  if (auto s = app.Sessions()) saved = s->GetExportFileDirectoryFromSession();
  auto start = host::DialogStartFolder(saved);
  if (!start) {
    LogErrorf(actx.ctx, "error getting user home directory in openExportDialog: %v", start.error());
    return util::Fail(start.error());
  }
  const std::string project = app.GetCurrentProjectFilePath();
  return actx.host->SaveFileDialog(req.kind == ExportKind::Csv ? host::ExportCsvDialog(*start, project)
                                                               : host::ExportExcelDialog(*start, project));
}

// The statement an export reads its rows with, and the columns it writes: the data grid's
// row query of the columns and criteria, every row in the grid's order. With the limit
// slicer the criteria act inside its sub-query.
struct ExportQuery {
  std::string table;                           // StateTable, or the limit slicer's sub-query
  std::vector<legacy::XmlCriterion> criteria;  // outside the table: none with the limit slicer
  std::string sql;
  std::vector<legacy::XmlColumn> columns;  // with their types, "Text" for a column without one
};

util::Result<ExportQuery> PrepareQuery(App& app, const ExportRequest& req) {
  std::string table(legacy::kStateTable);
  std::vector<legacy::XmlCriterion> criteria = req.criteria;
  if (req.limit_slicer) {
    auto sub = LimitSlicerTable(app, req.op, *req.limit_slicer, req.criteria);
    if (!sub) return util::Fail(sub.error());
    table = std::move(*sub);
    criteria.clear();
  }
  auto query = PrepareRowQuery(app, table, req.columns, std::move(criteria));
  if (!query) return util::Fail(query.error().err);
  dataQueryParams& params = query->params;
  params.limit = -1;
  params.sortDirection = "asc";
  auto sql = BuildDataQuery(params, query->state);
  if (!sql) return util::Fail(sql.error());

  ExportQuery out{std::move(table), std::move(params.criteria), std::move(*sql), {}};
  for (const auto& name : params.columns) out.columns.push_back({name, query->state.TypeOf(name)});
  return out;
}

// A cell of the export's statement in the form the data grid's page gives it (dates as
// date-times, numbers beyond the finite as 0).
dataexport::Cell PageFormCell(const dbtools::Rows& rows, int i, bool date) {
  if (date) {
    // The page's date-time text, read back, is the same time for the years its layout
    // holds: those skip the text.
    const calculation::Value v = processing::FormulaValue(rows, i, true);
    if (v.IsDateTime()) {
      using namespace std::chrono;
      const year y = year_month_day(floor<days>(v.datetime())).year();
      if (y >= year(1) && y <= year(9999)) return v.datetime();
    }
    return dataexport::CellFromJson(PageCell(rows, i, true), true);
  }
  switch (rows.ColumnType(i)) {
    case dbtools::Value::Type::Null:
      return std::monostate{};
    case dbtools::Value::Type::Integer:
      return rows.Int(i);
    case dbtools::Value::Type::Real: {
      const double v = rows.Real(i);
      return std::isfinite(v) ? v : 0.0;
    }
    case dbtools::Value::Type::Text:
    case dbtools::Value::Type::Blob:
      break;
  }
  return rows.Text(i);
}

// Refusals found before anything is read: unknown columns and encodings of a delimited
// export.
util::Error CheckRequest(App& app, const ExportRequest& req) {
  if (req.kind == ExportKind::Excel) return {};
  for (const auto& name : req.columns) {
    if (!validateExistingColumn(app, name)) return util::Errorf("invalid column (%s)", name);
  }
  if (auto enc = text::Encoder::For(req.encoding); !enc) return enc.error();
  if (req.delimiter.empty()) return util::Error("invalid field delimiter (empty)");
  return {};
}

// Reads the rows in one statement, in the read the call kept, and writes them as they
// come. The statement runs with a small page cache, its sort in files and no memory map, so
// that what it holds does not grow with the rows. A close or another project does not end
// it: the closed project's database is removed once the read is over.
util::Error WriteRows(App& app, KeptRead& kept, ExportKind kind, const ExportQuery& query, const std::string& target,
                      const std::string& encoding, const std::string& delimiter, const dataimport::Progress& progress) {
  const util::Context ctx = app.BackgroundCtx();
  const KeptReader reading(app, kept);
  return dbtools::WithBulkSettings(kept.open.Project->Db, ctx, [&](dbtools::Conn& conn) -> util::Error {
    auto rows = conn.Query(ctx, query.sql);
    if (!rows) return rows.error();
    auto source = dataexport::QueryRows(*rows, query.columns, PageFormCell);
    return kind == ExportKind::Csv ? dataexport::WriteCSV(*source, query.columns, target, encoding, delimiter, progress)
                                   : dataexport::WriteXLSX(*source, query.columns, target, progress);
  });
}

void WriteInBackground(App& app, const ExportRequest& req, std::string target, ExportQuery query, KeptRead kept) {
  const util::Context ctx = app.Ctx().ctx;
  const std::string op(req.op);
  const std::string folder = fs::path(target).parent_path().string();
  app.Tasks().Post([&app, ctx, op, folder] {
    auto s = app.Sessions();
    util::Error err = s ? s->SetExportFileDirectory(folder) : util::Error("app not initialized");
    if (err) {
      LogErrorf(ctx, "error saving export file directory (%s) in session in update data from file in %s: %v", folder,
                op, err);
    }
  });

  // Shared only to be carried by a copyable task.
  auto read = std::make_shared<KeptRead>(std::move(kept));
  app.Tasks().Post([&app, ctx, op, kind = req.kind, delimiter = req.delimiter, encoding = req.encoding,
                    target = std::move(target), query = std::move(query), read] {
    app.EmitEvent("add_load");
    app.EmitEvent("set_load_text",
                  host::EventData::array({util::Format("Exporting data to %s", fs::path(target).filename().string())}));
    dataimport::Progress progress;
    progress.rows = [&app](std::int64_t n) {
      app.EmitEvent("set_load_text", host::EventData::array({util::Format("Exporting data (%d rows)", n)}));
    };
    util::Error err = WriteRows(app, *read, kind, query, target, encoding, delimiter, progress);
    app.EmitEvent("load_done");
    if (err) {
      LogErrorf(ctx, "error writing export data to %s file in %s: %v", kind == ExportKind::Csv ? "csv" : "xlsx", op,
                err);
      // The background context ends only when the program quits.
      const util::Error& told = app.BackgroundCtx().Done() ? ErrExportStoppedByQuit() : err;
      app.EmitEvent("export_failed", host::EventData::array({told.Message()}));
      return;
    }
    app.EmitEvent("export_done", host::EventData::array({target}));
  });
}

util::Error RunExport(App& app, const ExportRequest& req) {
  const util::Context ctx = app.Ctx().ctx;
  auto asked_on = app.RequireProject(req.op);
  if (!asked_on) return asked_on.error();
  auto target = AskTarget(app, req);
  if (!target) {
    LogErrorf(ctx, "error getting filepath in %s: %v", req.op, target.error());
    return target.error();
  }
  if (target->empty()) return {};
  // The project is read once the file is chosen: no pass is held while the dialog is open.
  // The rows are written from this read, whatever is changed, closed or opened after the
  // call answers.
  ReadPass read(app);
  if (const OpenProject now = OpenNow(app); now.Project != asked_on->Project) {
    if (!now.Project) return app.ProjectNotLoaded(req.op);
    LogWarnf(ctx, "%v in %s", ErrExportProjectChanged(), req.op);
    return ErrExportProjectChanged();
  }
  if (const OwnFile own = OwnFileAt(app.Current(), *target); own != OwnFile::None) {
    // The file is written after the call returns, so its refusal arrives as its failure would.
    LogErrorf(ctx, "export target (%s) is one of the open project's files in %s", *target, req.op);
    app.EmitEvent("export_failed", host::EventData::array({OwnFileRefusal(own, "an export").Message()}));
    return {};
  }
  if (util::Error err = CheckRequest(app, req)) {
    LogErrorf(ctx, "%s in %s", err.Message(), req.op);
    return err;
  }
  // Criteria the rows cannot be read with write nothing; the reason arrives as the outcome
  // of the export, as a failed writing would.
  auto fetch_failed = [&](const util::Error& err) {
    LogErrorf(ctx, "error getting data for export in %s: %v", req.op, err);
    app.EmitEvent("export_failed", host::EventData::array({err.Message()}));
    return util::Error();
  };
  auto query = PrepareQuery(app, req);
  if (!query) return fetch_failed(query.error());
  if (req.kind == ExportKind::Excel) {
    // The rows that would be written, counted as the data grid counts them: none is read.
    auto count = getFilteredRowCount(app, query->table, query->criteria, "", "", false);
    if (!count) return fetch_failed(count.error());
    if (util::Error err = dataexport::CheckXLSXSize(*count, query->columns)) {
      LogErrorf(ctx, "%s in %s", err.Message(), req.op);
      return err;
    }
  }
  auto kept = read.Keep();
  if (!kept) return fetch_failed(kept.error());
  WriteInBackground(app, req, std::move(*target), std::move(*query), std::move(*kept));
  return {};
}

}  // namespace

util::Error ExportCSV(App& app, const std::string& delimiter, const std::string& encoding,
                      const std::vector<std::string>& columns, const std::vector<legacy::XmlCriterion>& criteria) {
  return RunExport(app, {"ExportCSV", ExportKind::Csv, delimiter, encoding, columns, criteria, std::nullopt});
}

util::Error ExportCSVWithLimitSlicer(App& app, const std::string& delimiter, const std::string& encoding,
                                     const std::vector<std::string>& columns,
                                     const std::vector<legacy::XmlCriterion>& criteria,
                                     const LimitSlicer& limit_slicer) {
  return RunExport(app,
                   {"ExportCSVWithLimitSlicer", ExportKind::Csv, delimiter, encoding, columns, criteria, limit_slicer});
}

util::Error ExportExcel(App& app, const std::vector<std::string>& columns,
                        const std::vector<legacy::XmlCriterion>& criteria) {
  return RunExport(app, {"ExportExcel", ExportKind::Excel, "", "", columns, criteria, std::nullopt});
}

util::Error ExportExcelWithLimitSlicer(App& app, const std::vector<std::string>& columns,
                                       const std::vector<legacy::XmlCriterion>& criteria,
                                       const LimitSlicer& limit_slicer) {
  return RunExport(app, {"ExportExcelWithLimitSlicer", ExportKind::Excel, "", "", columns, criteria, limit_slicer});
}

}  // namespace app
