/*
 * Runs a pipeline setup once for each of the manager's processing dates. Each node type maps to a
 * processor, and the fetch and send calls are wrapped with timers that feed RunMetrics. Each run
 * checks the names, creates the run folder and builds the node graph, giving every node a shared
 * RunNode handle that the manager and the error stack both use. It then selects the working nodes
 * and loops: sort them, run the first one that can process, record any error and pause. The loop
 * ends when all nodes are done, the error stack says to stop, or passes keep finding nothing
 * ready. A guard object closes the run's database on every exit.
 */
#include "processing/pipeline/runner.hpp"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <set>
#include <unordered_map>

#include "dates/dates.hpp"
#include "processing/pipeline/calculation.hpp"
#include "processing/pipeline/nodes.hpp"
#include "processing/pipeline/selection.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// After each processed node, idle is set to 1. So once any node has run, a single pass with no
// ready node reaches the limit; before the first processed node it takes two idle passes.
constexpr int kIdleLimit = 2;

std::string CreationText(std::int64_t unix_seconds) {
  const std::time_t t = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // Local time of the process. %z prints the numeric offset and %Z the zone abbreviation.
  localtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S %z %Z", &tm);
  return buf;
}

std::string DayText(TimePoint t) { return dates::FormatIsoDate(std::chrono::floor<std::chrono::days>(t)); }

// Closes the run's database on every exit of a run.
struct CloseInputDB {
  ProcessingManager& m;
  // Errors are only logged, because a destructor cannot return them.
  ~CloseInputDB() {
    if (util::Error e = m.CloseInputDB()) m.Log(e);
  }
};

// An upload whose destination is a cloud bucket (a request to the cloud API).
bool ToBucket(const setup::Node& n) {
  // The first dependency that is a location and holds a Location decides the answer; an upload
  // with no such dependency counts as a non-API request.
  for (const setup::Node* d : n.Dependencies) {
    if (d->Type != "location") continue;
    if (auto* l = std::get_if<setup::Location>(&d->Elem)) return l->Type == "bucket";
  }
  return false;
}

// The distinct buckets of the setup's bucket locations, and their organisations: the
// setup's own figures, whichever nodes the run takes.
struct BucketCounts {
  std::int64_t buckets = 0;
  std::int64_t organizations = 0;
};

BucketCounts CountBuckets(const setup::Setup& s) {
  // Buckets are keyed by organisation and bucket name, so the same bucket name under two
  // organisations counts twice. Locations whose source fails verification are not counted.
  std::set<std::pair<std::int64_t, std::string>> buckets;
  std::set<std::int64_t> organizations;
  for (const setup::Location& l : s.Locations) {
    if (l.Type != "bucket") continue;
    auto [valid, impl] = l.VerifySource();
    if (auto* b = std::get_if<setup::BucketLocation>(&impl); valid && b) {
      buckets.emplace(b->OrganizationID, b->Bucket);
      organizations.insert(b->OrganizationID);
    }
  }
  return {static_cast<std::int64_t>(buckets.size()), static_cast<std::int64_t>(organizations.size())};
}

// A file of a local folder standing in for a location.
util::Error CopyFromFolder(const std::string& folder, const std::string& remote, util::File& out) {
  const std::filesystem::path rel(remote);
  // Empty, absolute and ".."-containing remote paths are rejected before the folder is opened.
  if (remote.empty() || rel.is_absolute()) return util::Errorf("remote path not inside the folder: %q", remote);
  for (const auto& part : rel) {
    if (part == "..") return util::Errorf("remote path not inside the folder: %q", remote);
  }
  auto in = util::File::Open(std::filesystem::path(folder) / rel);
  if (!in) return in.error();
  // Copies in 1 MiB chunks; a read of 0 bytes marks the end of the input.
  std::string buf(1 << 20, '\0');
  for (;;) {
    auto n = in->ReadFull(buf);
    if (!n) return n.error();
    if (*n == 0) return {};
    if (util::Error e = out.Write(std::string_view(buf.data(), *n))) return e;
  }
}

std::int64_t UploadsWaiting(const std::vector<setup::Node*>& working) {
  return std::count_if(working.begin(), working.end(), [](const setup::Node* n) {
    // Counts upload and bucketupload nodes that are not yet done.
    return !n->Done && (n->Type == "upload" || n->Type == "bucketupload");
  });
}

}  // namespace

