/*
 * Runs a calculation node in these steps. The setup's project model is written to a temporary
 * file. Its raw data is replaced by the run's data file, read with the project's own import
 * settings. All of its nodes are evaluated again, and the project is packed into a second
 * temporary file. Each output of the node then either copies that packed project or extracts
 * chosen state-table columns into a delimited file, which is also loaded into the input database.
 * Small guard types remove both temporary files, and drop the opened project's temporary database,
 * on every return path.
 */
#include "processing/pipeline/calculation.hpp"

#include <fstream>

#include "dates/dates.hpp"
#include "legacy/project_file.hpp"
#include "processing/pipeline/loader.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// Only this many bytes of a first line are examined. One extra byte is read so that a file of
// exactly this many bytes with no newline is still accepted, while a longer unbroken line is
// rejected.
constexpr std::size_t kMarkLineLimit = 65536;

// Removes a temporary file on every exit; a failure to remove it is ignored.
struct RemoveOnExit {
  std::filesystem::path path;
  ~RemoveOnExit() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing, and a file that is already gone
    // is not an error.
    std::filesystem::remove(path, ec);
  }
};

// Drops an opened project's temporary database on every exit.
struct DeleteOnExit {
  legacy::ProjectFile& project;
  // A destructor cannot report the result of Delete, so it is discarded.
  ~DeleteOnExit() { (void)project.Delete(); }
};

// An unopenable file counts as not starting with the mark.
bool FirstLineStartsWith(const std::filesystem::path& path, std::string_view mark) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string head(kMarkLineLimit + 1, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // gcount trims the buffer to what was really read, so short files work. A 10-byte file gives a
  // 10-byte head.
  head.resize(static_cast<std::size_t>(in.gcount()));
  const std::size_t eol = head.find('\n');
  // A first line longer than the limit is not read, so its mark is not seen.
  if (eol == std::string::npos && head.size() > kMarkLineLimit) return false;
  // With no newline, substr with npos takes the whole head as the line.
  const std::string_view line = std::string_view(head).substr(0, eol);
  return line.starts_with(mark);
}

// Maps the project's column import types to the loader's type names. Both "NewABC" and "OldABC"
// load as "categorization". Any other type makes the whole reload fail.
util::Result<std::string> LoaderType(const std::string& import_type) {
  if (import_type == "ID") return std::string("id");
  if (import_type == "Date") return std::string("timestamp");
  if (import_type == "Text") return std::string("text");
  if (import_type == "Number") return std::string("decimal");
  if (import_type == "NewABC" || import_type == "OldABC") return std::string("categorization");
  if (import_type == "Ignore") return std::string("ignore");
  return util::Fail(util::Errorf("unknown type: %s", import_type));
}

// A missing key yields an empty string. Callers treat that as unset: an empty delimiter is an
// error, while empty separators and date formats are passed on as they are.
std::string Setting(const std::map<std::string, std::string>& settings, const std::string& key) {
  auto it = settings.find(key);
  return it == settings.end() ? std::string() : it->second;
}

// A byte-order mark in the data file outranks the project setting, and UTF-8 is checked before
// UTF-16 LE. Of the settings, only "Windows-1252" changes the default. A file with a UTF-16 LE
// mark is read as "UTF-16 LE BOM" even when the setting says Windows-1252.
std::string ImportCharset(ProcessingManager& m, const std::filesystem::path& data,
                          const std::map<std::string, std::string>& settings) {
  std::string charset = "UTF-8";
  if (IsFileUTF8BOM(data)) {
    charset = "UTF-8 BOM";
  } else if (IsFileUTF16LEBOM(data)) {
    charset = "UTF-16 LE BOM";
  } else if (Setting(settings, "ImportEncoding") == "Windows-1252") {
    charset = "Windows1252";
  }
  m.Logf("Using charset: %s for import", charset);
  return charset;
}

// Clears RawData before anything else, then reads settings and columns, loads the file, stamps the
// file and import times, and runs ExecuteNodes. A failure at any later step returns with the raw
// data already cleared; the caller drops the project's temporary database on every exit.
util::Error ReloadAndEvaluate(ProcessingManager& m, legacy::ProjectFile& project, const std::string& input_file) {
  // A background context is created here instead of taking one from the caller.
  const util::Context ctx = util::Context::Background();
  if (auto r = project.Db.Exec(ctx, "DELETE FROM `RawData`"); !r) {
    return util::Errorf("error clearing raw data : %w", r.error());
  }
  auto settings = project.GetAllSettings();
  if (!settings) return settings.error();
  auto columns = project.ExtractImportColumns();
  if (!columns) return util::Errorf("error getting table setup for import : %w", columns.error());
  // The input file name is checked as a single path component before it is joined to the run
  // directory.
  if (util::Error e = setup::CheckPathComponent("calculation input file", input_file)) return e;
  const std::filesystem::path data = m.FileInDirectory(input_file);

  setup::FileDescription d;
  d.FieldSeparator = Setting(*settings, "ImportFieldDelimiter");
  if (d.FieldSeparator.empty()) return util::Error("the project has no field delimiter (ImportFieldDelimiter)");
  d.DefaultParsingOptions.DecimalSeparator = Setting(*settings, "ImportDecimalSeparator");
  d.DefaultParsingOptions.ThousandSeparator = Setting(*settings, "ImportThousandSeparator");
  d.DefaultParsingOptions.DateFormat = Setting(*settings, "ImportDateFormat");
  d.Charset = ImportCharset(m, data, *settings);
  // Names and types are paired by position. The loop stops at the shorter list, so surplus names
  // or types are ignored. Each column maps to itself, with its name used in both name slots.
  for (std::size_t i = 0; i < columns->Names.size() && i < columns->Types.size(); ++i) {
    auto type = LoaderType(columns->Types[i]);
    if (!type) return type.error();
    d.Columns.push_back({columns->Names[i], *type, {}, columns->Names[i]});
  }
  // Loads into the project's existing raw-data table rather than creating one. Id positions are
  // derived from the columns just built.
  auto count = InjectInputFileWithoutCreatingTable(project.Db, data.string(), std::string(legacy::kRawDataTable), -1, d,
                                                   IdPositions(d.Columns));
  if (!count) return count.error();

  std::error_code ec;
  // The data file's modification time is stored as a local-time setting. Failing to read it aborts
  // the reload after the data has already been loaded.
  const auto modified = std::filesystem::last_write_time(data, ec);
  if (ec) return util::Errorf("error reading the modification time of %s: %s", data.string(), ec.message());
  if (util::Error e = project.UpdateSetting("ImportedFileModifiedDateTime",
                                            dates::FormatSettingsDateTime(dates::ToLocal(modified)))) {
    return e;
  }
  if (util::Error e = project.UpdateSetting("ImportedDateTime", dates::FormatSettingsDateTime(dates::LocalNow()))) {
    return e;
  }
  // The project's own nodes are evaluated only after the new data and both timestamps are in
  // place.
  if (util::Error e = m.ExecuteNodes(project))
    return util::Errorf("error categorizing and calculating formulas: %w", e);
  // A compact file to pack; the outcomes do not matter.
  (void)project.Db.Exec(ctx, "PRAGMA wal_checkpoint(FULL)");
  (void)project.Db.Exec(ctx, "VACUUM");
  return {};
}

}  // namespace

