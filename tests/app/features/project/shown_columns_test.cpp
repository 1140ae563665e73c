// A project that stores no shown columns (or an empty list) shows the first 20 columns of
// its state table to every reader, through the operations the page calls, and an edit of the
// list stores the whole list it started from.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/cache/cache.hpp"
#include "app/settings/documents.hpp"
#include "app/support/app_fixture.hpp"

namespace apptest {
namespace {

using ::testing::ElementsAreArray;
using Json = host::Json;

using Columns = std::vector<std::pair<std::string, std::string>>;

// 19 imported columns in an order that is not the alphabet's; the model adds the
// calculated column Margin, the categorization ABC and the matrix formula Matrix after them.
const std::vector<legacy::ImportColumn> kImported = {
    {"Sku", "Text"},     {"Description", "Text"}, {"ItemID", "ID"},       {"Group", "Text"},     {"Supplier", "Text"},
    {"Sales", "Number"}, {"Stock", "Number"},     {"UnitCost", "Number"}, {"Region", "Text"},    {"Buyer", "Text"},
    {"Brand", "Text"},   {"Weight", "Number"},    {"Volume", "Number"},   {"Price", "Number"},   {"Colour", "Text"},
    {"Size", "Text"},    {"Season", "Text"},      {"Warehouse", "Text"},  {"LeadTime", "Number"}};

// The first 20 columns of the state table above, written out.
const Columns kDefault = {{"Sku", "Text"},      {"Description", "Text"}, {"ItemID", "ID"},       {"Group", "Text"},
                          {"Supplier", "Text"}, {"Sales", "Number"},     {"Stock", "Number"},    {"UnitCost", "Number"},
                          {"Region", "Text"},   {"Buyer", "Text"},       {"Brand", "Text"},      {"Weight", "Number"},
                          {"Volume", "Number"}, {"Price", "Number"},     {"Colour", "Text"},     {"Size", "Text"},
                          {"Season", "Text"},   {"Warehouse", "Text"},   {"LeadTime", "Number"}, {"Margin", "Number"}};

Columns Without(Columns list, const std::string& name) {
  std::erase_if(list, [&](const auto& c) { return c.first == name; });
  return list;
}

Json AsSetting(const Columns& list) {
  Json out = Json::array();
  for (const auto& [name, type] : list) out.push_back({{"name", name}, {"type", type}});
  return out;
}

std::vector<std::string> Names(const Columns& list) {
  std::vector<std::string> out;
  for (const auto& c : list) out.push_back(c.first);
  return out;
}

class ShownColumnsTest : public AppTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    ProjectSpec spec;
    spec.columns = kImported;
    spec.rows = 4;
    if (std::string(GetParam()) == "an empty list") {
      auto empty = settings::GenerateShownColumnsSettingsXML({});
      ASSERT_TRUE(empty);
      spec.settings["ShownColumnsSetting"] = *empty;
    }
    OpenProject(spec, "wide.tulx");
    page_ = PageDispatcher();
    ASSERT_TRUE(page_);
    stored_ = StoredSetting("ShownColumnsSetting");
  }

  Json Call(const std::string& operation, Json args = Json::array()) {
    cache::ClearAllCache();
    auto r = page_->Call(operation, args);
    EXPECT_TRUE(r) << operation << ": " << r.error().Message();
    return r ? *r : Json();
  }

  Columns SettingsShown() {
    Columns out;
    const Json s = Call("GetSettings");
    if (!s.contains("ShownColumnsSetting") || !s["ShownColumnsSetting"].is_array()) {
      ADD_FAILURE() << "no shown columns in " << s.dump();
      return out;
    }
    for (const auto& c : s["ShownColumnsSetting"])
      out.emplace_back(c["name"].get<std::string>(), c["type"].get<std::string>());
    return out;
  }

  std::vector<std::string> GridColumns() {
    const Json d = Call("GetData", Json::array({200, 0, "", "", "", "", Json::array(), Json::array()}));
    std::vector<std::string> out;
    for (const auto& c : d["columns"]) out.push_back(c["name"].get<std::string>());
    return out;
  }

  std::unique_ptr<host::Dispatcher> page_;
  std::string stored_;
};

TEST_P(ShownColumnsTest, EveryReaderGetsTheFirstTwentyStateColumnsWithoutAnyBeingStored) {
  EXPECT_THAT(SettingsShown(), ElementsAreArray(kDefault));
  EXPECT_THAT(GridColumns(), ElementsAreArray(Names(kDefault)));
  // The pre-filter's preview starts from the imported ones among them.
  const Json preview = Call("GetFilterPreviewData", Json::array({Json::array(), false, 100, 0, "", "asc", false}));
  std::vector<std::string> previewed;
  for (const auto& c : preview["columns"]) previewed.push_back(c["name"].get<std::string>());
  EXPECT_THAT(previewed, ElementsAreArray(Names(Without(kDefault, "Margin"))));
  // The reads answered the default without keeping it.
  EXPECT_EQ(StoredSetting("ShownColumnsSetting"), stored_);
}

TEST_P(ShownColumnsTest, HidingOneDefaultColumnKeepsTheOtherNineteen) {
  // As the page's Hide sends it: the list it read, less the column.
  Call("UpdateSetting", Json::array({"ShownColumnsSetting", AsSetting(Without(SettingsShown(), "Stock"))}));
  const Columns hidden = Without(kDefault, "Stock");
  EXPECT_THAT(SettingsShown(), ElementsAreArray(hidden));
  EXPECT_THAT(GridColumns(), ElementsAreArray(Names(hidden)));

  // Saved and opened again, the list stays.
  Call("SaveProjectFile");
  Call("LoadProjectFile", Json::array({(dir_ / "wide.tulx").string()}));
  EXPECT_THAT(SettingsShown(), ElementsAreArray(hidden));
}

TEST_P(ShownColumnsTest, RenamingOrDeletingAShownColumnKeepsTheRest) {
  Json margin = {{"Name", "Margin"}, {"DefaultFormula", {{"FormulaString", "[Sales] * 2"}}}};
  Call("RenameCalculatedColumn", Json::array({margin, "Profit"}));
  Columns renamed = Without(kDefault, "Margin");
  renamed.emplace_back("Profit", "Number");
  EXPECT_THAT(SettingsShown(), ElementsAreArray(renamed));
  EXPECT_THAT(GridColumns(), ElementsAreArray(Names(renamed)));

  // Without the column, the first 20 of the state table are the 19 imported ones and ABC.
  margin["Name"] = "Profit";
  Call("DeleteCalculatedColumn", Json::array({margin}));
  Columns deleted = Without(kDefault, "Margin");
  deleted.emplace_back("ABC", "NewABC");
  EXPECT_THAT(SettingsShown(), ElementsAreArray(deleted));
  EXPECT_THAT(GridColumns(), ElementsAreArray(Names(deleted)));

  // A stored list loses only the deleted column.
  Call("UpdateSetting", Json::array({"ShownColumnsSetting", AsSetting(Without(deleted, "Sku"))}));
  Call("DeleteCategorization", Json::array({Json{{"Name", "ABC"}}}));
  const Columns kept = Without(Without(deleted, "Sku"), "ABC");
  EXPECT_THAT(SettingsShown(), ElementsAreArray(kept));
  EXPECT_THAT(GridColumns(), ElementsAreArray(Names(kept)));
}

INSTANTIATE_TEST_SUITE_P(NoneStored, ShownColumnsTest, ::testing::Values("no setting", "an empty list"),
                         [](const auto& info) { return std::string(info.index == 0 ? "Absent" : "Empty"); });

}  // namespace
}  // namespace apptest
