/*
 * Runs the input, download and upload nodes of a run. An input node either loads a CSV that a
 * calculation dependency wrote into the run directory, or fetches a file from a location
 * dependency into a temporary file, hashes it and loads it into the input database. When a
 * monitored file's hash matches the previous stats, the node stops there. Download nodes only
 * fetch into the run directory, and upload nodes hand the node to an injected sender. Transfers
 * arrive as callables that may be empty, and every exit of an input node appends its timing and
 * stats to the run.
 */
#include <chrono>
#include <filesystem>

#include "processing/pipeline/loader.hpp"
#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/transfers.hpp"
#include "util/format.hpp"
#include "util/hash_file.hpp"

namespace processing {

namespace {

// This row cap is used when the run asks for limited rows; RowLimit's -1 means no cap, because the
// loader only applies positive limits.
constexpr std::int64_t kTrialRowLimit = 1000;
constexpr std::string_view kWarningLine = "****************************";

void Warn(ProcessingManager& m, const std::string& text) {
  m.Log(kWarningLine);
  m.Log(text);
  m.Log(kWarningLine);
}

// The location among the node's dependencies named source (the last one); null when none.
util::Result<const setup::Location*> FindLocation(const setup::Node& node, const std::string& source) {
  // Every dependency with the source name is checked, so the last match wins; a match that is not
  // a Location fails.
  const setup::Location* found = nullptr;
  for (const setup::Node* d : node.Dependencies) {
    if (d->Name != source) continue;
    auto* l = std::get_if<setup::Location>(&d->Elem);
    if (!l) return util::Fail(util::Error("dependency is not Location"));
    found = l;
  }
  return found;
}

util::Error GetFileFromLocation(const setup::Location* loc, const std::string& remote, util::File& out,
                                const LocationFetcher& fetch) {
  // A missing location and one that fails VerifySource give the same error.
  if (!loc) return util::Error("unable to verify source in location");
  auto [valid, impl] = loc->VerifySource();
  if (!valid) return util::Error("unable to verify source in location");
  // The type is checked before the fetcher, so an unknown type is reported even in a build with no
  // transfer.
  if (loc->Type != "ftp" && loc->Type != "ftps" && loc->Type != "sftp" && loc->Type != "http") {
    return util::Error("unknown source type");
  }
  if (!fetch) return util::Errorf("no transfer for %s locations in this build", loc->Type);
  return fetch(*loc, impl, remote, out);
}

// The loader counts the header line too, so a limited load keeps at most 1000 data rows.
std::int64_t RowLimit(const RunState& run) { return run.args.limit_rows ? kTrialRowLimit : -1; }

// Fetch, digest and load of an input read from a location.
util::Result<std::string> GetInputFromLocation(RunState& run, InputNodeStats& entry, const setup::Location* loc,
                                               const setup::Input& in, const LocationFetcher& fetch) {
  ProcessingManager& m = run.manager;
  auto tmp = m.tmpProvider->GetTempFile();
  if (!tmp) return util::Fail(tmp.error());
  const std::filesystem::path path = tmp->Path();
  // This guard deletes the temporary file on every return, successful or not; a removal is logged
  // only when it reports an error code.
  struct Remove {
    ProcessingManager& m;
    std::filesystem::path p;
    ~Remove() {
      std::error_code ec;
      if (!std::filesystem::remove(p, ec) && ec) m.Logf("Error deleting file: %s", p.string());
    }
  } remove{m, path};
  if (util::Error e = GetFileFromLocation(loc, in.Path, *tmp, fetch)) {
    return util::Fail(util::WrapErr(e, "error reading from: '%s'", in.Path));
  }
  // The file is closed before HashFile and the loader reopen it by path.
  if (util::Error e = tmp->Close()) return util::Fail(e);
  auto digest = util::HashFile(path);
  if (!digest) return util::Fail(util::Errorf("error getting hash from file: %w", digest.error()));
  auto db = m.GetInputDB();
  if (!db) return util::Fail(db.error());
  // Loading drops and recreates the table first, so each run starts from an empty table.
  auto count = InjectInputFile(*db, path.string(), in.Table, RowLimit(run), in.Description);
  if (!count) return util::Fail(util::WrapErr(count.error(), "error loading file from: '%s'", in.Path));
  entry.Rows = *count;
  // The count includes the header line, so 1 or less means no data rows; an input that allows
  // empty files warns and still returns its digest.
  if (*count <= 1) {
    if (!in.IgnoreEmpty) return util::Fail(util::Errorf("file seems empty: '%s'", in.Path));
    Warn(m, util::Format("WARNING: file seems empty: '%s' - ignoring", in.Path));
  }
  return *digest;
}

util::Error ProcessOutputInput(RunState& run, setup::Node& node, const setup::Input& in) {
  ProcessingManager& m = run.manager;
  std::optional<setup::FileDescription> desc;
  // The description comes from a csv output of a calculation dependency whose file matches the
  // input path; a later match replaces an earlier one.
  for (const setup::Node* d : node.Dependencies) {
    if (d->Type != "calculation") continue;
    auto* c = std::get_if<setup::Calculation>(&d->Elem);
    if (!c) return util::Error("dependency is not Calculation");
    for (const setup::CalculationOutput& o : c->Outputs) {
      if (o.Type != "csv" || o.File != in.Path) continue;
      setup::CsvCalculationOutput csv;
      try {
        // An empty output text is read as an empty JSON object, and parser exceptions are turned
        // into ordinary errors.
        if (util::Error e = setup::FromJson(setup::Json::parse(o.Output.empty() ? "{}" : o.Output), csv)) return e;
      } catch (const std::exception& ex) {
        return util::Error(ex.what());
      }
      desc = csv.Description;
    }
  }
  if (!desc) return util::Errorf("file description not found for file: %s", in.Path);
  auto db = m.GetInputDB();
  if (!db) return db.error();
  if (util::Error e = ValidateColumns(*desc)) return e;
  // Reads the calculation's file directly from the run directory; when it has no data rows this
  // only warns, whatever IgnoreEmpty says.
  auto count = InjectInputFile(*db, m.FileInDirectory(in.Path), in.Table, RowLimit(run), *desc);
  if (!count) return count.error();
  if (*count < 2) Warn(m, util::Format("WARNING: file seems empty: %s - continuing", in.Path));
  if (in.ForceExport) {
    if (util::Error e = ExportTable(m, in.Table, m.FileInDirectory(in.Table), in.Description)) return e;
  }
  node.Done = true;
  return {};
}

}  // namespace

NodeResult ProcessInputNode(RunState& run, setup::Node& node, const LocationFetcher& fetch) {
  auto* in = std::get_if<setup::Input>(&node.Elem);
  if (!in) return {util::Error("element in node is not Input")};
  ProcessingManager& m = run.manager;
  InputNodeStats entry;
  entry.Name = in->Table;
  const auto start = std::chrono::steady_clock::now();
  // This guard sets the elapsed time and appends the entry on every return, so inputs that fail or
  // come from an output are recorded too, though without a hash set here.
  struct Record {
    RunState& run;
    InputNodeStats& entry;
    std::chrono::steady_clock::time_point start;
    ~Record() {
      entry.ProcessingTime = std::chrono::steady_clock::now() - start;
      run.stats.InputNodes.push_back(entry);
    }
  } record{run, entry, start};

  // Inputs that come from an output skip the location lookup and monitoring.
  if (in->Source == "output") return {ProcessOutputInput(run, node, *in)};

  auto loc = FindLocation(node, in->Source);
  if (!loc) return {loc.error()};
  if (util::Error e = ValidateColumns(in->Description)) return {e};
  auto digest = GetInputFromLocation(run, entry, *loc, *in, fetch);
  if (!digest) return {digest.error()};
  // Monitoring compares the new digest with the previous stats entry for the same table; with no
  // previous stats, the data always counts as changed.
  if (in->MonitorFile) {
    if (run.args.skip_monitor) {
      m.Logf("%s - skipping monitor", node.Name);
    } else if (!run.args.previous_stats.InputNodes.empty()) {
      m.Logf("%s - checking if data changed since last time", node.Name);
      for (const InputNodeStats& prev : run.args.previous_stats.InputNodes) {
        if (prev.Name == in->Table && prev.Hash == *digest) {
          // An unchanged monitored file ends the node with an error and false, before its hash is
          // stored in the entry.
          return {util::Errorf("'%s' is monitored and data is unchanged", in->Path), false};
        }
      }
    }
  }
  entry.Hash = *digest;
  if (in->ForceExport) {
    if (util::Error e = ExportTable(m, in->Table, m.FileInDirectory(in->Table), in->Description)) return {e};
  }
  node.Done = true;
  return {};
}

NodeResult ProcessDownloadNode(RunState& run, setup::Node& node, const LocationFetcher& fetch) {
  auto* d = std::get_if<setup::Download>(&node.Elem);
  if (!d) return {util::Error("element in node is not Download")};
  auto loc = FindLocation(node, d->Source);
  if (!loc) return {loc.error()};
  const std::string path = run.manager.FileInDirectory(d->File);
  // The download is created with owner-only permissions in the run directory.
  auto out = util::File::Create(path, 0600);
  if (!out) return {out.error()};
  util::Error e = GetFileFromLocation(*loc, d->Path, *out, fetch);
  // A fetch error is kept over a close error; the file is closed either way.
  if (util::Error closed = out->Close(); !e) e = closed;
  if (e) {
    // No partial file is left for the nodes that read it.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return {e};
  }
  node.Done = true;
  return {};
}

NodeResult ProcessUploadNode(RunState& run, setup::Node& node, const UploadSender& send) {
  auto* up = std::get_if<setup::Upload>(&node.Elem);
  if (!up) return {util::Error("node element is not Upload")};
  // A failed validation only logs a warning and the upload still goes ahead.
  if (util::Error e = ValidateFile(run.manager, run.ctx, up->File, node)) {
    run.manager.Log(kWarningLine);
    run.manager.Log("WARNING:", e);
    run.manager.Log(kWarningLine);
  }
  // With uploads disabled in config, the node is still marked done without sending.
  if (!run.manager.doUploads) {
    run.manager.Log("Skipping upload (disabled in config)");
    node.Done = true;
    return {};
  }
  // This check comes after the config switch, so a build without a sender still completes when
  // uploads are disabled.
  if (!send) return {util::Error("no upload transfer in this build")};
  if (util::Error e = send(run, node)) return {e};
  node.Done = true;
  return {};
}

}  // namespace processing