PipelineRunner::PipelineRunner(ProcessingManager& manager) : m_(manager) {
  // The lambdas call TimedFetcher and TimedSender on every invocation, so a fetcher, sender or
  // folder map set after construction still takes effect.
  processors_["input"] = [this](RunState& r, setup::Node& n) { return ProcessInputNode(r, n, TimedFetcher()); };
  processors_["download"] = [this](RunState& r, setup::Node& n) { return ProcessDownloadNode(r, n, TimedFetcher()); };
  processors_["transformation"] = ProcessTransformationNode;
  processors_["aggregation"] = ProcessAggregationNode;
  processors_["upload"] = [this](RunState& r, setup::Node& n) { return ProcessUploadNode(r, n, TimedSender()); };
  processors_["executable"] = [this](RunState& r, setup::Node& n) { return ProcessExecutableNode(r, n, executables_); };
  processors_["calculation"] = ProcessCalculationNode;
  // This processor always fails, with the default failure flag of true.
  processors_["bucketupload"] = [](RunState&, setup::Node&) {
    return NodeResult{util::Error("bucketupload nodes are not available in this build")};
  };
}

LocationFetcher PipelineRunner::TimedFetcher() {
  // With neither a fetcher nor local folders, the empty fetcher is returned unchanged. Local
  // folder copies are not timed and do not count as requests.
  if (!fetcher_ && local_folders_.empty()) return fetcher_;
  return [this](const setup::Location& loc, const setup::LocationImpl& impl, const std::string& remote,
                util::File& out) {
    if (auto it = local_folders_.find(loc.Name); it != local_folders_.end()) {
      return CopyFromFolder(it->second, remote, out);
    }
    if (!fetcher_) return util::Errorf("no transfer for %s locations in this build", loc.Type);
    const auto start = std::chrono::steady_clock::now();
    util::Error e = fetcher_(loc, impl, remote, out);
    metrics_.AddRequest(false, std::chrono::steady_clock::now() - start);
    return e;
  };
}

UploadSender PipelineRunner::TimedSender() {
  // An empty sender stays empty. A timed send counts as an API request when ToBucket holds for the
  // node.
  if (!sender_) return sender_;
  return [this](RunState& r, setup::Node& n) {
    const auto start = std::chrono::steady_clock::now();
    util::Error e = sender_(r, n);
    metrics_.AddRequest(ToBucket(n), std::chrono::steady_clock::now() - start);
    return e;
  };
}

RunOutcome PipelineRunner::Process(const util::Context& ctx, const setup::Setup& s, const RunArgs& args) {
  RunOutcome last;
  // Each date gets a run with the previous setup and previous run id cleared, so quick mode never
  // applies here. The first run that returns an error or a failure ends the sequence. With no
  // dates, the result is an empty RunOutcome with no stats and no error.
  const bool several = m_.nowDates.size() > 1;
  for (const TimePoint date : m_.nowDates) {
    if (util::Error e = ctx.Err()) return RunOutcome{std::nullopt, e, false, {}, {}};
    RunArgs one = args;
    one.previous_setup = nullptr;
    one.previous_run_id.clear();
    // For example, run id "r" becomes "r_" followed by the ISO date.
    if (several) one.run_id = args.run_id + "_" + DayText(date);
    last = ProcessWithNowDate(ctx, s, one, date);
    if (last.err || last.failed) return last;
  }
  return last;
}

RunOutcome PipelineRunner::ProcessWithNowDate(const util::Context& ctx, const setup::Setup& s, const RunArgs& args,
                                              TimePoint date) {
  m_.Logf("Starting processing setup: %s", s.Info.CompanyName);
  m_.Logf("Creation time: %s", CreationText(s.Info.CreationTime));
  m_.Logf("Data time: %s", DayText(date));
  SetupRunStatistics stats;
  // Declared before Run is called, so its destructor closes the database after Run returns,
  // whichever path Run took.
  CloseInputDB closer{m_};
  return Run(ctx, s, args, date, stats);
}

