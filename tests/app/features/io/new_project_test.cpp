/*
 * Tests for building a new project from an imported data file through app::SaveTulxFromImport.
 * Each test queues the save dialog's answer with AnswerDialog, runs the import, and then checks
 * the open project, the saved file, stored settings and emitted events. A successful import opens
 * the new project from its saved path. Refusals must leave the previous project, its digest, the
 * chosen path and the temporary folder as they were. Fits and ExpectContractPayload check that
 * emitted event data has the argument count and types that the bridge contract declares for that
 * event.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "app/core/settings_access.hpp"
#include "app/features/io/io.hpp"
#include "app/support/app_fixture.hpp"
#include "project_digest.hpp"
#include "support/temp_dir.hpp"

namespace apptest {
namespace {

using ::testing::HasSubstr;

// True when the value has the shape of the contract type: string, int, T[], map<string,T>
// and the records of the contract.
bool Fits(const host::EventData& v, std::string_view type, const nlohmann::ordered_json& records) {
  // Matches the type text recursively: "[]" and "map<string,…>" strip their wrapper and check
  // every element. For example, "map<string,int>" is 15 characters, and substr(11, 3) leaves
  // "int".
  if (type == "string") return v.is_string();
  if (type == "int") return v.is_number_integer();
  if (type.ends_with("[]")) {
    if (!v.is_array()) return false;
    for (const auto& e : v) {
      if (!Fits(e, type.substr(0, type.size() - 2), records)) return false;
    }
    return true;
  }
  if (type.starts_with("map<string,") && type.ends_with(">")) {
    if (!v.is_object()) return false;
    for (const auto& [_, e] : v.items()) {
      if (!Fits(e, type.substr(11, type.size() - 12), records)) return false;
    }
    return true;
  }
  // A record matches only if the object has exactly the declared number of keys and each declared
  // key is present with a fitting value, so an extra key fails.
  if (records.contains(std::string(type))) {
    const auto& fields = records[std::string(type)];
    if (!v.is_object() || v.size() != fields.size()) return false;
    for (const auto& [key, field_type] : fields.items()) {
      if (!v.contains(key) || !Fits(v[key], field_type.get<std::string>(), records)) return false;
    }
    return true;
  }
  // An unknown type name fails the test instead of only returning false, so a contract type Fits
  // cannot read does not go unnoticed.
  ADD_FAILURE() << "unexpected contract type " << type;
  return false;
}

// Checks an emitted event's data against the payload the contract declares for it.
void ExpectContractPayload(const host::EventData& data, const std::string& event) {
  // The contract is parsed again on every call and looked up by event name.
  const auto doc =
      nlohmann::ordered_json::parse(testsupport::ReadFile(fs::path(OV_FIXTURES_DIR) / "../../contract/bridge.json"));
  for (const auto& e : doc["events"]) {
    if (e["name"] != event) continue;
    const auto& payload = e["payload"];
    // ASSERT_EQ inside a void helper returns early, so argument types are checked only when the
    // counts agree.
    ASSERT_EQ(data.size(), payload.size()) << event;
    for (size_t i = 0; i < payload.size(); ++i) {
      const std::string type = payload[i]["type"];
      EXPECT_TRUE(Fits(data[i], type, doc["records"]))
          << event << " argument " << i << " is not " << type << ": " << data[i].dump();
    }
    // Only the first event with this name is checked; if none is found, the helper reports a
    // failure.
    return;
  }
  ADD_FAILURE() << "the contract has no event " << event;
}

// Names are sorted so that before/after comparisons do not depend on the directory iteration
// order.
std::vector<std::string> FolderListing(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class NewProjectTest : public AppTest {
 protected:
  // Every call writes to the same name, "data.csv", which is also the name the success test
  // expects in ImportedFilename.
  fs::path DataFile(const std::string& text) { return WriteFile("data.csv", text); }

  static dataimport::ImportSettings CsvOptions() {
    return CsvImportSettings({{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}}, ".", ",");
  }

  // The sixth argument is always false here; the decimal-comma test passes true together with the
  // refusal's token so that default values can replace unconvertible cells.
  util::Error Import(const fs::path& data, bool aggregate = false, std::map<std::string, std::string> agg = {},
                     const std::string& token = "") {
    return app::SaveTulxFromImport(*app_, data.string(), CsvOptions(), aggregate, agg, false, token);
  }

  // Item ID to Sales in the open project's raw data.
  std::map<std::string, double> RawSales() {
    std::map<std::string, double> out;
    auto open = app_->Current();
    // Sales is read as a real, so 10.5 and 20 compare as doubles. A query error fails the test and
    // leaves the map empty.
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT ItemID, Sales FROM RawData");
    EXPECT_TRUE(rows) << rows.error().Message();
    while (rows && rows->Next()) out[rows->Text(0)] = rows->Real(1);
    return out;
  }

  std::int64_t Count(const std::string& table) {
    auto open = app_->Current();
    auto row = open.Project->Db.QueryRow(open.projectCtx, "SELECT count(*) FROM `" + table + "`");
    EXPECT_TRUE(row) << row.error().Message();
    // Returns -1 when the count query fails, which never equals a real row count.
    return row ? (*row)[0].AsInt() : -1;
  }
};

TEST_F(NewProjectTest, BuildsSavesAndOpensProjectFromCsv) {
  Start();
  const fs::path save = dir_ / "new.tulx";
  // The dialog answer is queued before the import, which asks for the save path.
  host_.AnswerDialog(save.string());
  util::Error err = Import(DataFile("ItemID;Sales;Group\nA;10.5;x\nB;20;y\n"));
  ASSERT_FALSE(err) << err.Message();

  EXPECT_EQ(app_->GetCurrentProjectFilePath(), save.string());
  EXPECT_TRUE(fs::is_regular_file(save));
  EXPECT_FALSE(app_->HasUnsavedChanges());
  // Raw data holds the parsed values exactly as they are in the file: A has 10.5 and B has 20.
  EXPECT_EQ(RawSales(), (std::map<std::string, double>{{"A", 10.5}, {"B", 20}}));
  EXPECT_EQ(Count("StateTable"), 2);
  EXPECT_EQ(StoredSetting("ImportFileType"), "CSV");
  EXPECT_EQ(StoredSetting("ImportFieldDelimiter"), ";");
  EXPECT_EQ(StoredSetting("ImportedFilename"), "data.csv");
  EXPECT_EQ(StoredSetting("TotalRowCount"), "2");
  EXPECT_TRUE(host_.Find("load_project"));
  // Only the open project's own database is left in the temporary folder.
  EXPECT_EQ(TempDatabases(tmp_).size(), 1u);

  // The saved file holds the evaluated project.
  (void)app_->UnLoadProjectFile(false);
  // Reloading from disk shows that the state table's row count came from the saved file and not
  // from memory.
  Load(save);
  EXPECT_EQ(Count("StateTable"), 2);
}

// The new project's connections read its database before it switched to its log; an edit
// saved right after the import must still reach the file. Repeated: whether the save
// checkpoints on a connection that has not read since the switch depends on which ones the
// project's background work took meanwhile.
TEST_F(NewProjectTest, AnEditSavedRightAfterTheImportReachesTheFile) {
  Start();
  std::string rows = "ItemID;Sales;Group\n";
  for (int i = 0; i < 10000; ++i) {
    // 10,000 rows with IDs I0 to I9999 and groups g0 to g6 taken from i % 7.
    rows += "I" + std::to_string(i) + ";" + std::to_string(i) + ";g" + std::to_string(i % 7) + "\n";
  }
  const fs::path data = DataFile(rows);
  // Each round saves to its own path, so the reopened file always belongs to that round.
  for (int round = 0; round < 24; ++round) {
    SCOPED_TRACE(round);
    const fs::path save = dir_ / ("new" + std::to_string(round) + ".tulx");
    host_.ClearEvents();
    host_.AnswerDialog(save.string());
    ASSERT_FALSE(Import(data));
    // The page edits once the project has settled.
    ASSERT_TRUE(host_.WaitUntil([&] { return host_.Find("lumex_access_checked").has_value(); }));
    const std::string value = "v" + std::to_string(round);
    ASSERT_FALSE(app::UpdateSetting(*app_, "AfterImport", value));
    // The project is marked as changed so that SaveProjectFile has an edit to write; the next
    // check confirms the flag is cleared by the save.
    app_->SetUnsavedChanges(true);
    ASSERT_FALSE(app_->SaveProjectFile());
    EXPECT_FALSE(app_->HasUnsavedChanges());

    // The saved file is reopened apart from the app, so only what reached the file is seen.
    auto reopened = legacy::Open(save);
    ASSERT_TRUE(reopened) << reopened.error().Message();
    auto settings = (*reopened)->GetAllSettings();
    ASSERT_TRUE(settings) << settings.error().Message();
    // "(missing)" keeps a lost setting readable in the failure output instead of throwing from
    // at().
    EXPECT_EQ(settings->count("AfterImport") ? settings->at("AfterImport") : "(missing)", value);
    EXPECT_FALSE((*reopened)->Delete());
  }
}

TEST_F(NewProjectTest, DuplicateIdsAreRefusedAndRetriedWithAggregation) {
  OpenProject();
  const std::string previous = app_->GetCurrentProjectFilePath();
  const std::string digest = ProjectDigest(*app_);
  const auto temp_before = FolderListing(tmp_);
  const fs::path save = dir_ / "agg.tulx";
  host_.AnswerDialog(save.string());
  // ID A appears twice (with Sales 10 and 5), which triggers the duplicate refusal.
  const fs::path data = DataFile("ItemID;Sales;Group\nA;10;x\nB;20;y\nA;5;z\n");

  util::Error err = Import(data);
  ASSERT_TRUE(err);
  EXPECT_THAT(err.Message(), HasSubstr("duplicate"));
  auto event = host_.Find("id_column_contains_duplicate_values");
  ASSERT_TRUE(event);
  ASSERT_EQ(event->data.size(), 2u);
  ExpectContractPayload(event->data, "id_column_contains_duplicate_values");
  // The first argument maps each repeated ID to how often it appears: A appears 2 times.
  EXPECT_EQ(event->data[0], (host::EventData{{"A", 2}}));
  const std::string token = event->data[1].get<std::string>();
  EXPECT_FALSE(token.empty());
  // The token must not carry the chosen save path in plain text.
  EXPECT_EQ(token.find(save.string()), std::string::npos);

  // Nothing changed: the previous project is open, no file was written or left behind.
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), previous);
  EXPECT_EQ(ProjectDigest(*app_), digest);
  EXPECT_FALSE(fs::exists(save));
  EXPECT_EQ(FolderListing(tmp_), temp_before);

  // Retrying with the token and aggregation merges the rows for A: Sales SUM gives 10 + 5 = 15,
  // and Group MIN keeps "x".
  err = Import(data, true, {{"Sales", "SUM"}, {"Group", "MIN"}}, token);
  ASSERT_FALSE(err) << err.Message();
  // The retry reuses the path chosen during the refused import, so no new dialog opens.
  EXPECT_EQ(host_.OpenDialogs().size(), 1u);  // no second dialog
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), save.string());
  EXPECT_EQ(RawSales(), (std::map<std::string, double>{{"A", 15}, {"B", 20}}));

  // A token is good for the import that issued it only.
  EXPECT_TRUE(Import(data, true, {}, "not-a-token"));
}

TEST_F(NewProjectTest, FailedImportLeavesPreviousProjectAndNoFiles) {
  struct Case {
    std::string name, data, error, event;
  };
  const std::vector<Case> cases = {
      {"empty file", "", "the selected file is empty", ""},
      {"unconvertible number", "ItemID;Sales;Group\nA;ten;x\n", "convert", "column_type_conversion_failed"},
      {"repeated ID", "ItemID;Sales;Group\nA;1;x\nA;2;y\n", "duplicate", "id_column_contains_duplicate_values"},
      {"broken quoting", "ItemID;Sales;Group\n\"A;1;x\n", "", ""},
  };
  OpenProject();
  const std::string previous = app_->GetCurrentProjectFilePath();
  const std::string digest = ProjectDigest(*app_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    host_.ClearEvents();
    const auto temp_before = FolderListing(tmp_);
    const fs::path save = dir_ / "failed.tulx";
    host_.AnswerDialog(save.string());
    util::Error err = Import(DataFile(c.data));
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr(c.error));
    if (c.event == "column_type_conversion_failed") {
      auto event = host_.Find(c.event);
      ASSERT_TRUE(event);
      ExpectContractPayload(event->data, c.event);
      // The payload lists the bad values per column, the full rows that held them, and at index 3
      // the counts of failed rows and cells.
      EXPECT_EQ(event->data[0], (host::EventData{{"Sales", {"ten"}}}));
      EXPECT_EQ(event->data[1], (host::EventData{{"A", "ten", "x"}}));
      EXPECT_EQ(event->data[3], (host::EventData{{"rows", 1}, {"cells", {{"Sales", 1}}}}));
    } else if (!c.event.empty()) {
      EXPECT_TRUE(host_.Find(c.event));
    }
    // A refused import must never unload the open project.
    EXPECT_FALSE(host_.Find("unload_project"));
    EXPECT_EQ(app_->GetCurrentProjectFilePath(), previous);
    EXPECT_TRUE(app_->IsProjectLoaded());
    EXPECT_EQ(ProjectDigest(*app_), digest);
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(FolderListing(tmp_), temp_before);
  }
}

TEST_F(NewProjectTest, ConversionFailuresAreListedUpToTheirCapAndCountedInFull) {
  std::string csv = "ItemID;Sales;Group\n";
  // 10,005 rows are all unconvertible, which is more than the listing cap.
  for (int i = 0; i < 10'005; ++i) csv += "A" + std::to_string(i) + ";ten;" + (i % 2 == 0 ? "x" : "y") + "\n";
  Start();
  host_.AnswerDialog((dir_ / "big.tulx").string());
  util::Error err = Import(DataFile(csv));
  ASSERT_TRUE(err);
  auto event = host_.Find("column_type_conversion_failed");
  ASSERT_TRUE(event);
  ExpectContractPayload(event->data, "column_type_conversion_failed");
  // The value and row lists stop at 10,000 while the counts report all 10,005.
  EXPECT_EQ(event->data[0]["Sales"].size(), 10'000u);
  EXPECT_EQ(event->data[1].size(), 10'000u);
  EXPECT_EQ(event->data[3], (host::EventData{{"rows", 10'005}, {"cells", {{"Sales", 10'005}}}}));
}

// A file written with decimal commas, read with the decimal point: the refusal names the
// setting to change; default values never store a thousands group in place of a decimal,
// and the comma reads the file as written.
TEST_F(NewProjectTest, DecimalCommasReadWithThePointAreRefusedWithAdvice) {
  Start();
  host_.AnswerDialog((dir_ / "commas.tulx").string());
  const fs::path data = DataFile("ItemID;Sales;Group\nA;261,96;x\nB;-117,882;y\nC;5;z\n");
  util::Error err = Import(data);
  ASSERT_TRUE(err);
  auto event = host_.Find("column_type_conversion_failed");
  ASSERT_TRUE(event);
  ExpectContractPayload(event->data, "column_type_conversion_failed");
  // Only A and B are listed; C's value 5 converts under either separator.
  EXPECT_EQ(event->data[0], (host::EventData{{"Sales", {"261,96", "-117,882"}}}));
  EXPECT_EQ(event->data[1], (host::EventData{{"A", "261,96", "x"}, {"B", "-117,882", "y"}}));
  EXPECT_EQ(event->data[3], (host::EventData{{"rows", 2}, {"cells", {{"Sales", 2}}}}));
  EXPECT_EQ(event->data[5],
            "The Number column \"Sales\" (2 cells) holds numbers written with the decimal separator \"Comma ,\" "
            "and the thousand separator \"Period .\". Choose Decimal separator \"Comma ,\" in the data format and "
            "save again: default values would set these cells to 0.");

  // Here the token is at index 2 of the payload, unlike the duplicate event, where it is at index
  // 1. Passing true accepts default values, so A and B become 0.
  err = app::SaveTulxFromImport(*app_, data.string(), CsvOptions(), false, {}, true, event->data[2].get<std::string>());
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(RawSales(), (std::map<std::string, double>{{"A", 0}, {"B", 0}, {"C", 5}}));

  auto commas = CsvOptions();
  // Reading with a decimal comma and a thousands period gives 261.96 and -117.882.
  commas.decimal_separator = ",";
  commas.thousand_separator = ".";
  host_.AnswerDialog((dir_ / "read_as_written.tulx").string());
  err = app::SaveTulxFromImport(*app_, data.string(), commas, false, {}, false, "");
  ASSERT_FALSE(err) << err.Message();
  EXPECT_EQ(RawSales(), (std::map<std::string, double>{{"A", 261.96}, {"B", -117.882}, {"C", 5}}));
}

TEST_F(NewProjectTest, ColumnsNoProjectCanHoldAreRefusedBeforeAnythingIsWritten) {
  struct Case {
    std::string name, data;
    std::vector<legacy::XmlColumn> columns;
    std::string error;
    bool asks_for_path;
  };
  const std::vector<Case> cases = {
      {"names differing in letter case only",
       "ItemID;Qty;QTY\nA;1;2\n",
       {{"ItemID", "ID"}, {"Qty", "Number"}, {"QTY", "Number"}},
       "duplicate column names: Qty, QTY",
       false},
      {"a NUL in a name",
       std::string("ItemID;Sa\0les\nA;1\n", 18),
       {{"ItemID", "ID"}, {std::string("Sa\0les", 6), "Number"}},
       "column name \"Sa\\x00les\" contains a NUL character",
       false},
      {"columns that differ from the file",
       "ItemID;Sales;Price\nA;1;2\n",
       {{"ItemID", "ID"}, {"Sales", "Number"}, {"Group", "Text"}},
       "the columns of the file do not match the import columns (in the file only: Price; in the import columns only: "
       "Group)",
       true},
  };
  OpenProject();
  const std::string previous = app_->GetCurrentProjectFilePath();
  const std::string digest = ProjectDigest(*app_);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto temp_before = FolderListing(tmp_);
    const std::size_t dialogs = host_.OpenDialogs().size();
    const fs::path save = dir_ / "refused.tulx";
    // Only the mismatched-columns case reaches the save dialog; the first two are refused before
    // any path is asked for.
    if (c.asks_for_path) host_.AnswerDialog(save.string());
    dataimport::ImportSettings options = CsvOptions();
    options.import_columns = c.columns;
    util::Error err = app::SaveTulxFromImport(*app_, DataFile(c.data).string(), options, false, {}, false, "");
    EXPECT_EQ(err.Message(), c.error);
    // The dialog count grows by exactly one only for the case that asks for a path.
    EXPECT_EQ(host_.OpenDialogs().size(), dialogs + (c.asks_for_path ? 1 : 0));
    EXPECT_EQ(app_->GetCurrentProjectFilePath(), previous);
    EXPECT_EQ(ProjectDigest(*app_), digest);
    EXPECT_FALSE(fs::exists(save));
    EXPECT_EQ(FolderListing(tmp_), temp_before);
  }
}

TEST_F(NewProjectTest, FailedEvaluationWritesNoFile) {
  OpenProject();
  const std::string previous = app_->GetCurrentProjectFilePath();
  const std::string digest = ProjectDigest(*app_);
  const fs::path data = DataFile("ItemID;Sales;Group\nA;1;x\nB;2;y\n");
  for (const bool file_there : {false, true}) {
    SCOPED_TRACE(file_there ? "over an existing file" : "at a new path");
    host_.ClearEvents();
    const fs::path save = dir_ / "evaluated.tulx";
    // Clears the previous round's file so the new-path round really starts without one.
    fs::remove(save);
    // Placeholder content lets the test check that a failed evaluation keeps the existing file
    // byte for byte.
    if (file_there) std::ofstream(save, std::ios::binary) << "the previous file";
    const auto temp_before = FolderListing(tmp_);
    const auto folder_before = FolderListing(dir_.path());
    // Once the data is in, the staged database loses the table the evaluation reads.
    const auto databases_before = TempDatabases(tmp_);
    // When "Processing data" is announced, RawData is dropped from every temporary database that
    // was not there before the import, which is the staged one, so the evaluation fails.
    host_.OnEmit([&](const RecordedEvent& e) {
      if (e.name != "set_load_text" || e.data[0] != "Processing data") return;
      for (const auto& name : TempDatabases(tmp_)) {
        if (std::ranges::find(databases_before, name) != databases_before.end()) continue;
        auto pool = dbtools::Pool::Open((tmp_ / name).string());
        ASSERT_TRUE(pool) << pool.error().Message();
        auto dropped = pool->Exec(util::Context::Background(), "DROP TABLE RawData");
        ASSERT_TRUE(dropped) << dropped.error().Message();
        (void)pool->Close();
      }
    });
    host_.AnswerDialog(save.string());
    util::Error err = Import(data);
    // The hook is cleared at once so that later emits and rounds run untouched.
    host_.OnEmit(nullptr);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.Message(), HasSubstr("something went wrong while processing data"));
    ASSERT_TRUE(host_.Find("set_load_text"));
    EXPECT_FALSE(host_.Find("load_project"));
    if (file_there) {
      EXPECT_EQ(testsupport::ReadFile(save), "the previous file");
    } else {
      EXPECT_FALSE(fs::exists(save));
    }
    // The destination folder must gain no partial or temporary files next to the save path.
    EXPECT_EQ(FolderListing(dir_.path()), folder_before);
    EXPECT_EQ(FolderListing(tmp_), temp_before);
    EXPECT_EQ(app_->GetCurrentProjectFilePath(), previous);
    EXPECT_EQ(ProjectDigest(*app_), digest);
  }
}

TEST_F(NewProjectTest, CancelledDialogChangesNothing) {
  OpenProject();
  const std::string previous = app_->GetCurrentProjectFilePath();
  // An empty answer stands for a cancelled dialog.
  host_.AnswerDialog(std::string());
  util::Error err = Import(DataFile("ItemID;Sales;Group\nA;1;x\n"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "import cancelled");
  EXPECT_EQ(app_->GetCurrentProjectFilePath(), previous);
}

TEST_F(NewProjectTest, PreviewsReadTheFirstRows) {
  Start();
  // The limit of 2 returns the header plus the first data row; the row with 3;4 is left out.
  auto rows = app::GetDataFromCSV(*app_, DataFile("a;b\n1;2\n3;4\n").string(), ";", "UTF-8", 2);
  ASSERT_TRUE(rows) << rows.error().Message();
  EXPECT_EQ(*rows, (dataimport::Rows{{"a", "b"}, {"1", "2"}}));
  // A missing file yields a general message rather than the path or a system error text.
  auto missing = app::GetDataFromCSV(*app_, (dir_ / "missing.csv").string(), ";", "UTF-8", -1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "something went wrong while opening csv file");
  auto sheets = app::GetXLSXSheets(*app_, (dir_ / "missing.xlsx").string());
  ASSERT_FALSE(sheets);
  EXPECT_EQ(sheets.error().Message(), "something went wrong while getting excel file sheets");
}

}  // namespace
}  // namespace apptest
