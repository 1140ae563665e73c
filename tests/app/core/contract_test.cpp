// The bridge contract against the backend: every operation bound or marked pending, and
// every record's JSON keys, in order, as the page's generated records name them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <regex>
#include <set>

#include "app/core/bindings.hpp"
#include "app/dataimport/import_settings.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/model/model.hpp"
#include "app/features/project/project.hpp"
#include "app/features/simulation/simulation.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/features/views/views.hpp"
#include "app/settings/fields.hpp"
#include "app/settings/records.hpp"
#include "app/support/app_fixture.hpp"
#include "app/update/manifest.hpp"
#include "legacy/model_json.hpp"

namespace apptest {
namespace {

using Json = host::Json;
using Plain = nlohmann::ordered_json;

// Parses with ordered_json so that each record's members keep the order they have in the contract
// file; the key-order check below depends on that order.
Plain ContractDocument() {
  return Plain::parse(testsupport::ReadFile(fs::path(OV_FIXTURES_DIR) / "../../contract/bridge.json"));
}

// Returns the keys in the order the object yields them, so the comparison against the contract
// checks order as well as names.
std::vector<std::string> Keys(const Json& object) {
  std::vector<std::string> out;
  for (const auto& [key, _] : object.items()) out.push_back(key);
  return out;
}

// Goes through the JSON conversion declared for T, so a record listed below without one fails to
// compile here rather than at run time.
template <typename T>
Json Encoded(T value) {
  return Json(value);
}

// The records the backend writes today, each as one instance with every member present.
std::map<std::string, std::function<Json()>> BackendRecords() {
  // Keys are the contract's qualified record names ("namespace.Type"); each value builds a fresh
  // instance every time it is called, so no test shares or alters another's instance.
  std::map<std::string, std::function<Json()>> r;
  r["app.CategorizationData"] = [] { return Encoded(app::CategorizationData{}); };
  r["app.ColumnDependencies"] = [] { return Encoded(app::ColumnDependencies{}); };
  r["app.CreateCombinedCategorizationData"] = [] { return Encoded(app::CreateCombinedCategorizationData{}); };
  r["app.PreCategorizationSetup"] = [] { return Encoded(app::PreCategorizationSetup{}); };
  r["app.CrossTableData"] = [] { return Encoded(app::CrossTableData{}); };
  // The four members get an empty value through emplace so that the encoder writes their keys; the
  // contract may mark such members with a trailing '?', which the test strips before comparing.
  r["app.DataHolder"] = [] {
    app::DataHolder d;
    d.columns.emplace();
    d.rows.emplace();
    d.column_totals.emplace();
    d.column_type_map.emplace();
    return Encoded(d);
  };
  r["app.KpiData"] = [] { return Encoded(app::KpiData{}); };
  r["app.LimitSlicer"] = [] { return Encoded(app::LimitSlicer{}); };
  r["app.SimulationClickSlicerSetup"] = [] { return Encoded(app::SimulationClickSlicerSetup{}); };
  r["app.SimulationKPIResult"] = [] { return Encoded(app::SimulationKPIResult{}); };
  r["app.ProjectSettings"] = [] { return Encoded(app::ProjectSettings{}); };
  r["app.LumexSetupData"] = [] { return Encoded(app::LumexSetupData{}); };
  r["app.LumexSetupInfo"] = [] { return Encoded(app::LumexSetupInfo{}); };
  r["app.CloudAccount"] = [] { return Encoded(app::CloudAccount{}); };
  r["app.CloudOption"] = [] { return Encoded(app::CloudOption{}); };
  r["app.LumexPolicyHtml"] = [] { return Encoded(app::LumexPolicyHtml{}); };
  r["app.LumexPerformanceData"] = [] { return Encoded(app::LumexPerformanceData{}); };
  // One entry is put in performance_multipliers so the map is not empty when encoded and its
  // entry's members show up in the output.
  r["app.LumexColumnData"] = [] {
    app::LumexColumnData c;
    c.performance_multipliers["bucket"] = {};
    return Encoded(c);
  };
  r["app.ItemHistoryData"] = [] { return Encoded(app::ItemHistoryData{}); };
  r["app.ItemHistoryDataPoint"] = [] { return Encoded(app::ItemHistoryDataPoint{}); };
  r["app.LumexColumnsByTable"] = [] { return Encoded(app::LumexColumnsByTable{}); };
  r["app.TransactionGraphData"] = [] { return Encoded(app::TransactionGraphData{}); };
  r["app.TransactionGraphDataHolder"] = [] { return Encoded(app::TransactionGraphDataHolder{}); };
  r["app.TransactionGraphDataPoint"] = [] { return Encoded(app::TransactionGraphDataPoint{}); };
  r["dataimport.ImportSettings"] = [] { return Encoded(dataimport::ImportSettings{}); };
  r["data.ColumnWithType"] = [] { return Encoded(data::ColumnWithType{}); };
  r["legacy.XmlAdvancedFormulaValue"] = [] { return Encoded(legacy::XmlAdvancedFormulaValue{}); };
  r["legacy.XmlCategorizationDimension"] = [] { return Encoded(legacy::XmlCategorizationDimension{}); };
  r["legacy.XmlColor"] = [] { return Encoded(legacy::XmlColor{}); };
  r["legacy.XmlColumn"] = [] { return Encoded(legacy::XmlColumn{}); };
  r["legacy.XmlCriterion"] = [] { return Encoded(legacy::XmlCriterion{}); };
  r["legacy.XmlCriterionGroup"] = [] { return Encoded(legacy::XmlCriterionGroup{}); };
  r["legacy.XmlCustomCategory"] = [] { return Encoded(legacy::XmlCustomCategory{}); };
  r["legacy.XmlElementTypeCalculatedColumn"] = [] { return Encoded(legacy::XmlElementTypeCalculatedColumn{}); };
  r["legacy.XmlElementTypeCategorization"] = [] { return Encoded(legacy::XmlElementTypeCategorization{}); };
  r["legacy.XmlElementTypeMatrixFormula"] = [] { return Encoded(legacy::XmlElementTypeMatrixFormula{}); };
  r["legacy.XmlElementTypeReport"] = [] { return Encoded(legacy::XmlElementTypeReport{}); };
  r["legacy.XmlElement"] = [] { return Encoded(legacy::XmlElement{}); };
  r["legacy.XmlNode"] = [] { return Encoded(legacy::XmlNode{}); };
  r["legacy.XmlFormula"] = [] { return Encoded(legacy::XmlFormula{}); };
  r["legacy.XmlFormulaValue"] = [] { return Encoded(legacy::XmlFormulaValue{}); };
  r["legacy.XmlMatrixFormulaCell"] = [] { return Encoded(legacy::XmlMatrixFormulaCell{}); };
  r["legacy.XmlMatrixFormulaLabel"] = [] { return Encoded(legacy::XmlMatrixFormulaLabel{}); };
  r["legacy.XmlMatrixFormulaLabelGroup"] = [] { return Encoded(legacy::XmlMatrixFormulaLabelGroup{}); };
  r["legacy.XmlPosition"] = [] { return Encoded(legacy::XmlPosition{}); };
  r["settings.AdjustmentColumn"] = [] { return Encoded(settings::AdjustmentColumn{}); };
  r["settings.AdjustmentColumnKPI"] = [] { return Encoded(settings::AdjustmentColumnKPI{}); };
  r["settings.AdjustmentColumnSliderConfig"] = [] { return Encoded(settings::AdjustmentColumnSliderConfig{}); };
  r["settings.CategorizationABCColorSetting"] = [] { return Encoded(settings::CategorizationABCColorSetting{}); };
  r["settings.CategorizationSettings"] = [] { return Encoded(settings::CategorizationSettings{}); };
  r["settings.CrossTableSettings"] = [] { return Encoded(settings::CrossTableSettings{}); };
  r["settings.DataViewSettings"] = [] { return Encoded(settings::DataViewSettings{}); };
  r["settings.E2ETransactionSettings"] = [] { return Encoded(settings::E2ETransactionSettings{}); };
  r["settings.ExpandColumnSetting"] = [] { return Encoded(settings::ExpandColumnSetting{}); };
  r["settings.FixedColumnSetting"] = [] { return Encoded(settings::FixedColumnSetting{}); };
  r["settings.FixedSlicerSetting"] = [] { return Encoded(settings::FixedSlicerSetting{}); };
  r["settings.InfoViewSettings"] = [] { return Encoded(settings::InfoViewSettings{}); };
  r["settings.KpiViewSettings"] = [] { return Encoded(settings::KpiViewSettings{}); };
  r["settings.OverviewSettings"] = [] { return Encoded(settings::OverviewSettings{}); };
  r["settings.ShownColumnSetting"] = [] { return Encoded(settings::ShownColumnSetting{}); };
  r["settings.SimulationKPISettings"] = [] { return Encoded(settings::SimulationKPISettings{}); };
  r["settings.SimulationKPISetup"] = [] { return Encoded(settings::SimulationKPISetup{}); };
  r["settings.SimulationSettings"] = [] { return Encoded(settings::SimulationSettings{}); };
  r["update.Available"] = [] { return Encoded(update::Available{}); };
  return r;
}

// For each backend record, the contract must name it and the encoded instance must have exactly
// the contract's keys in the same order; for example, contract keys {"a", "b?"} give the expected
// list {"a", "b"}.
TEST(ContractTest, RecordKeysAreThoseThePageIsGeneratedFrom) {
  const Plain records = ContractDocument()["records"];
  for (const auto& [name, make] : BackendRecords()) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(records.contains(name)) << "the contract has no record " << name;
    std::vector<std::string> expected;
    // "name?" marks a member the backend leaves out when empty; the instances fill it.
    for (const auto& [key, _] : records[name].items())
      expected.push_back(key.ends_with('?') ? key.substr(0, key.size() - 1) : key);
    // make() runs only after the expected list is built; a non-object would make the key
    // comparison meaningless, so it stops the case.
    const Json encoded = make();
    ASSERT_TRUE(encoded.is_object());
    EXPECT_EQ(Keys(encoded), expected);
  }
}

// Records named by the arguments and results of bound operations must all be checked above.
TEST(ContractTest, EveryRecordOfABoundOperationIsChecked) {
  const Plain doc = ContractDocument();
  const auto backend = BackendRecords();
  // Matches a lowercase namespace, a dot and a name starting with an upper-case letter, so any
  // type string that contains "app.KpiData" yields "app.KpiData" wherever it sits in that string.
  const std::regex record_name(R"(\b([a-z]+\.[A-Z]\w*))");
  // Scans a type string for record names and, for each name seen for the first time, also scans
  // the type strings of that record's members; the set insert stops repeat visits, so records that
  // refer to each other do not recurse forever.
  std::function<void(const std::string&, std::set<std::string>&)> collect = [&](const std::string& type,
                                                                                std::set<std::string>& out) {
    for (std::sregex_iterator it(type.begin(), type.end(), record_name), end; it != end; ++it) {
      const std::string name = (*it)[1];
      // Names under host. are neither collected nor followed.
      if (name.starts_with("host.") || !out.insert(name).second) continue;
      // A name missing from the contract's records is still collected, so the final check reports
      // it too.
      if (doc["records"].contains(name)) {
        for (const auto& [_, member] : doc["records"][name].items()) collect(member.get<std::string>(), out);
      }
    }
  };
  std::set<std::string> used;
  // Operations marked pending are skipped; for every other one, the result type and each
  // argument's type are scanned.
  for (const auto& op : doc["operations"]) {
    if (op.value("pending", false)) continue;
    collect(op["result"].get<std::string>(), used);
    for (const auto& a : op["args"]) collect(a["type"].get<std::string>(), used);
  }
  // Each collected name must have an entry in BackendRecords, otherwise its keys are never
  // compared.
  for (const auto& name : used) EXPECT_TRUE(backend.contains(name)) << name << " is not checked against the backend";
}

class ContractBindingTest : public AppTest {};

// Builds a dispatcher from the same contract document; BindOperations returns a falsy error on
// success, and afterwards no operation may be left unbound or be bound while the contract still
// marks it pending.
TEST_F(ContractBindingTest, EveryOperationIsBoundOrPending) {
  auto contract = host::Contract::Parse(ContractDocument().dump());
  ASSERT_TRUE(contract) << contract.error().Message();
  host::Dispatcher dispatcher(std::move(*contract));
  // Constructed with a default Config and an empty second argument; only operation binding is
  // exercised, and Shutdown ends it.
  app::HostApplication happ(app::Config{}, {});
  ASSERT_FALSE(happ.BindOperations(dispatcher));
  EXPECT_THAT(dispatcher.Unbound(), ::testing::IsEmpty());
  EXPECT_THAT(dispatcher.BoundButPending(), ::testing::IsEmpty());
  happ.Shutdown();
}

}  // namespace
}  // namespace apptest
