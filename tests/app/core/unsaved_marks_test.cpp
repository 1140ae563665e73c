// Every page operation, as the page calls it, on a project just opened: those that write the
// project leave it marked unsaved, the reads leave it clear.

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <set>

#include "app/core/operation_binder.hpp"
#include "app/dataimport/import_settings.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/settings/documents.hpp"
#include "app/settings/records.hpp"
#include "app/support/model_fixture.hpp"
#include "legacy/model_json.hpp"
#include "support/wait.hpp"

namespace apptest {
namespace {

using Json = host::Json;

// What an operation does to the open project.
enum class Effect {
  Writes,  // succeeds, and the project is marked unsaved
  Reads,   // leaves the project clear, whatever it answers
};

// One table entry: the expected effect, the arguments the dispatcher passes, and an optional setup
// step; rows given only an effect call the operation with an empty argument array.
struct Row {
  Effect effect;
  // Arguments are built anew on each call, after that row's Load, so a builder may create files,
  // as data_file does.
  std::function<Json()> args = [] { return Json::array(); };
  // Run before the operation, on the open project (which is saved afterwards).
  std::function<void()> prepare = nullptr;
};

// Same name and formula as the Margin calculated column SetUp puts in the model, so rows passing
// it address that existing column.
legacy::XmlElementTypeCalculatedColumn Margin() {
  legacy::XmlElementTypeCalculatedColumn c;
  c.Name = "Margin";
  c.DefaultFormula.FormulaString = "[Sales] * 2";
  return c;
}

// One dimension over Sales with percentage limits summing to 100; the names ABC and ABC2 match
// categorization nodes of the model, other names stand for new or unrelated ones.
legacy::XmlElementTypeCategorization Categorization(const std::string& name) {
  legacy::XmlElementTypeCategorization c;
  c.Name = name;
  legacy::XmlCategorizationDimension d;
  d.Column = {"Sales", "Number"};
  d.LimitType = "Percentage";
  d.Limits = {80, 15, 5};
  d.NamingSchemeVariant = "_ABC";
  c.Dimensions = {d};
  return c;
}

// Two cells in one dataset, keyed by Group on both sides; under the name Matrix it is the element
// SetUp attaches to the model's matrix node.
legacy::XmlElementTypeMatrixFormula Matrix(const std::string& name) {
  legacy::XmlElementTypeMatrixFormula m;
  m.Name = name;
  m.Type = "SingleDataset";
  m.MainBucketColumn = "Group";
  m.ForeignBucketColumn = "Group";
  m.Cells = {{"Group0", "Group0", "5"}, {"Group1", "Group0", "7"}};
  return m;
}

// Built on a categorization named Master with one pre-categorization that excludes rows by a
// criterion on Group with value Group0; the update row creates it first and then passes the same
// data with the name Master.
app::CreateCombinedCategorizationData Combined() {
  app::CreateCombinedCategorizationData data;
  data.BaseCategorization = Categorization("Master");
  app::PreCategorizationSetup pre;
  pre.Name = "P1";
  pre.ExcludeCategories = {Custom("Out", {Criterion("Group", "Group0")})};
  data.PreCategorizationSetups = {pre};
  return data;
}

// Names the same three columns and types as SetUp's project spec, so the import rows send settings
// that fit the model's columns.
dataimport::ImportSettings StoredImport() {
  dataimport::ImportSettings o;
  o.filename = "data.csv";
  o.import_columns = {{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}};
  o.file_type = "CSV";
  return o;
}

settings::E2ETransactionSettings Transactions() {
  settings::E2ETransactionSettings t;
  t.ReferenceIDColumn = "ItemID";
  return t;
}

// Criteria shorthands: an empty list, one criterion on Group with value Group0, and a default
// LimitSlicer, so read rows cover both the plain and the limit-slicer form of a query.
Json NoCriteria() { return Json::array(); }
Json OneCriterion() { return Json::array({Json(Criterion("Group", "Group0"))}); }
Json Limit() { return Json(app::LimitSlicer{}); }

// Every row runs against the same project file, reloaded for each row, through the dispatcher the
// page calls.
class UnsavedMarksTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}};
    spec.rows = 4;
    // The node's element is Matrix("Matrix"), so operations naming Matrix find both the node and
    // its formula.
    auto matrix = Node("MatrixFormula", app::MatrixFormulaTableName("Matrix"), 0);
    matrix.Element.MatrixFormula = Matrix("Matrix");
    // The model holds every name the rows use: Margin and Margin - New for column and simulation
    // rows, ABC and ABC2 for categorization rows, Matrix for matrix rows; its six nodes keep
    // MoveNode's indices 1 and 2 in range.
    spec.model = ModelOf({FilteredRoot(), CalcNode("Margin", "[Sales] * 2"), CatNode("ABC", {"Sales"}),
                          CatNode("ABC2", {"Sales"}), CalcNode("Margin - New", "12"), matrix});
    // path_ is kept because each row reloads this file instead of carrying over the previous row's
    // state.
    path_ = Project("marks.tulx", spec);
    Start();
    dispatcher_ = PageDispatcher();
    // Without a dispatcher no row can run, so SetUp stops here.
    ASSERT_TRUE(dispatcher_);
  }

  // The whole row's run: a freshly opened project, the preparation saved, the operation.
  void Run(const std::string& op, const Row& row) {
    // Reloading undoes whatever the previous row changed, so each row sees the file as SetUp wrote
    // it plus its own preparation.
    Load(path_);
    if (row.prepare) {
      row.prepare();
      // Saving after the preparation clears the mark its changes set, so only the operation itself
      // is judged; an empty error means the save succeeded.
      ASSERT_FALSE(app_->SaveProjectFile());
    }
    // A failing ASSERT here ends only this call of Run, so the loop in the test goes on with the
    // next operation.
    ASSERT_FALSE(app_->HasUnsavedChanges()) << "the project is not clear before the operation";
    // Events from loading and preparing are dropped, so the lookup below can only find one sent by
    // the operation or the work it started.
    host_.ClearEvents();
    auto result = dispatcher_->Call(op, row.args());
    // Background work the operation started is part of it.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return app_->Tasks().Running() == 0; }));
    const auto announced = host_.Find("unsaved_changes_update");
    // The announcement must agree with HasUnsavedChanges: a write has to send exactly [true]; a
    // read may send nothing, but an update it does send must carry [false].
    if (row.effect == Effect::Writes) {
      // A write row also needs the call to succeed, and prints the error message when it does not.
      EXPECT_TRUE(result) << "the write failed, so it shows nothing: " << result.error().Message();
      EXPECT_TRUE(app_->HasUnsavedChanges());
      ASSERT_TRUE(announced);
      EXPECT_EQ(announced->data, Json::array({true}));
    } else {
      // The result of a read is not checked; a read that fails still passes as long as the project
      // stays clear.
      EXPECT_FALSE(app_->HasUnsavedChanges());
      if (announced) {
        EXPECT_EQ(announced->data, Json::array({false}));
      }
    }
  }

  // The project file written once in SetUp and reloaded by Run before each row.
  fs::path path_;
  // Created in SetUp; its contract supplies the operation names the test loops over.
  std::unique_ptr<host::Dispatcher> dispatcher_;
};

