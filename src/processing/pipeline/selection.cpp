/*
 * Decides which nodes of a run's graph are worked on. SelectNodes starts from every node. When a
 * previous setup and a previous run id are given, QuickMode copies the previous run folder and
 * marks unchanged nodes done. Selection codes narrow the work to the closure of the named nodes.
 * With no selection and no previous run, Prune marks nodes unrelated to uploads or forced exports
 * as done and collects the bucket organisations. ReopenDependants clears Done on nodes whose
 * closure still holds an open node.
 */
#include "processing/pipeline/selection.hpp"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "processing/pipeline/loader.hpp"
#include "util/copy_directory.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace processing {

namespace {

std::string FileOf(const setup::Setup& s, const std::string& name) {
  // Gives an empty string when the setup has no file under the name, so two missing files compare
  // as equal.
  auto f = s.GetFile(name);
  return f ? std::string(*f) : std::string();
}

// Only calculations with csv outputs can fail this check on outputs; kinds not listed here always
// count as present.
bool Present(dbtools::Pool& db, const setup::Node& n) {
  if (auto* i = std::get_if<setup::Input>(&n.Elem)) return TableExistAndIsNotEmpty(db, i->Table);
  if (auto* x = std::get_if<setup::Executable>(&n.Elem)) return TableExistAndIsNotEmpty(db, x->File);
  if (auto* t = std::get_if<setup::Transformation>(&n.Elem)) return TableExistAndIsNotEmpty(db, t->File);
  if (auto* c = std::get_if<setup::Calculation>(&n.Elem)) {
    for (const setup::CalculationOutput& o : c->Outputs) {
      if (o.Type == "csv" && !TableExistAndIsNotEmpty(db, o.File)) return false;
    }
  }
  return true;
}

// Compares the setup's file for each name the node refers to, in the current setup and the
// previous one. Kinds without such files always count as unchanged.
bool Unchanged(const setup::Node& n, const setup::Node& prev, const setup::Setup& s, const setup::Setup& ps) {
  if (auto* x = std::get_if<setup::Executable>(&n.Elem)) {
    const auto& px = std::get<setup::Executable>(prev.Elem);
    return FileOf(s, x->ExecutableFile) == FileOf(ps, px.ExecutableFile) &&
           FileOf(s, x->PipelineDefinitionFile) == FileOf(ps, px.PipelineDefinitionFile);
  }
  if (auto* c = std::get_if<setup::Calculation>(&n.Elem)) {
    return FileOf(s, c->ModelFile) == FileOf(ps, std::get<setup::Calculation>(prev.Elem).ModelFile);
  }
  if (auto* t = std::get_if<setup::Transformation>(&n.Elem)) {
    return FileOf(s, t->QueryFile) == FileOf(ps, std::get<setup::Transformation>(prev.Elem).QueryFile);
  }
  return true;
}

// The element a list code names; nullopt for a code of another form.
util::Result<std::optional<setup::Element>> ListCodeElement(const setup::Setup& s, const std::string& code) {
  struct Prefix {
    const char* text;
    std::function<std::size_t()> size;
    std::function<setup::Element(std::size_t)> at;
  };
  const Prefix prefixes[] = {
      {"T_", [&] { return s.Transformations.size(); },
       [&](std::size_t i) { return setup::Element(s.Transformations[i]); }},
      {"C_", [&] { return s.Calculations.size(); }, [&](std::size_t i) { return setup::Element(s.Calculations[i]); }},
      {"A_", [&] { return s.Aggregations.size(); }, [&](std::size_t i) { return setup::Element(s.Aggregations[i]); }},
      {"I_", [&] { return s.Inputs.size(); }, [&](std::size_t i) { return setup::Element(s.Inputs[i]); }},
      {"E_", [&] { return s.Executables.size(); }, [&](std::size_t i) { return setup::Element(s.Executables[i]); }},
  };
  for (const Prefix& p : prefixes) {
    const std::string prefix = p.text;
    if (code.rfind(prefix, 0) != 0) continue;
    std::string rest;
    for (std::size_t pos = 0; pos < code.size();) {
      if (code.compare(pos, prefix.size(), prefix) == 0) {
        pos += prefix.size();
      } else {
        rest += code[pos++];
      }
    }
    auto n = util::ParseInt(rest);
    const std::int64_t index = n ? *n : 0;
    if (index < 0 || static_cast<std::size_t>(index) >= p.size()) {
      return util::Fail(util::Errorf("selection code out of range: %s", code));
    }
    return std::optional<setup::Element>(p.at(static_cast<std::size_t>(index)));
  }
  return std::optional<setup::Element>();
}

}  // namespace