RunOutcome PipelineRunner::Run(const util::Context& ctx, const setup::Setup& s, const RunArgs& args, TimePoint date,
                               SetupRunStatistics& stats) {
  // Names that would break out of the run folder, or overwrite its database, stop the run
  // before the folder is made.
  if (util::Error e = setup::CheckSetupNames(s)) return RunOutcome{stats, e, true, {}, {}};
  if (util::Error e = m_.setupDirectory(args.base_folder, args.run_id, args.setup_name)) {
    return RunOutcome{stats, e, true, {}, {}};
  }
  auto graph = setup::GetNodes(s);
  if (!graph) return RunOutcome{stats, graph.error(), true, {}, {}};
  // Each graph node maps to the RunNode that both allNodes and the error stack see, so error
  // counts per node can be looked up during sorting.
  std::unordered_map<const setup::Node*, std::shared_ptr<RunNode>> handles;
  m_.allNodes.clear();
  for (auto& n : graph->Nodes) {
    auto h = std::make_shared<RunNode>();
    h->Name = n->Name;
    h->node = n.get();
    handles[n.get()] = h;
    m_.allNodes.push_back(h);
  }
  m_.Logf("Setup contains %d nodes", graph->size());

  auto selection = SelectNodes(m_, *graph, s, args);
  if (!selection) return RunOutcome{stats, selection.error(), true, {}, {}};
  std::vector<setup::Node*> working = std::move(selection->working);
  const std::vector<std::int64_t> orgs = std::move(selection->organizations);
  m_.Logf("Found %d unique organizations", orgs.size());
  // The bucket and organisation counts cover the whole setup, not only the selected nodes.
  const BucketCounts counts = CountBuckets(s);
  metrics_.Set("NumberOfOrganizations", counts.organizations);
  metrics_.Set("NumberOfBuckets", counts.buckets);
  m_.Logf("Skipping %d nodes", std::count_if(working.begin(), working.end(), [](auto* n) { return n->Done; }));
  if (args.limit_rows) m_.Log("Limiting input files to 1000 rows");

  processingErrorStack errors;
  errors.maxErrors = m_.maxProcessingErrors;
  bool failed = false;
  std::vector<util::Error> input_errors;
  int idle = 0;
  RunState state{m_, s, args, stats, ctx, date, &metrics_};

  auto all_done = [&] { return std::all_of(working.begin(), working.end(), [](auto* n) { return n->Done; }); };
  auto cancelled = [&] {
    m_.Log("Processing cancelled");
    return RunOutcome{stats, ctx.Err(), false, orgs, {}};
  };
  while (!all_done() && idle < kIdleLimit && errors.Continue()) {
    if (ctx.Done()) return cancelled();
    // Nodes with fewer recorded errors come first, then nodes that are not done. Among nodes that
    // are not done, fewer dependencies come first. So a node that just failed moves behind others
    // that have fewer errors, and they get a turn before it is retried.
    std::sort(working.begin(), working.end(), [&](setup::Node* a, setup::Node* b) {
      const int ea = errors.ErrorCount(handles[a].get());
      const int eb = errors.ErrorCount(handles[b].get());
      if (ea != eb) return ea < eb;
      if (a->Done != b->Done) return a->Done;
      if (a->Done) return false;
      return a->Dependencies.size() < b->Dependencies.size();
    });
    metrics_.Set("UploadQueueLength", UploadsWaiting(working));
    const auto done = std::count_if(working.begin(), working.end(), [](auto* n) { return n->Done; });
    // The first argument is the 1-based position of the node about to be processed.
    m_.Notify(static_cast<std::int64_t>(done) + 1, static_cast<std::int64_t>(working.size()));
    setup::Node* next = nullptr;
    for (setup::Node* n : working) {
      if (n->CanProcess()) {
        next = n;
        break;
      }
    }
    if (!next) {
      ++idle;
      continue;
    }
    m_.Logf("Processing %s node: %s", next->Type, next->Name);
    auto proc = processors_.find(next->Type);
    // An unknown node type becomes an error whose flag is true.
    NodeResult r = proc == processors_.end() ? NodeResult{util::Errorf("bad node type: %s", next->Type)}
                                             : proc->second(state, *next);
    if (r.err) {
      if (next->Type == "input") input_errors.push_back(r.err);
      m_.Log("============ ERROR ============");
      m_.Log(r.err);
      m_.Log("===============================");
      errors.Add(r.err, true, handles[next]);
      metrics_.Set("NumberOfNonArchivedErrors", static_cast<std::int64_t>(errors.errors.size()));
      if (r.flag) failed = true;
      // Waits for the retry pause after every error before the next pass.
      ctx.WaitFor(pause_);
    }
    // Any processed node, whether it failed or not, sets idle to 1 rather than 0 (see kIdleLimit).
    idle = 1;
  }

  metrics_.Set("UploadQueueLength", UploadsWaiting(working));
  if (ctx.Done()) return cancelled();
  // The run ends in an error with no stats when the error stack said to stop, or when errors
  // remain while some nodes are still undone; failed reflects whether any flagged error occurred.
  if (!errors.Continue() || (!errors.errors.empty() && !all_done())) {
    const util::Error stack(errors.Error());
    return RunOutcome{std::nullopt, util::WrapErr(stack, "(╯°□°）╯︵ ┻━┻"), failed, orgs, input_errors};
  }
  if (idle >= kIdleLimit)
    return RunOutcome{std::nullopt, util::Error("too many loops without calculating"), true, orgs, {}};
  // Errors that still let every node finish are only logged, and the run counts as a success.
  if (!errors.errors.empty()) {
    m_.Log("Errors encountered while running:", static_cast<std::int64_t>(errors.errors.size()));
    m_.Log(errors.Error());
  }
  return RunOutcome{stats, {}, false, orgs, {}};
}

}  // namespace processing
