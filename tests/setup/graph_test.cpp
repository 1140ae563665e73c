/*
 * Checks how GetNodes turns a Setup into a dependency graph of Node objects: which nodes it
 * creates and in what order, which Dependencies and UsedIn links it draws from inputs, query
 * texts, aggregation arguments, executable data sources and bucket uploads, and which message
 * names each missing reference. Base and AddQuery build small setups that share one single-column
 * description, so index 0 is the location, 1 the input table and later indices the added elements.
 * GetAllDependencies is tested on its own on hand-built nodes, for ordering, dense graphs and
 * loops, and ElementEquals for which Input fields it compares.
 */
#include "setup/graph.hpp"

#include <gtest/gtest.h>

namespace setup {
namespace {

// A semicolon-separated description with a single text column named a, reused so that every input
// and query in these tests has the same shape.
FileDescription OneColumn() {
  FileDescription d;
  d.FieldSeparator = ";";
  d.Columns = {{"a", "text", {}, ""}};
  return d;
}

::setup::Setup Base() {
  ::setup::Setup s;
  // One ftp location named src, and one input that reads in.csv from it into the table sales with
  // its three flags false.
  s.Locations = {{"src", "ftp", R"({"server":"h"})"}};
  s.Inputs = {{"src", "in.csv", "sales", OneColumn(), false, false, false}};
  return s;
}

// Adds both the query text as an embedded file named file.sql and a transformation pointing at it;
// GetNodes looks the query up by QueryFile, and without the file entry it fails with "file not
// found".
void AddQuery(::setup::Setup& s, const std::string& file, const std::string& query) {
  s.Files.push_back({file + ".sql", query, 0});
  Transformation t;
  t.File = file;
  t.QueryFile = file + ".sql";
  t.Description = OneColumn();
  s.Transformations.push_back(t);
}

// Flattens node pointers to their names, in the order the graph stores them, so edge lists compare
// as plain string vectors.
std::vector<std::string> Names(const std::vector<Node*>& nodes) {
  std::vector<std::string> out;
  for (const Node* n : nodes) out.push_back(n->Name);
  return out;
}

// Three nodes in the order location, input, query: the location starts Done, so the input that
// reads from it can be processed, while the query, which waits on the unprocessed input, cannot;
// UsedIn mirrors each Dependencies edge.
TEST(Graph, SmallSetupOrderAndEdges) {
  ::setup::Setup s = Base();
  AddQuery(s, "report", "select * from sales where 1");
  auto g = GetNodes(s);
  ASSERT_TRUE(g) << g.error().Message();
  ASSERT_EQ(g->size(), 3u);
  EXPECT_EQ((*g)[0]->Name, "src");
  EXPECT_TRUE((*g)[0]->Done);
  EXPECT_EQ(Names((*g)[1]->Dependencies), std::vector<std::string>{"src"});
  EXPECT_EQ(Names((*g)[2]->Dependencies), std::vector<std::string>{"sales"});
  EXPECT_EQ(Names((*g)[0]->UsedIn), std::vector<std::string>{"sales"});
  EXPECT_EQ(Names((*g)[1]->UsedIn), std::vector<std::string>{"report"});
  EXPECT_TRUE((*g)[1]->CanProcess());
  EXPECT_FALSE((*g)[2]->CanProcess());
}

// A query depends on a table only when the name appears as a whole word with something after it:
// back quotes, a following space or a qualified column all count, while the name as the very last
// text, inside a longer word such as wholesales, or set off by tabs does not.
TEST(Graph, QueryDependencyForms) {
  struct Case {
    const char* query;
    bool depends;
  };
  const Case cases[] = {
      {"select * from `sales`", true},       {"select * from sales where 1", true},
      {"select sales.a from x", true},       {"select * from sales", false},  // only at the very end
      {"select * from wholesales x", false},                                  // inside a longer word
      {"select * from\tsales\t", false},
  };
  for (const Case& c : cases) {
    ::setup::Setup s = Base();
    AddQuery(s, "report", c.query);
    auto g = GetNodes(s);
    ASSERT_TRUE(g);
    // Index 2 is the query node, after the location and the input.
    EXPECT_EQ(!(*g)[2]->Dependencies.empty(), c.depends) << c.query;
  }
}

// An aggregation argument matches a table when it contains the table's name, so sales_2024 still
// links the aggregation to sales.
TEST(Graph, AggregationArgumentContainsName) {
  ::setup::Setup s = Base();
  Aggregation a;
  a.File = "hist";
  a.Function = "ZeroDayDataSet";
  a.Arguments = {"sales_2024", "x"};
  s.Aggregations.push_back(a);
  auto g = GetNodes(s);
  ASSERT_TRUE(g);
  EXPECT_EQ(Names((*g)[2]->Dependencies), std::vector<std::string>{"sales"});
}

// Each case breaks one reference in a fresh copy of Base and expects GetNodes to fail with a
// message that names the missing piece.
TEST(Graph, FailuresNameWhatIsMissing) {
  struct Case {
    const char* name;
    std::function<void(::setup::Setup&)> change;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"input source", [](::setup::Setup& s) { s.Inputs[0].Source = "nowhere"; }, "node name not found: nowhere"},
      {"query file",
       [](::setup::Setup& s) {
         Transformation t;
         t.File = "t";
         t.QueryFile = "missing.sql";
         s.Transformations.push_back(t);
       },
       "Error when finding dependencies for transformation :: file not found: missing.sql"},
      {"upload producers",
       [](::setup::Setup& s) {
         // With out produced by both a query and an aggregation, uploading out to src fails with
         // the not-found message that names both.
         AddQuery(s, "out", "select a from sales ");
         Aggregation a;
         a.File = "out";
         a.Function = "ZeroDayDataSet";
         s.Aggregations.push_back(a);
         s.Uploads.push_back({"out", "src", ""});
       },
       "file to upload or location not found: out or src"},
      {"executable data source",
       [](::setup::Setup& s) {
         s.Files.push_back({"x.py", "print(1)", 0});
         Executable x;
         x.File = "res";
         x.ExecutableFile = "x.py";
         x.DataSources = {{"main", "ghost"}};
         s.Executables.push_back(x);
       },
       "executable res: data source alias \"main\" references unknown node \"ghost\""},
      {"download source",
       [](::setup::Setup& s) {
         s.Downloads.push_back({"f", "none", "p"});
       },
       "source not found for download: none"},
  };
  for (const Case& c : cases) {
    ::setup::Setup s = Base();
    c.change(s);
    auto g = GetNodes(s);
    ASSERT_FALSE(g) << c.name;
    EXPECT_EQ(g.error().Message(), c.error) << c.name;
  }
}

// An executable whose data source names the input table depends on it, and GetNodes sets
// ForceExport on the node's own Input while the setup's record stays false.
TEST(Graph, ExecutableDataSourceMarksForExport) {
  ::setup::Setup s = Base();
  s.Files.push_back({"x.py", "print(1)", 0});
  Executable x;
  x.File = "res";
  x.ExecutableFile = "x.py";
  x.DataSources = {{"main", "sales"}};
  s.Executables.push_back(x);
  auto g = GetNodes(s);
  ASSERT_TRUE(g) << g.error().Message();
  EXPECT_EQ(Names((*g)[2]->Dependencies), std::vector<std::string>{"sales"});
  EXPECT_TRUE(std::get<Input>((*g)[1]->Elem).ForceExport);
  EXPECT_FALSE(s.Inputs[0].ForceExport);  // the setup keeps its own record
}

// A bucket upload node is named from its project file, raw table and location as shown, and
// depends on the location, the raw table and the calculation node, whose name joins input and
// model with an arrow.
TEST(Graph, BucketUploadCountsCalculationTwice) {
  ::setup::Setup s = Base();
  s.Files.push_back({"m.xml", "<m/>", 0});
  Calculation c;
  c.InputFile = "sales";
  c.ModelFile = "m.xml";
  c.Outputs = {{"project", "p.tulx", ""}, {"csv", "processed.csv", R"({"file_description":{}})"}};
  s.Calculations.push_back(c);
  s.Locations.push_back({"cloud", "bucket", R"({"organization_id":3,"bucket":"b"})"});
  BucketUpload b;
  b.ProjectFile = "p.tulx";
  b.ProcessedFile = "processed.csv";
  b.RawFile = "sales";
  b.Location = "cloud";
  s.BucketUploads.push_back(b);
  auto g = GetNodes(s);
  ASSERT_TRUE(g) << g.error().Message();
  // The bucket upload is the last node created.
  const Node* bu = (*g)[g->size() - 1];
  EXPECT_EQ(bu->Name, "p.tulx (sales, ) --> cloud");
  EXPECT_EQ(Names(bu->Dependencies), (std::vector<std::string>{"cloud", "sales", "sales --> m.xml"}));
}

// A cycle of two queries still builds a graph; only GetAllDependencies on a node in the cycle
// reports the loop.
TEST(Graph, LoopBuildsThenClosureFails) {
  ::setup::Setup s = Base();
  AddQuery(s, "a", "select * from `b`");
  AddQuery(s, "b", "select * from `a`");
  auto g = GetNodes(s);
  ASSERT_TRUE(g);
  auto closure = (*g)[2]->GetAllDependencies();
  ASSERT_FALSE(closure);
  EXPECT_EQ(closure.error().Message(), "loop in dependencies detected - Stopping execution");
}

// GetAllDependencies returns the full closure with dependencies before dependents and the queried
// node last; in the diamond, a appears once even though both b and c reach it.
TEST(Graph, ClosureOrderAndDenseGraph) {
  // Diamond: d needs b and c, both need a.
  std::vector<std::unique_ptr<Node>> nodes;
  for (const char* n : {"a", "b", "c", "d"}) {
    nodes.push_back(std::make_unique<Node>());
    nodes.back()->Name = n;
  }
  nodes[1]->Dependencies = {nodes[0].get()};
  nodes[2]->Dependencies = {nodes[0].get()};
  nodes[3]->Dependencies = {nodes[1].get(), nodes[2].get()};
  auto c = nodes[3]->GetAllDependencies();
  ASSERT_TRUE(c);
  EXPECT_EQ(Names(*c), (std::vector<std::string>{"a", "b", "c", "d"}));

  // 1000 nodes, each needing every earlier one: the naive recursion never ends here.
  std::vector<std::unique_ptr<Node>> dense;
  // Each node lists every earlier node, newest first, so the closure of node 999 must hold each of
  // the 1000 nodes exactly once, from 0 up to 999.
  for (int i = 0; i < 1000; ++i) {
    dense.push_back(std::make_unique<Node>());
    dense.back()->Name = std::to_string(i);
    for (int j = i - 1; j >= 0; --j) dense.back()->Dependencies.push_back(dense[static_cast<std::size_t>(j)].get());
  }
  auto all = dense.back()->GetAllDependencies();
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1000u);
  EXPECT_EQ(all->front()->Name, "0");
  EXPECT_EQ(all->back()->Name, "999");
}

// ElementEquals compares the element kind and the Input's fields but not ForceExport or
// IgnoreEmpty; MonitorFile does count, and a Download is unequal to the input.
TEST(Graph, ElementEqualityIgnoresExportMark) {
  Input a{"src", "p", "t", OneColumn(), false, false, false};
  Input b = a;
  b.ForceExport = true;
  b.IgnoreEmpty = true;
  Node n;
  n.Type = "input";
  n.Elem = a;
  EXPECT_TRUE(n.ElementEquals(b));
  b.MonitorFile = true;
  EXPECT_FALSE(n.ElementEquals(b));
  EXPECT_FALSE(n.ElementEquals(Download{"t", "src", "p"}));
}

}  // namespace
}  // namespace setup
