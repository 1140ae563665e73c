/*
 * Tests the application menu builder, the menu tree's JSON form and the file dialog helpers.
 * Describe flattens a menu tree into path lines, so a whole bar compares as one vector. Recorder
 * supplies every action, logging emitted event names as they are and called actions as "call:"
 * plus a name. Find walks labels down submenus. The menu tests check BuildAppMenu for each project
 * state, what clicks do, and items disabled for missing handlers. They also check JSON ids
 * resolved by FindItem. The dialog tests check default folders and names, filter extensions and
 * the HOME-based start folder.
 */
#include "host/menu.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/app_menu.hpp"

namespace {

using json = host::Json;

// The bar as lines "Menu/Item [disabled] CmdOrCtrl+X", separators as "---".
void Describe(const host::Menu& m, const std::string& prefix, std::vector<std::string>& out) {
  // A separator gives the prefix plus "---" and is never recursed into.
  for (const auto& it : m.items) {
    if (it.type == host::MenuItemType::Separator) {
      out.push_back(prefix + "---");
      continue;
    }
    std::string line = prefix + it.label;
    if (it.disabled) line += " [disabled]";
    // The accelerator is optional and printed in its Text form, such as CmdOrCtrl+I.
    if (it.accelerator) line += " " + it.accelerator->Text();
    out.push_back(line);
    // The prefix grows by the label and a slash, so nested items read like "File/New/Import".
    if (it.submenu) Describe(*it.submenu, prefix + it.label + "/", out);
  }
}

std::vector<std::string> Lines(const host::Menu& m) {
  std::vector<std::string> out;
  Describe(m, "", out);
  return out;
}

struct Recorder {
  std::vector<std::string> events;
  host::AppMenuActions All() {
    host::AppMenuActions a;
    a.emit = [this](std::string_view e) { events.emplace_back(e); };
    // Each closure captures its name by value, because n is gone once named returns.
    auto named = [this](std::string n) { return [this, n] { events.push_back("call:" + n); }; };
    a.import = named("import");
    a.open = named("open");
    a.save = named("save");
    a.save_as = named("save_as");
    a.quit = named("quit");
    a.update_data_from_file = named("update_data_from_file");
    a.change_data_file = named("change_data_file");
    a.import_from_connected_bucket = named("bucket");
    a.import_lumex_data = named("lumex");
    return a;
  }
};

// Follows the path one label at a time. When labels repeat, the last match wins, since the loop
// never breaks. The result is null if a label is missing or an earlier item has no submenu.
// Otherwise it is the item for the final label, whether or not that item has a submenu.
const host::MenuItem* Find(const host::Menu& m, std::vector<std::string> path) {
  const host::Menu* cur = &m;
  const host::MenuItem* found = nullptr;
  for (const auto& label : path) {
    found = nullptr;
    if (!cur) return nullptr;
    for (const auto& it : cur->items)
      if (it.label == label) found = &it;
    if (!found) return nullptr;
    cur = found->submenu.get();
  }
  return found;
}

TEST(AppMenuTest, BarForEachState) {
  Recorder r;
  struct Case {
    const char* what;
    host::AppMenuState state;
    std::vector<std::string> lines;
  };
  // Every state ends with this Help menu, so the cases list only what comes before it.
  const std::vector<std::string> help = {"Help", "Help/v1.1.1", "Help/Get latest version", "Help/Skylo access key"};
  auto with_help = [&](std::vector<std::string> v) {
    v.insert(v.end(), help.begin(), help.end());
    return v;
  };
  // Without a project, Save and Save As are disabled and no project menus appear. With unsaved
  // changes they are enabled, and the Current Project and Formula menus appear. The configurator
  // state cuts File down to Save and Quit and drops the Data and Export items.
  const Case cases[] = {
      {"no project",
       {false, false, false, false, false, "v1.1.1"},
       with_help({"File", "File/New", "File/New/Import CmdOrCtrl+I", "File/---", "File/Open CmdOrCtrl+O",
                  "File/Open from Skylo", "File/---", "File/Save [disabled] CmdOrCtrl+S", "File/Save As [disabled]",
                  "File/---", "File/Quit CmdOrCtrl+Q"})},
      {"project with unsaved changes, not connected",
       {true, true, false, false, false, "v1.1.1"},
       with_help({"File",
                  "File/New",
                  "File/New/Import CmdOrCtrl+I",
                  "File/---",
                  "File/Open CmdOrCtrl+O",
                  "File/Open from Skylo",
                  "File/---",
                  "File/Save CmdOrCtrl+S",
                  "File/Save As",
                  "File/---",
                  "File/Quit CmdOrCtrl+Q",
                  "Current Project",
                  "Current Project/Project Information",
                  "Current Project/Data",
                  "Current Project/Data/Edit columns",
                  "Current Project/Data/---",
                  "Current Project/Data/Update data from file",
                  "Current Project/Data/Change data file",
                  "Current Project/Advanced filter",
                  "Current Project/Export",
                  "Current Project/---",
                  "Current Project/Connect to Skylo",
                  "Formula",
                  "Formula/Edit Formulas",
                  "Formula/Formula Templates"})},
      {"configurator mode",
       {true, true, true, true, true, "v1.1.1"},
       with_help({"File", "File/Save CmdOrCtrl+S", "File/---", "File/Quit CmdOrCtrl+Q", "Current Project",
                  "Current Project/Project Information", "Current Project/Advanced filter", "Formula",
                  "Formula/Edit Formulas", "Formula/Formula Templates"})},
  };
  for (const auto& tc : cases) EXPECT_EQ(Lines(host::BuildAppMenu(tc.state, r.All())), tc.lines) << tc.what;
}

TEST(AppMenuTest, ConnectedProjectShowsCloudItems) {
  Recorder r;
  // Connected, Data offers "Update data from Skylo" and the project menu ends with "Connected to
  // Skylo". The End2End import appears only once lumex_available is set.
  host::AppMenuState s{true, false, false, true, false, "v1"};
  auto lines = Lines(host::BuildAppMenu(s, r.All()));
  auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
  EXPECT_TRUE(has("Current Project/Data/Update data from Skylo"));
  EXPECT_FALSE(has("Current Project/Data/Import End2End data from Skylo"));
  EXPECT_EQ(Find(host::BuildAppMenu(s, r.All()), {"Current Project"})->submenu->items.back().label,
            "Connected to Skylo");
  s.lumex_available = true;
  // has captures lines by reference, so after this reassignment it checks the rebuilt bar.
  lines = Lines(host::BuildAppMenu(s, r.All()));
  EXPECT_TRUE(has("Current Project/Data/Import End2End data from Skylo"));
  EXPECT_TRUE(has("File/Save [disabled] CmdOrCtrl+S"));  // no unsaved changes
}

TEST(AppMenuTest, ItemsRunTheirActionsAndMissingHandlersDisableItems) {
  Recorder r;
  host::AppMenuState s{true, true, false, false, false, ""};
  host::Menu bar = host::BuildAppMenu(s, r.All());
  // Emit-driven items record their event name, and handler-driven ones record "call:" plus the
  // handler's name, in click order.
  Find(bar, {"Current Project", "Export"})->click();
  Find(bar, {"Formula", "Edit Formulas"})->click();
  Find(bar, {"File", "New", "Import"})->click();
  Find(bar, {"Help", "Get latest version"})->click();
  EXPECT_EQ(r.events, (std::vector<std::string>{"show_file_export", "show_calculated_columns_modal", "call:import",
                                                "get_latest_version"}));
  // The version item has no action; before start-up it reads 1.0.0.
  EXPECT_FALSE(Find(bar, {"Help", "1.0.0"})->click);
  // The version item has no click, yet it is still shown as enabled.
  EXPECT_FALSE(Find(bar, {"Help", "1.0.0"})->disabled);

  // Only emit is set here. Items that need a missing handler come out disabled, while emit-driven
  // items such as Advanced filter stay enabled.
  host::AppMenuActions few;
  few.emit = [](std::string_view) {};
  host::Menu partial = host::BuildAppMenu(s, few);
  EXPECT_TRUE(Find(partial, {"Current Project", "Data", "Update data from file"})->disabled);
  EXPECT_TRUE(Find(partial, {"File", "Save"})->disabled);
  EXPECT_FALSE(Find(partial, {"Current Project", "Advanced filter"})->disabled);

  // With a default state, the help-only bar holds just the Help menu, with the 1.0.0 version
  // label.
  EXPECT_EQ(Lines(host::BuildHelpOnlyMenu({}, few)),
            (std::vector<std::string>{"Help", "Help/1.0.0", "Help/Get latest version", "Help/Skylo access key"}));
}

// Ids are dot-joined positional indices, so "0.0" is the first child of the first item. A
// separator also takes an index, "1". FindItem refuses empty or non-numeric segments, negative or
// out-of-range indices, a trailing dot, and paths that go below an item with no children, such as
// "1.0" and "0.0.0".
TEST(MenuTest, JsonIdsResolveBackToItems) {
  host::Menu sub;
  sub.Text(
      "Import", [] {}, host::CmdOrCtrl("I"));
  host::Menu bar;
  // The Text arguments are label, click, accelerator and disabled. An empty click with disabled
  // true gives the "Off" item.
  bar.Sub("File", std::move(sub)).Separator().Text("Off", {}, std::nullopt, true);
  json j = host::MenuToJson(bar);
  EXPECT_EQ(j, json::parse(R"({"items":[
    {"id":"0","type":"submenu","label":"File","accelerator":null,"disabled":false,"items":[
      {"id":"0.0","type":"text","label":"Import","accelerator":"CmdOrCtrl+I","disabled":false,"items":[]}]},
    {"id":"1","type":"separator","label":"","accelerator":null,"disabled":false,"items":[]},
    {"id":"2","type":"text","label":"Off","accelerator":null,"disabled":true,"items":[]}]})"));
  ASSERT_NE(host::FindItem(bar, "0.0"), nullptr);
  EXPECT_EQ(host::FindItem(bar, "0.0")->label, "Import");
  EXPECT_EQ(host::FindItem(bar, "2")->label, "Off");
  for (const char* bad : {"", "3", "0.1", "0.0.0", "x", "0.", "-1", "1.0"})
    EXPECT_EQ(host::FindItem(bar, bad), nullptr) << bad;
}

}  // namespace