void ReopenDependants(setup::Graph& graph) {
  // Repeats until a pass reopens nothing. A done node is reopened when its dependency closure
  // contains any name that is open, for example a done A that depends, even indirectly, on a node
  // B that is not done.
  for (bool changed = true; changed;) {
    changed = false;
    std::unordered_set<std::string> open;
    for (auto& n : graph.Nodes) {
      if (!n->Done) open.insert(n->Name);
    }
    // Memoised: does the node's closure hold a node with an open name? A loop gives no
    // closure and so no change.
    enum class State : char { kUnknown, kActive, kYes, kNo, kLoop };
    std::unordered_map<const setup::Node*, State> memo;
    std::function<State(const setup::Node*)> visit = [&](const setup::Node* n) -> State {
      State& s = memo[n];
      // Reaching a node that is still being visited marks a loop. The loop result spreads to every
      // node on that path, and those nodes stay done.
      if (s == State::kActive) return State::kLoop;
      if (s != State::kUnknown) return s;
      s = State::kActive;
      State result = open.count(n->Name) ? State::kYes : State::kNo;
      for (const setup::Node* d : n->Dependencies) {
        const State r = visit(d);
        if (r == State::kLoop) {
          result = State::kLoop;
          break;
        }
        if (r == State::kYes) result = State::kYes;
      }
      memo[n] = result;
      return result;
    };
    for (auto& b : graph.Nodes) {
      if (b->Done && visit(b.get()) == State::kYes) {
        b->Done = false;
        changed = true;
      }
    }
  }
}

void QuickMode(ProcessingManager& m, setup::Graph& graph, const setup::Setup& s, const RunArgs& args) {
  m.Log("Running in Quick Process mode - checking for unchanged nodes");
  std::error_code ec;
  const std::filesystem::path prev_dir =
      std::filesystem::absolute(util::Format("%s/%s_%s", args.base_folder, args.setup_name, args.previous_run_id), ec);
  if (ec) {
    m.Logf("Previous run not found: %s", prev_dir.string());
    return;
  }
  m.Logf("Copying previous run from %s", prev_dir.string());
  if (util::Error e = util::CopyDirectory(prev_dir, m.Directory())) {
    m.Logf("Error copying folder: %s", prev_dir.string());
    // When the copy fails, nodes that were already done but depend on open nodes are reopened
    // before returning.
    ReopenDependants(graph);
    return;
  }
  setup::Graph previous;
  // If the previous graph cannot be built, it stays empty, so no node finds a match.
  if (auto g = setup::GetNodes(*args.previous_setup)) previous = std::move(*g);
  auto db = m.GetInputDB();
  if (!db) {
    m.Logf("Error opening DB in folder: %s", prev_dir.string());
    ReopenDependants(graph);
    return;
  }
  for (auto& n : graph.Nodes) {
    // A node is skipped, or left open, when its table is missing or empty in the copied database.
    if (n->Done || !Present(*db, *n)) continue;
    const setup::Node* match = nullptr;
    for (auto& p : previous.Nodes) {
      if (n->ElementEquals(p->Elem)) {
        match = p.get();
        break;
      }
    }
    // A node is marked done only when it has a matching element in the previous graph and its
    // files are unchanged.
    if (match && Unchanged(*n, *match, s, *args.previous_setup)) n->Done = true;
  }
  // Anything downstream of a node that stays open is reopened, so it runs again.
  ReopenDependants(graph);
}

