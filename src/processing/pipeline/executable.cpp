/*
 * Runs an executable node, an R or Python script taken from the setup, inside the run folder. A
 * non-empty PipelineDefinitionFile selects the pipeline form. That form writes the script, its
 * definition and a JSON payload, then checks that the script created its output table in input.db.
 * Otherwise the plain form gives the script an empty output file, then loads what the script wrote
 * into the input database with the node's description. Both forms run the interpreter as a process
 * group that is polled every 100 ms against the run's context and the time limit, and the captured
 * output is copied to the log and then deleted.
 */
#include "processing/pipeline/executable.hpp"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "dates/dates.hpp"
#include "processing/pipeline/loader.hpp"
#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/runner.hpp"
#include "setup/names.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/process.hpp"

namespace processing {

namespace {

constexpr std::string_view kWarningLine = "****************************";

void Warn(ProcessingManager& m, const std::string& text) {
  m.Log(kWarningLine);
  m.Log(text);
  m.Log(kWarningLine);
}

util::Error WriteWhole(const std::string& path, std::string_view bytes, mode_t mode) {
  auto f = util::File::Create(path, mode);
  if (!f) return f.error();
  if (util::Error e = f->Write(bytes)) return e;
  return f->Close();
}

// The script is written with mode 0755. A missing ".r" or ".py" extension is appended to the name.
util::Result<std::string> MaterializeScript(ProcessingManager& m, const setup::Setup& s, const setup::Executable& e) {
  auto script = s.GetFile(e.ExecutableFile);
  if (!script) return util::Fail(script.error());
  if (util::Error err = setup::CheckPathComponent("executable file", e.ExecutableFile)) return util::Fail(err);
  std::string path = m.FileInDirectory(e.ExecutableFile);
  if (e.Language == "r") {
    if (!path.ends_with(".r")) path += ".r";
  } else if (e.Language == "python") {
    if (!path.ends_with(".py")) path += ".py";
  } else {
    return util::Fail(util::Errorf("unknown language for executable node %s", e.Language));
  }
  if (util::Error err = WriteWhole(path, *script, 0755)) return util::Fail(err);
  return path;
}

// Passes the output file to the log in chunks.
void LogOutput(ProcessingManager& m, const std::string& path) {
  // An output file that cannot be opened is skipped silently, and a read error ends the copy.
  auto f = util::File::Open(path);
  if (!f) return;
  std::string buf(64 * 1024, '\0');
  for (;;) {
    auto n = f->ReadFull(buf);
    if (!n || *n == 0) break;
    (void)m.Write(std::string_view(buf.data(), *n));
  }
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

// Runs argv in the run folder under the time limit and the run's context.
util::Error RunScript(RunState& run, const std::vector<std::string>& argv, const std::string& output,
                      const ExecutableSettings& settings) {
  ProcessingManager& m = run.manager;
  // Relative interpreter names are rejected; FindProgram can turn a bare name into an absolute
  // path.
  if (!std::filesystem::path(argv[0]).is_absolute()) {
    return util::Errorf("the interpreter must be configured by an absolute path: %q", argv[0]);
  }
  auto p = util::Process::Spawn(argv, {.working_directory = m.Directory(), .output = output});
  if (!p) return p.error();
  // The deadline is measured with settings.now, the same clock that is checked in the loop.
  const auto deadline = settings.now() + settings.limit;
  std::optional<int> code;
  util::Error stopped;
  while (!(code = p->Wait(std::chrono::milliseconds(100)))) {
    // Cancellation of the run is checked before the time limit in each round.
    if (util::Error e = run.ctx.Err()) {
      p->KillGroup();
      stopped = e;
      break;
    }
    if (settings.now() >= deadline) {
      m.Log("******** Time for script exceeded ********");
      p->KillGroup();
      stopped = util::Error("signal: killed");
      break;
    }
  }
  // Output is logged and removed even when the script was stopped.
  LogOutput(m, output);
  if (stopped) return stopped;
  // Whatever the script left running in its group ends with it.
  p->KillGroup();
  // The code is set here, because the loop only leaves without a code after setting stopped.
  if (*code != 0) return util::Errorf("exit status %d", *code);
  return {};
}

// Any language other than "r" gets the Python interpreter; MaterializeScript has already rejected
// other languages.
const std::string& Interpreter(const ExecutableSettings& s, const std::string& language) {
  return language == "r" ? s.rscript : s.python;
}

// A name such as "result.csv" gives "result", which leads to "result_payload.json" and
// "result.output".
std::string WithoutCsv(const std::string& name) {
  return name.ends_with(".csv") ? name.substr(0, name.size() - 4) : name;
}

util::Error PipelineForm(RunState& run, setup::Node& node, const setup::Executable& e,
                         const ExecutableSettings& settings) {
  ProcessingManager& m = run.manager;
  if (e.Language != "python") {
    return util::Errorf("pipeline-flavored executable %s: only python is supported, got language %q", e.File,
                        e.Language);
  }
  // The pipeline form needs at least one data source, and Python is its only language.
  if (e.DataSources.empty()) {
    return util::Errorf("pipeline-flavored executable %s: missing mandatory main data source", e.File);
  }
  if (util::Error err = setup::CheckPathComponent("executable output", e.File)) return err;
  if (util::Error err = setup::CheckPathComponent("pipeline definition", e.PipelineDefinitionFile)) return err;
  auto script = MaterializeScript(m, run.setup, e);
  if (!script) return script.error();
  auto definition = run.setup.GetFile(e.PipelineDefinitionFile);
  if (!definition) return definition.error();
  std::string def_path = m.FileInDirectory(e.PipelineDefinitionFile);
  // The definition is written as a ".json" file, with the extension appended when it is missing.
  if (!def_path.ends_with(".json")) def_path += ".json";
  if (util::Error err = WriteWhole(def_path, *definition, 0644)) return err;
  // Fails early when the input database cannot be obtained, before its path is written into the
  // payload.
  if (auto db = m.GetInputDB(); !db) return db.error();
  const std::string payload_path = m.FileInDirectory(WithoutCsv(e.File) + "_payload.json");
  if (util::Error err = WriteWhole(payload_path, PipelinePayload(e, m.FileInDirectory("input.db"), run.date), 0644)) {
    return err;
  }
  const std::vector<std::string> argv = {settings.python, *script, "--definition", def_path, "--payload", payload_path};
  if (util::Error err = RunScript(run, argv, m.FileInDirectory(WithoutCsv(e.File) + ".output"), settings)) {
    return util::WrapErr(err, "pipeline script terminated with error");
  }
  auto db = m.GetInputDB();
  if (!db) return db.error();
  auto row = db->QueryRow(run.ctx, "SELECT count(*) FROM sqlite_master WHERE type='table' AND name = ?", {e.File});
  if (!row) return row.error();
  // The script succeeds only if a table named after e.File now exists in input.db.
  if (row->empty() || row->at(0).AsInt() == 0) {
    return util::Errorf("pipeline executable %s did not produce expected output table %q in input.db", e.File, e.File);
  }
  node.Done = true;
  return {};
}

util::Error PlainForm(RunState& run, setup::Node& node, const setup::Executable& e,
                      const ExecutableSettings& settings) {
  ProcessingManager& m = run.manager;
  // The description's columns are validated before anything is written or run.
  if (util::Error err = ValidateColumns(e.Description)) return err;
  if (util::Error err = setup::CheckPathComponent("executable output", e.File)) return err;
  const std::string out_path = m.FileInDirectory(e.File);
  // Any earlier file is truncated, so the size check below only sees what this run's script wrote.
  if (util::Error err = WriteWhole(out_path, "", 0644)) return err;
  auto script = MaterializeScript(m, run.setup, e);
  if (!script) return script.error();
  // The script gets the bare file name, which resolves against the run folder it runs in.
  const std::vector<std::string> argv = {Interpreter(settings, e.Language), *script, e.File};
  if (util::Error err = RunScript(run, argv, m.FileInDirectory(e.File + ".output"), settings)) {
    return util::WrapErr(err, "script terminated with error");
  }
  // Without output columns, nothing is loaded and the node still counts as done.
  if (e.Description.Columns.empty()) {
    Warn(m, "WARNING: Missing output setup for table - continuing");
    node.Done = true;
    return {};
  }
  std::error_code ec;
  if (std::filesystem::file_size(out_path, ec) == 0 || ec) {
    return util::Errorf("script terminated with error :: the script wrote nothing to %s", e.File);
  }
  auto db = m.GetInputDB();
  if (!db) return db.error();
  auto count = InjectInputFile(*db, out_path, e.File, -1, e.Description);
  if (!count) return count.error();
  // A count below two only warns; the node is still done.
  if (*count < 2) Warn(m, util::Format("WARNING: file seems empty: %s - continuing", out_path));
  node.Done = true;
  return {};
}

}  // namespace

// Keys keep their insertion order. Every data source and the output point at the same input_db.
// The cutoff is the run date floored to the day unless an override is given. Invalid UTF-8 is
// replaced instead of throwing, and non-ASCII text is not escaped.
std::string PipelinePayload(const setup::Executable& e, const std::string& input_db, TimePoint date) {
  nlohmann::ordered_json j;
  j["pipeline"] = e.EntryPipeline;
  j["data_sources"] = nlohmann::ordered_json::array();
  for (const setup::ExecutableDataSource& d : e.DataSources) {
    nlohmann::ordered_json s;
    s["alias"] = d.Alias;
    s["type"] = "sqlite";
    s["path"] = input_db;
    s["table"] = d.Table;
    j["data_sources"].push_back(s);
  }
  j["cutoff_date"] = e.CutoffDateOverride.empty() ? dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(date))
                                                  : e.CutoffDateOverride;
  nlohmann::ordered_json out;
  out["type"] = "sqlite";
  out["path"] = input_db;
  out["table"] = e.File;
  j["output"] = out;
  const std::string text = j.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  // <, > and & only occur inside texts here.
  std::string escaped;
  // JSON readers decode these escapes back to the same characters, so the values in the payload
  // are unchanged.
  for (char c : text) {
    if (c == '<')
      escaped += "\\u003c";
    else if (c == '>')
      escaped += "\\u003e";
    else if (c == '&')
      escaped += "\\u0026";
    else
      escaped.push_back(c);
  }
  return escaped;
}

// Empty and absolute names are returned as they are. Otherwise each PATH entry is searched, or
// "/usr/bin:/bin" when PATH is unset, for an executable file. With PATH "/opt/x::/usr/bin" and
// name "python3", "/opt/x/python3" is tried, the empty entry is skipped, and then
// "/usr/bin/python3". When nothing matches, the name is returned unchanged.
std::string FindProgram(const std::string& name) {
  if (name.empty() || std::filesystem::path(name).is_absolute()) return name;
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  // Using <= lets an entry after a trailing colon be visited; it is empty and skipped.
  while (start <= dirs.size()) {
    const std::size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    if (!dir.empty()) {
      const std::filesystem::path candidate = std::filesystem::path(dir) / name;
      if (access(candidate.c_str(), X_OK) == 0) return std::filesystem::absolute(candidate).string();
    }
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return name;
}

NodeResult ProcessExecutableNode(RunState& run, setup::Node& node, const ExecutableSettings& settings) {
  auto* e = std::get_if<setup::Executable>(&node.Elem);
  if (!e) return {util::Error("element in node is not Executable")};
  // A non-empty definition file selects the pipeline form; otherwise the plain form runs.
  if (!e->PipelineDefinitionFile.empty()) return {PipelineForm(run, node, *e, settings)};
  return {PlainForm(run, node, *e, settings)};
}

}  // namespace processing