TEST_F(UnsavedMarksTest, WritesMarkTheProjectAndReadsLeaveItClear) {
  // Short aliases keep the row table readable.
  const auto W = Effect::Writes;
  const auto R = Effect::Reads;
  // Each call rebuilds the existing Margin or ABC element, matching what SetUp put in the model.
  const auto calc = [] { return Json(Margin()); };
  const auto abc = [] { return Json(Categorization("ABC")); };
  // Prepare step for simulation rows: stores settings that pair the adjustment column Margin - New
  // with its original Margin, both in the model. Run saves afterwards, so this settings write
  // never counts as the row's change; a failing ASSERT here returns from this lambda only.
  const auto simulation_settings = [this] {
    settings::SimulationSettings doc;
    settings::AdjustmentColumn a;
    a.Name = "Margin - New";
    a.OrigName = "Margin";
    doc.AdjustmentColumns = {a};
    ASSERT_FALSE(app::UpdateSetting(*app_, std::string(settings::kSimulationSettingsKey), doc));
  };
  // Has the host answer its file dialog with a path in the test directory, for the export rows
  // that ask where to write.
  const auto answer_dialog = [this] { host_.AnswerDialog((dir_ / "export.out").string()); };
  // Writes a one-row, semicolon-separated CSV with the model's three columns and returns its path;
  // it runs inside a row's args, after that row's Load.
  const auto data_file = [this] {
    fs::path csv = dir_ / "new.csv";
    std::ofstream(csv) << "ItemID;Sales;Group\nX;1;g\n";
    return csv.string();
  };

  // Keyed by operation name, so each operation has one expected effect; the loop below visits
  // operations in the contract's order, not this map's.
  const std::map<std::string, Row> rows = {
      // The model: calculated columns.
      {"CreateCalculatedColumn",
       {W,
        [] {
          auto c = Margin();
          // A new name, so the creation does not collide with the existing Margin column.
          c.Name = "Fresh";
          return Json::array({Json(c)});
        }}},
      {"UpdateCalculatedColumn",
       {W,
        [] {
          auto c = Margin();
          // Same name as the existing column with a changed formula.
          c.DefaultFormula.FormulaString = "[Sales] * 3";
          return Json::array({Json(c)});
        }}},
      {"RenameCalculatedColumn",
       {W,
        [&] {
          return Json::array({calc(), "Renamed"});
        }}},
      {"DuplicateCalculatedColumn", {W, [&] { return Json::array({calc()}); }}},
      {"DeleteCalculatedColumn", {W, [&] { return Json::array({calc()}); }}},
      {"RecalculateColumn",
       {W,
        [&] {
          return Json::array({calc(), false});
        }}},
      {"TestFormula", {R, [] { return Json::array({"[Sales] + 1"}); }}},
      {"GetCalculatedColumns", {R}},
      {"GetCalculatedColumnsByPerValueOfColumn", {R, [] { return Json::array({"Group"}); }}},
      // Categorizations.
      {"CreateCategorization", {W}},
      {"UpdateCategorization",
       {W,
        [] {
          auto c = Categorization("ABC");
          // Existing ABC with other limits, still summing to 100.
          c.Dimensions[0].Limits = {50, 30, 20};
          return Json::array({Json(c)});
        }}},
      {"RenameCategorization",
       {W,
        [&] {
          return Json::array({abc(), "Renamed"});
        }}},
      {"DuplicateCategorization", {W, [&] { return Json::array({abc()}); }}},
      {"DeleteCategorization", {W, [&] { return Json::array({abc()}); }}},
      {"DeleteCategorizations", {W, [&] { return Json::array({Json::array({abc()})}); }}},
      {"RecalculateCategorization", {W, [&] { return Json::array({abc()}); }}},
      {"RecalculateCategorizations", {W, [&] { return Json::array({Json::array({abc()})}); }}},
      {"ReplaceCategorizationInModel",
       {W,
        [&] {
          // Replaces the model's ABC with ABC2, which SetUp also added.
          return Json::array({abc(), Json(Categorization("ABC2"))});
        }}},
      {"CreateCombinedCategorization", {W, [] { return Json::array({Json(Combined())}); }}},
      {"UpdateCombinedCategorization",
       {W,
        [] {
          return Json::array({Json(Combined()), "Master"});
        },
        [this] { ASSERT_TRUE(app::CreateCombinedCategorization(*app_, Combined())); }}},
      {"GetCategorizations", {R}},
      {"GetCategorizationByName", {R, [] { return Json::array({"ABC"}); }}},
      {"GetCategorizationData",
       {R,
        [] {
          return Json::array({"ABC", "Sales", "SUM", NoCriteria(), false});
        }}},
      {"GetCategorizationDataWithLimitSlicer",
       {R,
        [] {
          return Json::array({"ABC", "Sales", "SUM", OneCriterion(), Limit(), false});
        }}},
      {"GetDimensionLimits", {R, [] { return Json::array({Json::array({Json(Categorization("X").Dimensions[0])})}); }}},
      {"GetActiveCategorizationSetting", {R}},
      {"GetCategorizationSettings", {R}},
      {"GetOverviewSettings", {R}},
      {"GetPreCategorizationNames", {R, [] { return Json::array({"Master"}); }}},
      // Matrix formulas.
      {"CreateMatrixFormula", {W, [] { return Json::array({Json(Matrix("Fresh"))}); }}},
      {"UpdateMatrixFormula",
       {W,
        [] {
          auto m = Matrix("Matrix");
          // Changes the value of the first cell only.
          m.Cells[0].Value = "6";
          return Json::array({Json(m)});
        }}},
      {"DuplicateMatrixFormula", {W, [] { return Json::array({"Matrix"}); }}},
      {"RenameMatrixFormula",
       {W,
        [] {
          return Json::array({"Matrix", "Renamed"});
        }}},
      {"DeleteMatrixFormula", {W, [] { return Json::array({"Matrix"}); }}},
      {"ProcessMatrixFormula", {W, [] { return Json::array({"Matrix"}); }}},
      {"GetMatrixFormulas", {R}},
      {"GetMatrixFormula", {R, [] { return Json::array({"Matrix"}); }}},
      {"GetMatrixFormulaNode", {R, [] { return Json::array({"Matrix"}); }}},
      {"GetLumexBucketColumns", {R, [] { return Json::array({"bucket"}); }}},
      {"GetLumexColumnDistinctValueCount",
       {R,
        [] {
          return Json::array({"bucket", "Sales"});
        }}},
      {"GetLumexBucketDistinctColumnValues",
       {R,
        [] {
          return Json::array({"bucket", "Sales"});
        }}},
      // Node order and dependencies; the whole model.
      {"MoveNode",
       {W,
        [] {
          // Both are positions within the six-node model from SetUp.
          return Json::array({1, 2});
        }}},
      {"RecalculateAllData", {W}},
      {"GetNodeNameToIndexMap", {R}},
      {"GetNodeDependencies", {R, [] { return Json::array({"Sales"}); }}},
      {"GetNodeDependenciesMultiple",
       {R,
        [] {
          return Json::array({Json::array({"Sales", "Margin"})});
        }}},
      {"GetNodeDependenciesNodes", {R, [] { return Json::array({Json(CalcNode("Margin", "[Sales] * 2"))}); }}},
      {"GetNodeIndex", {R, [] { return Json::array({"Margin"}); }}},
      {"ValidateNodeDependencies", {R}},
      {"GetMissingColumns",
       {R,
        [] {
          return Json::array({Json::array({"Sales"}), Json::array({"ItemID"})});
        }}},
      // Views.
      {"GetAllColumns", {R}},
      {"GetImportColumns", {R}},
      {"GetDistinctColumnValues", {R, [] { return Json::array({"Group"}); }}},
      {"GetRawDistinctColumnValues", {R, [] { return Json::array({"Group"}); }}},
      {"GetFilteredDistinctColumnValues",
       {R,
        [] {
          return Json::array({"Group", "G", 10});
        }}},
      {"GetColumnDistinctValueCount", {R, [] { return Json::array({"Group"}); }}},
      {"GetColumnAvgByGroup",
       {R,
        [] {
          return Json::array({"Group", "Sales"});
        }}},
      {"GetData",
       {R,
        [] {
          return Json::array({10, 0, "Sales", "desc", "", "", Json::array({"ItemID", "Sales"}), NoCriteria()});
        }}},
      {"GetDataWithLimitSlicer",
       {R,
        [] {
          return Json::array(
              {10, 0, "Sales", "asc", "1", "Sales", Json::array({"ItemID", "Sales"}), OneCriterion(), Limit()});
        }}},
      {"GetSelectedRowTotals",
       {R,
        [] {
          return Json::array({Json::array({"ItemID0", "ItemID1"}), Json::array({"Sales"})});
        }}},
      {"ExtractStateTableColumnValue",
       {R,
        [] {
          return Json::array({"Sales", "ItemID1"});
        }}},
      {"GetCriteriaWhereClause",
       {R,
        [] {
          return Json::array({OneCriterion(), "s"});
        }}},
      {"GetCrosstableData",
       {R,
        [] {
          return Json::array({"Group", "ABC", "Sales", "SUM", NoCriteria()});
        }}},
      {"GetCrosstableDataWithLimitSlicer",
       {R,
        [] {
          return Json::array({"Group", "ABC", "Sales", "SUM", OneCriterion(), Limit()});
        }}},
      {"GetKpiData",
       {R,
        [] {
          return Json::array({"ABC", NoCriteria()});
        }}},
      {"GetKpiDataWithLimitSlicer",
       {R,
        [] {
          return Json::array({"ABC", OneCriterion(), Limit()});
        }}},
      {"GetKpiDataFromPos",
       {R,
        [] {
          return Json::array({"ABC", 0, 0, NoCriteria()});
        }}},
      {"GetKpiDataFromPosWithLimitSlicer",
       {R,
        [] {
          return Json::array({"ABC", 0, 0, OneCriterion(), Limit()});
        }}},
      {"GetFilter", {R}},
      {"UpdateFilter", {W, [] { return Json::array({OneCriterion()}); }}},
      {"GetFilterPreviewData",
       {R,
        [] {
          return Json::array({OneCriterion(), true, 10, 0, "Sales", "asc", true});
        }}},
      {"GetFilterPreviewDataCount",
       {R,
        [] {
          return Json::array({OneCriterion(), false});
        }}},
      {"GetRawPreviewData", {R}},
      // Simulation and item transactions.
      {"CancelGetSimulationData", {R}},
      {"PrepareSimulation", {R, [] { return Json::array({OneCriterion()}); }, simulation_settings}},
      {"CleanupSimulation", {R, [] { return Json::array(); }, simulation_settings}},
      {"GetSimulationTotal",
       {R,
        [] {
          settings::SimulationKPISettings kpi;
          kpi.ColumnName = "Margin";
          kpi.Aggregation = "SUM";
          kpi.IsSimulation = true;
          return Json::array({Json(kpi), "ABC", "A", NoCriteria()});
        },
        simulation_settings}},
      {"GetSimulationTotalWithLimitSlicer",
       {R,
        [] {
          settings::SimulationKPISettings kpi;
          kpi.ColumnName = "Margin";
          kpi.Aggregation = "SUM";
          return Json::array({Json(kpi), "", "", OneCriterion(), Limit()});
        },
        simulation_settings}},
      {"GetSimulationGridData",
       {R,
        [] {
          app::SimulationClickSlicerSetup click;
          return Json::array(
              {10, 0, "Margin", "asc", "", "", Json::array({"ItemID", "Margin"}), NoCriteria(), Json(click)});
        },
        simulation_settings}},
      {"GetSimulationGridDataWithLimitSlicer",
       {R,
        [] {
          app::SimulationClickSlicerSetup click;
          return Json::array(
              {10, 0, "", "asc", "", "", Json::array({"ItemID", "Margin"}), OneCriterion(), Json(click), Limit()});
        },
        simulation_settings}},
      {"ReplaceWithSimulationColumn", {W, [] { return Json::array({"Margin - New"}); }, simulation_settings}},
      {"GetE2ETransactionData",
       {R,
        [] {
          return Json::array({"ItemID0", 10, 0, "", "asc", "", ""});
        }}},
      {"GetE2ETransactionSettings", {R}},
      {"UpdateE2ETransactionSettings", {W, [] { return Json::array({Json(Transactions())}); }}},
      {"GetLumexDrilldownColumnsByTable", {R}},
      {"GetLumexDrilldownColumnsForGraph", {R}},
      {"GetLumexDrilldownDistinctColumnValues",
       {R,
        [] {
          return Json::array({"Group", "", 10});
        }}},
      {"GetTransactionGraphData",
       {R,
        [] {
          return Json::array({"ItemID0", false, 0.0, Json::object(), Json::object()});
        }}},
      {"GetTransactionWhatIfAdjustmentColumns", {R}},
      // Settings, names, the application's state and the session.
      {"GetSettings", {R}},
      {"UpdateSetting",
       {W,
        [] {
          return Json::array({"ExportDelimiter", ","});
        }}},
      {"ValidateNewColumnName", {R, [] { return Json::array({"Another"}); }}},
      {"SetUnsavedChanges", {R, [] { return Json::array({false}); }}},
      {"GetCurrentProjectFilePath", {R}},
      {"GetExternalApiUrl", {R}},
      {"GetVersion", {R}},
      {"GetLumexAccessible", {R}},
      {"GetSessionRecentProjectPaths", {R}},
      {"RemoveSessionRecentFile", {R, [] { return Json::array({"/nowhere.tulx"}); }}},
      {"ClearSessionRecentFiles", {R}},
      {"SetFixedSlicerCriteriaInSession", {R, [] { return Json::array({OneCriterion()}); }}},
      {"SetOtherSlicerCriteriaInSession", {R, [] { return Json::array({OneCriterion()}); }}},
      {"GetFixedSlicerCriteriaFromSession", {R}},
      {"GetOtherSlicerCriteriaFromSession", {R}},
      {"HasAccessKey", {R}},
      {"SetAccessKey", {R, [] { return Json::array({"key"}); }}},
      // Opening, saving and closing leave the project clear.
      {"LoadProjectFile", {R, [this] { return Json::array({path_.string()}); }}},
      {"OpenTulxFile", {R, [] { return Json::array(); }, [this] { host_.AnswerDialog(path_.string()); }}},
      {"FileDropHandler",
       {R,
        [this] {
          return Json::array({0, 0, Json::array({path_.string()})});
        }}},
      {"SaveProjectFile", {R}},
      {"UnLoadProjectFile", {R, [] { return Json::array({true}); }}},
      {"SaveTulxFromImport",
       {R,
        [&] {
          return Json::array({data_file(), Json(StoredImport()), false, Json::object(), true, ""});
        },
        [this] { host_.AnswerDialog((dir_ / "created.tulx").string()); }}},
      // Data: exports read, an update writes; the dialogs are cancelled.
      {"ExportCSV",
       {R,
        [] {
          return Json::array({";", "UTF-8", Json::array({"ItemID"}), NoCriteria()});
        },
        answer_dialog}},
      {"ExportCSVWithLimitSlicer",
       {R,
        [] {
          return Json::array({";", "UTF-8", Json::array({"ItemID"}), OneCriterion(), Limit()});
        },
        answer_dialog}},
      {"ExportExcel",
       {R,
        [] {
          return Json::array({Json::array({"ItemID"}), NoCriteria()});
        },
        answer_dialog}},
      {"ExportExcelWithLimitSlicer",
       {R,
        [] {
          return Json::array({Json::array({"ItemID"}), OneCriterion(), Limit()});
        },
        answer_dialog}},
      {"GetDataFromCSV",
       {R,
        [&] {
          return Json::array({data_file(), ";", "UTF-8", 10});
        }}},
      {"GetXLSXSheets", {R, [this] { return Json::array({(dir_ / "none.xlsx").string()}); }}},
      {"GetDataFromXLSX",
       {R,
        [this] {
          return Json::array({(dir_ / "none.xlsx").string(), "Sheet1", 10});
        }}},
      {"OpenImportHandler", {R}},
      {"ChangeDataFileMenuHandler", {R}},
      {"UpdateDataFromFileMenuHandler", {R}},
      {"SaveUpdatedDataSetup",
       {W,
        [] {
          // The stored import plus an object mapping Group to Team; this data setup is expected to
          // mark the project unsaved.
          return Json::array({"data.csv", Json(StoredImport()), false, Json::object(), false, false, Json::array(),
                              Json::object({{"Group", "Team"}})});
        }}},
      // The cloud service: without an access key nothing is fetched, so nothing is written.
      {"OpenTulxFromSkylo",
       {R,
        [] {
          return Json::array({"bucket", "project", "org"});
        }}},
      {"TriggerOpenFromSkyloModal", {R}},
      {"ImportFromConnectedBucket", {R}},
      {"HasLumexData", {R}},
      {"ImportLumexDataFromSkylo", {R}},
      {"StartLumexImport", {R, [] { return Json::array({Json(app::LumexSetupInfo{})}); }}},
      {"GetCloudAccount", {R}},
      {"GetCloudOrganizations", {R}},
      {"GetCloudBuckets", {R, [] { return Json::array({"org"}); }}},
      {"SendFeedback", {R, [] { return Json::array({"hello"}); }}},
      {"GetItemsHistoryData",
       {R,
        [] {
          return Json::array({Json::array({"ItemID0"}), Json::array({"Sales"}), "bucket"});
        }}},
  };
  // The self-updater's operations reach for the update server and may stop the program;
  // they never touch the open project.
  const std::set<std::string> not_run = {"CheckForUpdate", "DownloadAndInstallUpdate", "RestartForUpdate"};

  // Names of the bound operations, so the last check can tell a stale row from a real one.
  std::set<std::string> bound;
  for (const std::string& op : dispatcher_->contract().Names()) {
    // Operations in the contract that the dispatcher does not bind are skipped and need no row.
    if (!dispatcher_->IsBound(op)) continue;
    bound.insert(op);
    // The updater operations count as bound but are never called.
    if (not_run.contains(op)) continue;
    auto row = rows.find(op);
    // A bound operation without a row fails the test, so an added operation cannot go unchecked;
    // the loop then goes on with the rest.
    if (row == rows.end()) {
      ADD_FAILURE() << "no row for " << op << ": say whether it writes the open project";
      continue;
    }
    // Labels failures raised in Run and in the prepare steps with this operation's name.
    SCOPED_TRACE(op);
    // A write never runs beside a change as a read would.
    if (row->second.effect == Effect::Writes) {
      // Only write rows are checked against the gate; read rows may have any gate kind.
      EXPECT_NE(app::OperationGate(op), app::OperationGateKind::Read);
    }
    Run(op, row->second);
  }
  // Each row must name a bound operation, so a row left for a removed or renamed operation also
  // fails.
  for (const auto& [op, _] : rows) EXPECT_TRUE(bound.contains(op)) << op << " is no bound operation";
}

}  // namespace
}  // namespace apptest
