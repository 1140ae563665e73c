/*
 * Builds the dependency graph of a setup. CreateNodes makes one node per setup element, and
 * CreateDependencies works out each node's dependencies from the names of the tables and files its
 * element refers to, possibly setting ForceExport on the producers it picks. CreateUsedIn then
 * derives the reverse links from those dependencies, so it must run after them; GetNodes runs the
 * three in that order. Closure and GetAllDependencies order a node's transitive dependencies so
 * that each comes before the nodes needing it, failing on a loop, and CanProcess tells whether a
 * node is ready.
 */
#include "setup/graph.hpp"

#include <unordered_map>
#include <unordered_set>

#include "util/format.hpp"

namespace setup {

namespace {

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::unique_ptr<Node> MakeNode(std::string type, std::string name, bool done, Element e) {
  auto n = std::make_unique<Node>();
  n->Type = std::move(type);
  n->Name = std::move(name);
  n->Done = done;
  n->Elem = std::move(e);
  return n;
}

// Only these kinds are searched for by name from transformations, aggregations and executables;
// downloads produce a file too but are left out here.
bool IsProducerKind(const Node& n) {
  return n.Type == "input" || n.Type == "transformation" || n.Type == "aggregation" || n.Type == "executable";
}

// The table or file a node produces, empty for other kinds.
std::string ProducerName(const Node& n) {
  if (auto* i = std::get_if<Input>(&n.Elem)) return i->Table;
  if (auto* t = std::get_if<Transformation>(&n.Elem)) return t->File;
  if (auto* a = std::get_if<Aggregation>(&n.Elem)) return a->File;
  if (auto* d = std::get_if<Download>(&n.Elem)) return d->File;
  if (auto* x = std::get_if<Executable>(&n.Elem)) return x->File;
  return {};
}

// Marks an input, transformation or aggregation for export (on the node's own copy).
void MarkForExport(Node& n) {
  // Downloads and executables have no flag set here, so marking them changes nothing.
  if (auto* i = std::get_if<Input>(&n.Elem)) i->ForceExport = true;
  if (auto* t = std::get_if<Transformation>(&n.Elem)) t->ForceExport = true;
  if (auto* a = std::get_if<Aggregation>(&n.Elem)) a->ForceExport = true;
}

// Keeps the order in which nodes were first found and drops repeats.
void AddOnce(std::vector<Node*>& list, Node* n) {
  for (Node* x : list) {
    if (x == n) return;
  }
  list.push_back(n);
}

// The first file of that name; the view points into s and is valid only while s lives.
util::Result<std::string_view> GetFileData(const Setup& s, std::string_view name) {
  for (const File& f : s.Files) {
    if (f.Name == name) return std::string_view(f.Data);
  }
  return util::Fail(util::Errorf("file not found: %s", name));
}

using Nodes = std::vector<std::unique_ptr<Node>>;
using Deps = util::Result<std::vector<Node*>>;

Deps ForInput(Nodes& nodes, const Input& in) {
  // Source "output" means the input reads a calculation's output file: the first calculation with
  // an output whose File equals Path is the one dependency. Any other Source is taken as the name
  // of a node of any type, the first match winning.
  if (in.Source == "output") {
    for (auto& n : nodes) {
      if (n->Type != "calculation") continue;
      auto* c = std::get_if<Calculation>(&n->Elem);
      if (!c) return util::Fail(util::Errorf("element is not calculation: %s", n->Name));
      for (const CalculationOutput& o : c->Outputs) {
        if (o.File == in.Path) return std::vector<Node*>{n.get()};
      }
    }
    return util::Fail(util::Errorf("node for output (within input) not found: %s", in.Path));
  }
  for (auto& n : nodes) {
    if (n->Name == in.Source) return std::vector<Node*>{n.get()};
  }
  return util::Fail(util::Errorf("node name not found: %s", in.Source));
}

Deps ForTransformation(const Setup& s, Nodes& nodes, const std::string& own, const Transformation& t) {
  auto query = GetFileData(s, t.QueryFile);
  if (!query) return util::Fail(util::WrapErr(query.error(), "Error when finding dependencies for transformation"));
  std::vector<Node*> deps;
  for (auto& n : nodes) {
    if (!IsProducerKind(*n) || n->Name == own) continue;
    const std::string& name = n->Name;
    // A node counts as read when its name appears between spaces, in back-quotes or before a dot;
    // e.g. for the name sales, "FROM sales WHERE" and "sales.id" match, but "FROM sales" at the
    // very end of the query does not.
    if (Contains(*query, " " + name + " ") || Contains(*query, "`" + name + "`") || Contains(*query, name + ".")) {
      AddOnce(deps, n.get());
    }
  }
  return deps;
}

Deps ForAggregation(Nodes& nodes, const std::string& own, const Aggregation& a) {
  std::vector<Node*> deps;
  for (auto& n : nodes) {
    if (!IsProducerKind(*n) || n->Name == own) continue;
    for (const std::string& arg : a.Arguments) {
      // A plain substring test: a node named sales is also found in an argument sales_total. One
      // matching argument is enough per node, hence the break.
      if (Contains(arg, n->Name)) {
        AddOnce(deps, n.get());
        break;
      }
    }
  }
  return deps;
}

Deps ForDownload(Nodes& nodes, const Download& d) {
  for (auto& n : nodes) {
    // Only a location node can be a download's source.
    if (n->Type == "location" && n->Name == d.Source) return std::vector<Node*>{n.get()};
  }
  return util::Fail(util::Errorf("source not found for download: %s", d.Source));
}

Deps ForCalculation(const Setup& s, Nodes& nodes, const Calculation& c) {
  // The model file must be among the setup's files, though its data is not used here; its error is
  // passed on unwrapped.
  if (auto model = GetFileData(s, c.ModelFile); !model) return util::Fail(model.error());
  for (auto& n : nodes) {
    if (n->Type != "input" && n->Type != "transformation" && n->Type != "aggregation" && n->Type != "download" &&
        n->Type != "executable") {
      continue;
    }
    // The first producer, downloads included, whose table or file is the calculation's input file
    // is its only dependency, and it is marked for export.
    if (ProducerName(*n) == c.InputFile) {
      MarkForExport(*n);
      return std::vector<Node*>{n.get()};
    }
  }
  return util::Fail(util::Errorf("input file for calculation not found: %s", c.InputFile));
}

bool IsDataSourceTable(const Executable& x, const std::string& name) {
  for (const ExecutableDataSource& ds : x.DataSources) {
    if (ds.Table == name) return true;
  }
  return false;
}

Deps ForExecutable(const Setup& s, Nodes& nodes, const std::string& own, const Executable& x) {
  auto script = GetFileData(s, x.ExecutableFile);
  if (!script) return util::Fail(util::WrapErr(script.error(), "Error when finding dependencies for transformation"));
  // An executable with a pipeline definition file needs at least one data source.
  if (!x.PipelineDefinitionFile.empty() && x.DataSources.empty()) {
    return util::Fail(util::Errorf("executable %s: missing mandatory main data source", own));
  }
  std::vector<Node*> deps;
  for (auto& n : nodes) {
    // A producer is a dependency when the script mentions its name or a data source reads it as a
    // table, and it is marked for export. A calculation counts when one of its csv outputs is
    // mentioned or read the same way; calculations are not marked.
    if (IsProducerKind(*n) && n->Name != own) {
      if (Contains(*script, n->Name) || IsDataSourceTable(x, n->Name)) {
        MarkForExport(*n);
        AddOnce(deps, n.get());
      }
    } else if (n->Type == "calculation") {
      const auto& c = std::get<Calculation>(n->Elem);
      for (const CalculationOutput& o : c.Outputs) {
        if (o.Type == "csv" && (Contains(*script, o.File) || IsDataSourceTable(x, o.File))) {
          AddOnce(deps, n.get());
          break;
        }
      }
    }
  }
  // Every data source table must be covered by a found dependency, either by its name or by a csv
  // output of a found calculation; the first one not covered fails the whole lookup.
  for (const ExecutableDataSource& ds : x.DataSources) {
    bool covered = false;
    for (Node* d : deps) {
      if (d->Name == ds.Table) covered = true;
      if (auto* c = std::get_if<Calculation>(&d->Elem)) {
        for (const CalculationOutput& o : c->Outputs) {
          if (o.Type == "csv" && o.File == ds.Table) covered = true;
        }
      }
    }
    if (!covered) {
      return util::Fail(
          util::Errorf("executable %s: data source alias %q references unknown node %q", own, ds.Alias, ds.Table));
    }
  }
  return deps;
}

bool HasOutput(const Node& n, const std::string& file) {
  if (auto* c = std::get_if<Calculation>(&n.Elem)) {
    for (const CalculationOutput& o : c->Outputs) {
      if (o.File == file) return true;
    }
  }
  return false;
}

Deps ForUpload(Nodes& nodes, const Upload& u) {
  // Exactly two matches are expected: the location named Source and one node producing File. A
  // second producer of the same file, or none, fails. Producers are marked for export as they
  // match, even when the lookup then fails.
  std::vector<Node*> found;
  for (auto& n : nodes) {
    const std::string& t = n->Type;
    bool match = false;
    if (t == "location") {
      match = n->Name == u.Source;
    } else if (t == "transformation" || t == "aggregation" || t == "download" || t == "executable" || t == "input") {
      match = ProducerName(*n) == u.File;
      if (match) MarkForExport(*n);
    } else if (t == "calculation") {
      match = HasOutput(*n, u.File);
    }
    if (match) found.push_back(n.get());
  }
  if (found.size() != 2)
    return util::Fail(util::Errorf("file to upload or location not found: %s or %s", u.File, u.Source));
  return found;
}

Deps ForBucketUpload(Nodes& nodes, const BucketUpload& b) {
  std::vector<Node*> found;
  for (auto& n : nodes) {
    const std::string& t = n->Type;
    if (t == "location") {
      if (n->Name == b.Location) found.push_back(n.get());
    } else if (t == "input" || t == "transformation" || t == "aggregation") {
      const std::string name = ProducerName(*n);
      // An input, transformation or aggregation is pushed once per file it produces among the
      // three, so one producing two of them counts twice.
      for (const std::string* f : {&b.DrilldownFile, &b.RawFile, &b.ForecastFile}) {
        if (*f == name) {
          found.push_back(n.get());
          MarkForExport(*n);
        }
      }
    } else if (t == "executable") {
      const std::string name = ProducerName(*n);
      // An executable is pushed at most once and is not marked.
      if (name == b.DrilldownFile || name == b.RawFile || name == b.ForecastFile) found.push_back(n.get());
    } else if (t == "calculation") {
      if (HasOutput(*n, b.ProjectFile)) found.push_back(n.get());
      if (HasOutput(*n, b.ProcessedFile)) found.push_back(n.get());
    }
  }
  // The location, the raw file's producer and the calculations with the project and processed
  // outputs make four; a drilldown and a forecast file add one each when set. E.g. with
  // DrilldownFile empty and ForecastFile set, want is 5. The count is taken before repeats are
  // dropped.
  std::size_t want = 4 + (b.DrilldownFile.empty() ? 0 : 1) + (b.ForecastFile.empty() ? 0 : 1);
  if (found.size() != want) {
    const std::string record = "{" + b.ProjectFile + " " + b.DrilldownFile + " " + b.DrilldownName + " " +
                               b.ForecastFile + " " + b.RawFile + " " + b.ProcessedFile + " " + b.Location + "}";
    return util::Fail(util::Errorf("file to upload or location not found: %s or %s", record, b.Location));
  }
  std::vector<Node*> deps;
  for (Node* n : found) AddOnce(deps, n);
  return deps;
}

}  // namespace

// One static error, so every loop reports the same object.
const util::Error& ErrDependencyLoop() {
  static const util::Error e("loop in dependencies detected - Stopping execution");
  return e;
}

// Locations start Done, so they never wait to be processed; every other node starts undone.
// Calculations, uploads and bucket uploads get names built from their files, e.g. "in.csv -->
// model.json" for a calculation.
std::vector<std::unique_ptr<Node>> CreateNodes(const Setup& s) {
  std::vector<std::unique_ptr<Node>> nodes;
  for (const auto& v : s.Locations) nodes.push_back(MakeNode("location", v.Name, true, v));
  for (const auto& v : s.Inputs) nodes.push_back(MakeNode("input", v.Table, false, v));
  for (const auto& v : s.Transformations) nodes.push_back(MakeNode("transformation", v.File, false, v));
  for (const auto& v : s.Aggregations) nodes.push_back(MakeNode("aggregation", v.File, false, v));
  for (const auto& v : s.Downloads) nodes.push_back(MakeNode("download", v.File, false, v));
  for (const auto& v : s.Calculations) {
    nodes.push_back(MakeNode("calculation", util::Format("%s --> %s", v.InputFile, v.ModelFile), false, v));
  }
  for (const auto& v : s.Executables) nodes.push_back(MakeNode("executable", v.File, false, v));
  for (const auto& v : s.Uploads) {
    nodes.push_back(MakeNode("upload", util::Format("%s --> %s", v.File, v.Source), false, v));
  }
  for (const auto& v : s.BucketUploads) {
    nodes.push_back(MakeNode("bucketupload",
                             util::Format("%s (%s, %s) --> %s", v.ProjectFile, v.RawFile, v.DrilldownFile, v.Location),
                             false, v));
  }
  return nodes;
}

util::Error CreateDependencies(const Setup& s, Nodes& nodes) {
  for (auto& n : nodes) {
    Deps deps = std::vector<Node*>{};
    // Copy the element: the finders may mark other nodes, this one included.
    const Element elem = n->Elem;
    if (n->Type == "location") {
      deps = std::vector<Node*>{};
    } else if (n->Type == "input") {
      deps = ForInput(nodes, std::get<Input>(elem));
    } else if (n->Type == "transformation") {
      deps = ForTransformation(s, nodes, n->Name, std::get<Transformation>(elem));
    } else if (n->Type == "aggregation") {
      deps = ForAggregation(nodes, n->Name, std::get<Aggregation>(elem));
    } else if (n->Type == "download") {
      deps = ForDownload(nodes, std::get<Download>(elem));
    } else if (n->Type == "calculation") {
      deps = ForCalculation(s, nodes, std::get<Calculation>(elem));
    } else if (n->Type == "executable") {
      deps = ForExecutable(s, nodes, n->Name, std::get<Executable>(elem));
    } else if (n->Type == "upload") {
      deps = ForUpload(nodes, std::get<Upload>(elem));
    } else if (n->Type == "bucketupload") {
      deps = ForBucketUpload(nodes, std::get<BucketUpload>(elem));
    } else {
      return util::Errorf("unknown node type: %s", n->Type);
    }
    // The first failing lookup ends the pass: earlier nodes keep the dependencies just set, later
    // ones keep whatever they had.
    if (!deps) return deps.error();
    n->Dependencies = std::move(*deps);
  }
  return {};
}

// For each node, the nodes that list it among their dependencies, matched by equal element rather
// than by pointer. Nodes whose element equals n's, n itself included, are skipped, and a dependent
// is added once per matching entry. ForceExport is not compared by ElementEquals, so the marks set
// while finding dependencies do not change the match.
void CreateUsedIn(Nodes& nodes) {
  for (auto& n : nodes) {
    n->UsedIn.clear();
    for (auto& m : nodes) {
      if (m->ElementEquals(n->Elem)) continue;
      for (Node* d : m->Dependencies) {
        if (d->ElementEquals(n->Elem)) n->UsedIn.push_back(m.get());
      }
    }
  }
}

util::Result<Graph> GetNodes(const Setup& s) {
  Graph g;
  g.Nodes = CreateNodes(s);
  // Stops before CreateUsedIn when a dependency cannot be found.
  if (util::Error e = CreateDependencies(s, g.Nodes)) return util::Fail(e);
  CreateUsedIn(g.Nodes);
  return g;
}

util::Result<std::vector<Node*>> Closure(std::span<Node* const> roots) {
  // Depth-first, post-order, one visit per node: the same order as joining the
  // dependencies' closures and dropping repeats, in linear time.
  enum class Mark : char { kNone, kActive, kDone };
  // kActive marks the nodes on the current path, kDone those already in out.
  std::unordered_map<const Node*, Mark> marks;
  std::vector<Node*> out;
  struct Frame {
    Node* node;
    std::size_t next;
  };
  std::vector<Frame> stack;
  for (Node* root : roots) {
    // Roots already finished by an earlier root's walk are skipped, so each node appears once in
    // out.
    if (marks[root] == Mark::kDone) continue;
    marks[root] = Mark::kActive;
    stack.push_back({root, 0});
    while (!stack.empty()) {
      // f is used only before the push below: push_back may move the stack and leave f dangling,
      // hence the continue right after it.
      Frame& f = stack.back();
      if (f.next < f.node->Dependencies.size()) {
        Node* d = f.node->Dependencies[f.next++];
        Mark& m = marks[d];
        // A dependency still on the stack closes a loop.
        if (m == Mark::kActive) return util::Fail(ErrDependencyLoop());
        if (m == Mark::kNone) {
          m = Mark::kActive;
          stack.push_back({d, 0});
        }
        continue;
      }
      // Every dependency is done, so the node follows them in out; e.g. A needing B and B needing
      // C gives C, B, A.
      marks[f.node] = Mark::kDone;
      out.push_back(f.node);
      stack.pop_back();
    }
  }
  return out;
}

util::Result<std::vector<Node*>> Node::GetAllDependencies() const {
  // Closure takes a span of non-const pointers; the cast only lets this node be its root. The node
  // itself is the last element of the result.
  Node* self = const_cast<Node*>(this);
  return Closure(std::span<Node* const>(&self, 1));
}

bool Node::CanProcess() const {
  // Ready when not done yet and every direct dependency is done; a node without dependencies is
  // ready at once unless done.
  if (Done) return false;
  for (const Node* d : Dependencies) {
    if (!d->Done) return false;
  }
  return true;
}

bool Node::ElementEquals(const Element& other) const {
  // Different alternatives never match; with equal index, the std::get below cannot fail.
  if (other.index() != Elem.index()) return false;
  return std::visit(
      [&other](const auto& a) -> bool {
        using T = std::decay_t<decltype(a)>;
        const T& b = std::get<T>(other);
        if constexpr (std::is_same_v<T, Input>) {
          return a.MonitorFile == b.MonitorFile && a.Path == b.Path && a.Source == b.Source && a.Table == b.Table &&
                 EqualsViaJSON(a.Description, b.Description);
        } else if constexpr (std::is_same_v<T, Upload>) {
          return a.File == b.File && a.Path == b.Path && a.Source == b.Source;
        } else if constexpr (std::is_same_v<T, Download>) {
          return a.File == b.File && a.Path == b.Path && a.Source == b.Source;
        } else if constexpr (std::is_same_v<T, Location>) {
          return a.Name == b.Name && RawEquals(a.Source, b.Source) && a.Type == b.Type;
        } else if constexpr (std::is_same_v<T, Executable>) {
          return a.File == b.File && a.Text == b.Text && a.Language == b.Language &&
                 a.ExecutableFile == b.ExecutableFile && a.PipelineDefinitionFile == b.PipelineDefinitionFile &&
                 a.EntryPipeline == b.EntryPipeline && a.CutoffDateOverride == b.CutoffDateOverride &&
                 EqualsViaJSON(a.DataSources, b.DataSources) && EqualsViaJSON(a.Description, b.Description);
        } else if constexpr (std::is_same_v<T, Aggregation>) {
          // Aggregations compare only the number of arguments, not their texts.
          return a.File == b.File && a.Text == b.Text && a.Function == b.Function &&
                 a.Arguments.size() == b.Arguments.size();
        } else if constexpr (std::is_same_v<T, Calculation>) {
          return a.InputFile == b.InputFile && a.ModelFile == b.ModelFile && a.ModelType == b.ModelType &&
                 EqualsViaJSON(a.Outputs, b.Outputs);
        } else if constexpr (std::is_same_v<T, BucketUpload>) {
          return a.ProjectFile == b.ProjectFile && a.DrilldownFile == b.DrilldownFile &&
                 a.DrilldownName == b.DrilldownName && a.ForecastFile == b.ForecastFile && a.RawFile == b.RawFile &&
                 a.ProcessedFile == b.ProcessedFile && a.Location == b.Location;
        } else {
          static_assert(std::is_same_v<T, Transformation>);
          return a.File == b.File && a.Text == b.Text && a.QueryFile == b.QueryFile &&
                 EqualsViaJSON(a.Description, b.Description);
        }
      },
      Elem);
}

}  // namespace setup