bool IsFileUTF8BOM(const std::filesystem::path& path) { return FirstLineStartsWith(path, "\xEF\xBB\xBF"); }
bool IsFileUTF16LEBOM(const std::filesystem::path& path) { return FirstLineStartsWith(path, "\xFF\xFE"); }

// Opens the project, reloads and evaluates it, then packs it into output, which is created with
// mode 0600. If packing fails, the output is still closed, but only the packing error is returned.
util::Error InjectDataIntoProject(ProcessingManager& m, const std::filesystem::path& project_path,
                                  const std::string& input_file, const std::filesystem::path& output) {
  auto project = legacy::Open(project_path);
  if (!project) return util::Errorf("error creating output file : %w", project.error());
  // Declared before the reload so the temporary database is dropped after packing as well as after
  // any failure.
  DeleteOnExit drop{**project};
  if (util::Error e = ReloadAndEvaluate(m, **project, input_file)) return e;
  auto out = util::File::Create(output, 0600);
  if (!out) return util::Errorf("error creating output file : %w", out.error());
  if (util::Error e = legacy::PackToFile(**project, *out)) {
    (void)out->Close();
    return util::Errorf("error packing project file : %w", e);
  }
  if (util::Error e = out->Close()) return util::Errorf("error packing project file : %w", e);
  return {};
}

// With no outputs, the node is marked done without touching the model. Outputs are handled in
// order, and the first failure returns with the node left not done.
NodeResult ProcessCalculationNode(RunState& run, setup::Node& node) {
  auto* c = std::get_if<setup::Calculation>(&node.Elem);
  if (!c) return {util::Error("element in node is not Calculation")};
  ProcessingManager& m = run.manager;
  if (c->Outputs.empty()) {
    m.Log("Nothing to do - no outputs for calculation");
    node.Done = true;
    return {};
  }
  auto bytes = run.setup.GetFile(c->ModelFile);
  if (!bytes) return {bytes.error()};
  auto model = m.tmpProvider->GetTempFile();
  if (!model) return {model.error()};
  // The absolute path is kept and is also the path handed to InjectDataIntoProject as the project
  // to open.
  RemoveOnExit remove_model{std::filesystem::absolute(model->Path())};
  if (util::Error e = model->Write(*bytes)) return {e};
  // The model is closed before it is opened as a project.
  if (util::Error e = model->Close()) return {e};
  // Only a name is reserved here. InjectDataIntoProject creates the file.
  auto packed = m.tmpProvider->GetTempFileName();
  if (!packed) return {packed.error()};
  RemoveOnExit remove_packed{std::filesystem::absolute(*packed)};

  if (util::Error e = InjectDataIntoProject(m, remove_model.path, c->InputFile, remove_packed.path)) return {e};

  for (const setup::CalculationOutput& o : c->Outputs) {
    if (o.Type == "csv") {
      setup::CsvCalculationOutput csv;
      try {
        // An empty Output is parsed as "{}", so every field keeps its default. A JSON parse
        // exception becomes the node's error.
        if (util::Error e = setup::FromJson(setup::Json::parse(o.Output.empty() ? "{}" : o.Output), csv)) return {e};
      } catch (const std::exception& ex) {
        return {util::Error(ex.what())};
      }
      auto written = WriteCsvCalculationOutput(m, remove_packed.path, o.File, csv);
      if (!written) return {written.error()};
      // None means the description had no columns, so nothing is loaded into the input database
      // for this output.
      if (!*written) continue;
      auto db = m.GetInputDB();
      if (!db) return {db.error()};
      // The written file is loaded into the input database under the output's file name, using the
      // output's own description.
      if (auto n = InjectInputFile(*db, **written, o.File, -1, csv.Description); !n) return {n.error()};
    } else if (o.Type == "project") {
      if (util::Error e = CopyProjectCalculationOutput(m, remove_packed.path, o.File)) return {e};
    } else {
      return {util::Errorf("unknown calculation output type: %s", o.Type)};
    }
  }
  // The node is marked done only after every output has succeeded.
  node.Done = true;
  return {};
}

}  // namespace processing
