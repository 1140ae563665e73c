/*
 * Runs a bucket upload node. It checks the node's file names and files, takes the bucket location
 * from its dependencies and, when a project file is named, stores the bucket and organization in
 * it, evaluates its matrix formulas and repacks it. It then builds an upload of the project, raw,
 * processed and optional drilldown and forecast tables and posts it as a multipart form.
 * ConnectProject runs before Send, so the posted project already carries the connection settings.
 * The node is marked done only after a 200 response or when uploads are disabled.
 */
#include "dataset/bucket_upload_node.hpp"

#include <filesystem>

#include "dataset/upload.hpp"
#include "dates/dates.hpp"
#include "ftp/paths.hpp"
#include "legacy/project_file.hpp"
#include "processing/pipeline/bucket_matrix.hpp"
#include "processing/pipeline/run_day.hpp"
#include "processing/pipeline/transfers.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"
#include "util/replace_file.hpp"

namespace dataset {

namespace {

using processing::NodeResult;
using processing::ProcessingManager;
using processing::RunState;

constexpr std::string_view kWarningLine = "****************************";

std::string Day(processing::TimePoint t) { return dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(t)); }

// The description of the node among the dependencies that produces file.
std::optional<setup::FileDescription> ProducerDescription(const setup::Node& node, const std::string& file) {
  // The first dependency of a matching type whose output name equals file wins. Dependencies of
  // other types, and elements that don't hold the expected alternative, are skipped.
  for (const setup::Node* d : node.Dependencies) {
    if (d->Type == "input") {
      if (auto* in = std::get_if<setup::Input>(&d->Elem); in && in->Table == file) return in->Description;
    } else if (d->Type == "transformation") {
      if (auto* t = std::get_if<setup::Transformation>(&d->Elem); t && t->File == file) return t->Description;
    } else if (d->Type == "aggregation") {
      if (auto* a = std::get_if<setup::Aggregation>(&d->Elem); a && a->File == file) return a->Description;
    } else if (d->Type == "executable") {
      if (auto* x = std::get_if<setup::Executable>(&d->Elem); x && x->File == file) return x->Description;
    }
  }
  return std::nullopt;
}

// The bytes of the files a data set sends.
std::int64_t PartBytes(const std::vector<ftp::FormField>& parts) {
  std::int64_t total = 0;
  for (const ftp::FormField& p : parts) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(p.file_path, ec);
    // A file whose size can't be read adds nothing to the total instead of failing the metric.
    if (!ec) total += static_cast<std::int64_t>(size);
  }
  return total;
}

util::Error CheckFiles(const setup::BucketUpload& b) {
  // Empty names are allowed and skipped. Each named file must pass CheckPathComponent, and the
  // first failure is returned.
  for (const std::string* f : {&b.ProjectFile, &b.DrilldownFile, &b.ForecastFile, &b.RawFile, &b.ProcessedFile}) {
    if (f->empty()) continue;
    if (util::Error e = setup::CheckPathComponent("bucket upload file", *f)) return e;
  }
  return {};
}

// Sets the bucket settings, evaluates the end-to-end matrix formulas and replaces the
// project file with the result; the file stays as it was when any step fails.
util::Error ConnectProject(RunState& run, const setup::Node& node, const setup::BucketUpload& b,
                           const setup::BucketLocation& loc) {
  ProcessingManager& m = run.manager;
  const std::string path = m.FileInDirectory(b.ProjectFile);
  auto project = legacy::Open(path);
  if (!project) return util::Errorf("error opening project file to set ConnectedBucket: %w", project.error());
  // Drop runs the project's Delete on every return path, including the error returns below.
  struct Drop {
    legacy::ProjectFile& p;
    ~Drop() { (void)p.Delete(); }
  } drop{**project};
  if (util::Error e = (*project)->UpdateSetting("ConnectedBucket", loc.Bucket)) {
    return util::Errorf("error setting ConnectedBucket in project file: %w", e);
  }
  if (util::Error e = (*project)->UpdateSetting("ConnectedOrgID", util::Format("%d", loc.OrganizationID))) {
    return util::Errorf("error setting ConnectedOrgID in project file: %w", e);
  }
  // A column that could not be evaluated is not sent; the project file stays as it was.
  if (util::Error e = processing::ProcessMatrixFormulasForBucketUpload(m, run.ctx, **project, node, b)) {
    return util::Errorf("error evaluating end-to-end matrix formulas: %w", e);
  }
  // Packing writes into the ReplacingFile's own file, and Commit runs only after packing
  // succeeded.
  auto out = util::ReplacingFile::Create(path);
  if (!out) return util::Errorf("error creating project file for repack: %w", out.error());
  if (util::Error e = legacy::PackToFile(**project, out->file())) {
    return util::Errorf("error repacking project file after setting ConnectedBucket: %w", e);
  }
  if (util::Error e = out->Commit()) {
    return util::Errorf("error repacking project file after setting ConnectedBucket: %w", e);
  }
  return {};
}