util::Result<std::vector<setup::Node*>> SelectByCodes(ProcessingManager& m, setup::Graph& graph, const setup::Setup& s,
                                                      const std::vector<std::string>& codes) {
  std::vector<setup::Node*> roots;
  // A code is either a list code such as "T_0" or "kind:name". Codes that match no node are
  // skipped without an error, while an out-of-range list code fails the whole selection.
  for (const std::string& code : codes) {
    setup::Node* found = nullptr;
    auto elem = ListCodeElement(s, code);
    if (!elem) return util::Fail(elem.error());
    if (*elem) {
      for (auto& n : graph.Nodes) {
        if (n->ElementEquals(**elem)) {
          found = n.get();
          break;
        }
      }
    } else if (const std::size_t colon = code.find(':'); colon != std::string::npos) {
      const std::string kind = code.substr(0, colon);
      const std::string name = code.substr(colon + 1);
      for (auto& n : graph.Nodes) {
        if (n->Type == kind && n->Name == name) {
          found = n.get();
          break;
        }
      }
    }
    if (found) roots.push_back(found);
  }
  // The closure of the nodes found is the working set.
  auto selected = setup::Closure(roots);
  if (!selected) return util::Fail(selected.error());
  m.Logf("Only calculating %d nodes", selected->size());
  return *selected;
}

util::Result<std::vector<std::int64_t>> Prune(ProcessingManager& m, setup::Graph& graph) {
  std::vector<setup::Node*> all;
  std::vector<setup::Node*> roots;
  for (auto& n : graph.Nodes) {
    all.push_back(n.get());
    const auto* t = std::get_if<setup::Transformation>(&n->Elem);
    // Roots are upload and bucketupload nodes, and transformations marked ForceExport.
    if (n->Type == "upload" || n->Type == "bucketupload" || (n->Type == "transformation" && t && t->ForceExport)) {
      roots.push_back(n.get());
    }
  }
  // Any loop ends the run, as every node's closure is taken.
  if (auto every = setup::Closure(all); !every) return util::Fail(every.error());
  auto related = setup::Closure(roots);
  if (!related) return util::Fail(related.error());
  const std::unordered_set<setup::Node*> keep(related->begin(), related->end());
  std::vector<std::int64_t> orgs;
  for (auto& n : graph.Nodes) {
    // Location nodes are never marked done here; every other node outside the roots' closure is.
    if (!keep.count(n.get()) && n->Type != "location") {
      n->Done = true;
      m.Logf("WARNING: %s is not related to an upload or forced export - skipping", n->Name);
    }
    if (n->Type != "location") continue;
    const auto* loc = std::get_if<setup::Location>(&n->Elem);
    if (!loc || loc->Type != "bucket") continue;
    setup::BucketLocation b;
    try {
      // A source that fails to parse or convert is skipped. Organisations are collected from every
      // bucket location, kept or not, in first-seen order and without duplicates.
      if (setup::FromJson(setup::Json::parse(loc->Source), b)) continue;
    } catch (const std::exception&) {
      continue;
    }
    if (std::find(orgs.begin(), orgs.end(), b.OrganizationID) == orgs.end()) orgs.push_back(b.OrganizationID);
  }
  return orgs;
}

util::Result<Selection> SelectNodes(ProcessingManager& m, setup::Graph& graph, const setup::Setup& s,
                                    const RunArgs& args) {
  Selection sel;
  for (auto& n : graph.Nodes) sel.working.push_back(n.get());
  // Quick mode runs only when both a previous setup and a previous run id are given.
  if (args.previous_setup && !args.previous_run_id.empty()) QuickMode(m, graph, s, args);
  if (!args.selection.empty()) {
    auto chosen = SelectByCodes(m, graph, s, args.selection);
    if (!chosen) return util::Fail(chosen.error());
    sel.working = std::move(*chosen);
  } else if (!args.previous_setup && args.previous_run_id.empty()) {
    auto orgs = Prune(m, graph);
    if (!orgs) return util::Fail(orgs.error());
    sel.organizations = std::move(*orgs);
  }
  return sel;
}

}  // namespace processing