#include "host/app_dialogs.hpp"
#include "support/temp_dir.hpp"

namespace {

// The folder is split off at either slash kind, and a bare file name gives an empty folder. Save
// As prefixes "copy - ". Export names drop only a lowercase ".tulx", once, so "stock.TULX" stays
// whole and "a.tulx.tulx" becomes "a.tulx".
TEST(AppDialogsTest, DefaultsFollowTheProjectPath) {
  struct Case {
    std::string path, folder, save_as_name, export_name;
  };
  const Case cases[] = {
      {"C:\\data\\stock.tulx", "C:\\data", "copy - stock.tulx", "stock"},
      {"/home/u/data/stock.tulx", "/home/u/data", "copy - stock.tulx", "stock"},
      {"stock.tulx", "", "copy - stock.tulx", "stock"},
      {"/p/stock.TULX", "/p", "copy - stock.TULX", "stock.TULX"},
      {"/p/a.tulx.tulx", "/p", "copy - a.tulx.tulx", "a.tulx"},
  };
  for (const auto& tc : cases) {
    host::DialogOptions d = host::SaveAsDialog(tc.path);
    EXPECT_EQ(d.title, "Save as");
    EXPECT_EQ(d.default_directory, tc.folder) << tc.path;
    EXPECT_EQ(d.default_filename, tc.save_as_name) << tc.path;
    EXPECT_EQ(host::ExportExcelDialog("/x", tc.path).default_filename, tc.export_name) << tc.path;
    EXPECT_EQ(host::ExportCsvDialog("/x", tc.path).default_filename, tc.export_name) << tc.path;
  }
  auto open = host::ProjectOpenDialog("/x");
  EXPECT_EQ(open.title, "Select a project file");
  ASSERT_EQ(open.filters.size(), 2u);
  EXPECT_EQ(open.filters[0].display_name, "Project File");
  EXPECT_EQ(open.filters[0].pattern, "*.tulx");
  EXPECT_EQ(open.filters[1].display_name, "All files");
  EXPECT_EQ(open.filters[1].pattern, "*");
  EXPECT_EQ(host::ImportFileDialog("/x").filters[0].pattern, "*.xlsx;*.csv");
  EXPECT_EQ(host::ImportFileDialog("/x").title, "Select a file to import");
  EXPECT_EQ(host::NewProjectSaveDialog("/x", "n.tulx").default_filename, "n.tulx");
  EXPECT_EQ(host::ExportCsvDialog("/x", "/p/s.tulx").filters[0].display_name, "CSV");
}

// A name without an extension gets the first pattern's extension, so "*.xlsx;*.csv" adds ".xlsx".
// A dot in a folder name does not count as an extension, but "report.v2" does. A plain "*" adds
// nothing, and a path ending in a slash has no name to extend.
TEST(AppDialogsTest, SaveAnswersWithoutExtensionGetTheFiltersOne) {
  struct Case {
    std::string path, pattern, expected;
  } cases[] = {
      {"/p/superstore", "*.tulx", "/p/superstore.tulx"},
      {"/p/superstore-export", "*.xlsx", "/p/superstore-export.xlsx"},
      {"/p/a.tulx", "*.tulx", "/p/a.tulx"},
      {"/p/report.v2", "*.csv", "/p/report.v2"},
      {"/my.folder/plain", "*.csv", "/my.folder/plain.csv"},
      {"C:\\data\\plain", "*.csv", "C:\\data\\plain.csv"},
      {"/p/any", "*", "/p/any"},
      {"/p/any", "*.xlsx;*.csv", "/p/any.xlsx"},
      {"/p/", "*.tulx", "/p/"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(host::WithFilterExtension(c.path, {"F", c.pattern}), c.expected) << c.path << " " << c.pattern;
}

// The saved folder is used if it exists, otherwise HOME. With HOME unset the call fails. HOME is
// saved first and restored at the end when it was set before.
TEST(AppDialogsTest, StartFolderIsTheSavedOneWhenItExistsElseHome) {
  testsupport::TempDir dir;
  const char* home = std::getenv("HOME");
  std::string saved_home = home ? home : "";
  EXPECT_EQ(*host::DialogStartFolder(dir.path().string()), dir.path().string());
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(*host::DialogStartFolder((dir / "gone").string()), "/home/someone");
  EXPECT_EQ(*host::DialogStartFolder(""), "/home/someone");
  unsetenv("HOME");
  EXPECT_FALSE(host::DialogStartFolder(""));
  if (home) setenv("HOME", saved_home.c_str(), 1);
}

}  // namespace