util::Error Send(RunState& run, const setup::Node& node, const setup::BucketUpload& b, const setup::BucketLocation& loc,
                 const ftp::Options& base) {
  ProcessingManager& m = run.manager;
  ExtraTable drilldown, forecast;
  // A named drilldown or forecast file must be produced by one of the node's dependencies, whose
  // description gives its column layout. An unnamed one stays a default ExtraTable with an empty
  // path, which Upload treats as absent.
  if (!b.DrilldownFile.empty()) {
    auto d = ProducerDescription(node, b.DrilldownFile);
    if (!d) return util::Errorf("drilldown file %s not found", b.DrilldownFile);
    drilldown = {m.FileInDirectory(b.DrilldownFile), *d};
  }
  if (!b.ForecastFile.empty()) {
    auto d = ProducerDescription(node, b.ForecastFile);
    if (!d) return util::Errorf("forecast file %s not found", b.ForecastFile);
    forecast = {m.FileInDirectory(b.ForecastFile), *d};
  }
  // The data set's database and info file go with `up` on every exit.
  auto up = Upload::New(*m.tmpProvider, m.FileInDirectory(b.ProjectFile), m.FileInDirectory(b.RawFile),
                        m.FileInDirectory(b.ProcessedFile), drilldown, b.DrilldownName, forecast);
  if (!up) return util::Errorf("error creating upload holder: %w", up.error());
  // CheckParts opens each of the five form files up front, so a missing file fails here, before
  // the address is built or any request is sent.
  if (util::Error e = up->CheckParts()) return util::Errorf("error creating request data from upload: %w", e);

  const std::string url = UploadAddress(m.endpoint, loc.OrganizationID, loc.Bucket, run.date, m.startTime);
  const std::string shown = ftp::RedactURL(url);
  // The status error below reports `shown`, the redacted address, rather than url.
  if (util::Error e = processing::CheckKeyDestination(url)) return util::Errorf("error creating upload request: %w", e);
  // opt is a copy, so base stays unchanged for other nodes.
  ftp::Options opt = base;
  opt.ctx = run.ctx;
  const auto parts = up->FormParts();
  const auto start = std::chrono::steady_clock::now();
  auto status = ftp::PostFormStatus(url, {{"X-Corvane-API-Key", m.skyloAPIKey}}, parts, opt);
  // The request and its duration are counted before the result is checked, so failed posts are
  // counted too.
  if (run.metrics) run.metrics->AddRequest(true, std::chrono::steady_clock::now() - start);
  if (!status) return util::Errorf("error doing upload to bucket: %w", status.error());
  // Any status other than 200, including other 2xx codes, fails the node.
  if (*status != 200) {
    return util::Errorf("error, unexpected status code when uploading to bucket (%s): %d", shown,
                        static_cast<std::int64_t>(*status));
  }
  // The data set count and the byte total are added only after a 200 response.
  if (run.metrics) {
    run.metrics->Add("NumberOfDatasets", 1);
    run.metrics->Add("DatasetsInBytes", PartBytes(parts));
  }
  return {};
}

}  // namespace

std::string UploadAddress(const std::string& endpoint, std::int64_t organization, const std::string& bucket,
                          processing::TimePoint date, processing::TimePoint start) {
  // The run's day against the local day on which the run started.
  const std::string day = Day(date);
  // The comparison is between ISO date strings: date's day comes from flooring, start's from
  // LocalDay.
  if (day == dates::FormatIsoDate(processing::LocalDay(start)))
    return util::Format("%sautomaticUpload/%d/%s", endpoint, organization, ftp::Escape(bucket, false));
  return util::Format("%sautomaticUploadDate/%d/%s/%s", endpoint, organization, ftp::Escape(bucket, false), day);
}

NodeResult ProcessBucketUploadNode(RunState& run, setup::Node& node, const ftp::Options& base) {
  auto* b = std::get_if<setup::BucketUpload>(&node.Elem);
  // The element must hold a BucketUpload; any other alternative fails the node at once.
  if (!b) return {util::Error("node element is not Bucket2Upload")};
  ProcessingManager& m = run.manager;
  if (util::Error e = CheckFiles(*b)) return {e};
  // A failed validation of these four files is only logged between warning lines and doesn't stop
  // the node. The project file is not validated here.
  for (const std::string* f : {&b->DrilldownFile, &b->ProcessedFile, &b->RawFile, &b->ForecastFile}) {
    if (util::Error e = processing::ValidateFile(m, run.ctx, *f, node)) {
      m.Log(kWarningLine);
      m.Log("WARNING:", e);
      m.Log(kWarningLine);
    }
  }
  const setup::Location* dest = nullptr;
  // When several dependencies are locations, the last one wins. A location-typed node whose
  // element isn't a Location fails the node.
  for (const setup::Node* d : node.Dependencies) {
    if (d->Type != "location") continue;
    dest = std::get_if<setup::Location>(&d->Elem);
    if (!dest) return {util::Errorf("node %s is not location as expected", d->Name)};
  }
  if (!dest) return {util::Errorf("location %s not found in dependencies", b->Location)};
  auto [valid, impl] = dest->VerifySource();
  if (!valid) return {util::Error("unable to verify source in location")};
  auto* loc = std::get_if<setup::BucketLocation>(&impl);
  // Both the location's type string and its verified implementation must be a bucket.
  if (dest->Type != "bucket" || !loc) {
    return {util::Errorf("location %s is of type %s, a bucket upload needs a bucket location", dest->Name, dest->Type)};
  }
  if (!b->ProjectFile.empty()) {
    if (util::Error e = ConnectProject(run, node, *b, *loc)) return {e};
  }
  // With uploads disabled, the project file has still been connected and repacked, and the node
  // counts as done.
  if (!m.doUploads) {
    m.Log("Skipping upload (disabled in config)");
    node.Done = true;
    return {};
  }
  if (util::Error e = Send(run, node, *b, *loc, base)) return {e};
  node.Done = true;
  return {};
}

// The processor holds its own copy of base, so it stays valid after the caller's options are gone.
processing::NodeProcessor BucketUploadProcessor(ftp::Options base) {
  return
      [base = std::move(base)](RunState& run, setup::Node& node) { return ProcessBucketUploadNode(run, node, base); };
}

}  // namespace dataset
