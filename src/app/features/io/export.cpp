// Export of the state table's rows under the chosen columns and criteria to a CSV or
// XLSX file, written in the background.

#include <filesystem>
#include <functional>
#include <memory>

#include "app/core/log.hpp"
#include "app/core/own_files.hpp"
#include "app/core/read_pass.hpp"
#include "app/dataexport/csv_writer.hpp"
#include "app/dataexport/xlsx_writer.hpp"
#include "app/features/io/io.hpp"
#include "app/features/project/project.hpp"
#include "app/features/views/views.hpp"
#include "app/session/session.hpp"
#include "host/app_dialogs.hpp"
#include "text/encoder.hpp"
#include "util/format.hpp"

namespace app {

namespace {

namespace fs = std::filesystem;

enum class ExportKind { Csv, Excel };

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

util::Result<DataHolder> FetchRows(App& app, const ExportRequest& req) {
  if (req.limit_slicer) {
    return GetDataWithLimitSlicer(app, -1, 0, "", "asc", "", "", req.columns, req.criteria, *req.limit_slicer);
  }
  return getDataInternal(app, "StateTable", -1, 0, "", "asc", "", "", req.columns, req.criteria);
}

// Refusals found before anything is written: unknown columns and encodings of a
// delimited export, rows that do not fit a workbook.
util::Error CheckRequest(App& app, const ExportRequest& req) {
  if (req.kind == ExportKind::Excel) return {};
  for (const auto& name : req.columns) {
    if (!validateExistingColumn(app, name)) return util::Errorf("invalid column (%s)", name);
  }
  if (auto enc = text::Encoder::For(req.encoding); !enc) return enc.error();
  if (req.delimiter.empty()) return util::Error("invalid field delimiter (empty)");
  return {};
}

void WriteInBackground(App& app, const ExportRequest& req, std::string target, DataHolder data) {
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

  std::vector<legacy::XmlColumn> columns;
  for (const auto& c : data.columns.value_or(std::vector<data::ColumnWithType>{})) columns.push_back({c.Name, c.Type});
  auto rows = std::make_shared<std::vector<nlohmann::ordered_json>>(
      std::move(data.rows).value_or(std::vector<nlohmann::ordered_json>{}));
  app.Tasks().Post([&app, ctx, op, kind = req.kind, delimiter = req.delimiter, encoding = req.encoding,
                    target = std::move(target), columns = std::move(columns), rows] {
    app.EmitEvent("add_load");
    app.EmitEvent("set_load_text",
                  host::EventData::array({util::Format("Exporting data to %s", fs::path(target).filename().string())}));
    dataimport::Progress progress;
    progress.rows = [&app](std::int64_t n) {
      app.EmitEvent("set_load_text", host::EventData::array({util::Format("Exporting data (%d rows)", n)}));
    };
    util::Error err = kind == ExportKind::Csv
                          ? dataexport::WriteCSV(*rows, columns, target, encoding, delimiter, progress)
                          : dataexport::WriteXLSX(*rows, columns, target, progress);
    app.EmitEvent("load_done");
    if (err) {
      LogErrorf(ctx, "error writing export data to %s file in %s: %v", kind == ExportKind::Csv ? "csv" : "xlsx", op,
                err);
      app.EmitEvent("export_failed", host::EventData::array({err.Message()}));
      return;
    }
    app.EmitEvent("export_done", host::EventData::array({target}));
  });
}

util::Error RunExport(App& app, const ExportRequest& req) {
  const util::Context ctx = app.Ctx().ctx;
  if (auto open = app.RequireProject(req.op); !open) return open.error();
  auto target = AskTarget(app, req);
  if (!target) {
    LogErrorf(ctx, "error getting filepath in %s: %v", req.op, target.error());
    return target.error();
  }
  if (target->empty()) return {};
  // The project is read once the file is chosen: no pass is held while the dialog is open.
  const ReadPass read(app);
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
  auto data = FetchRows(app, req);
  if (!data) {
    // Criteria the rows cannot be read with write nothing; the reason arrives as the
    // outcome of the export, as a failed writing would.
    LogErrorf(ctx, "error getting data for export in %s: %v", req.op, data.error());
    app.EmitEvent("export_failed", host::EventData::array({data.error().Message()}));
    return {};
  }
  if (req.kind == ExportKind::Excel && data->rows && data->columns) {
    std::vector<legacy::XmlColumn> columns;
    for (const auto& c : *data->columns) columns.push_back({c.Name, c.Type});
    if (util::Error err = dataexport::CheckXLSXLimits(*data->rows, columns)) {
      LogErrorf(ctx, "%s in %s", err.Message(), req.op);
      return err;
    }
  }
  WriteInBackground(app, req, std::move(*target), std::move(*data));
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
