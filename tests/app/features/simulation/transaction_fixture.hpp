#pragma once

// A project with items, their policy columns and end-to-end drill-down tables built
// with SQLite, a fixed clock in UTC and end-to-end transaction settings.

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "app/cache/cache.hpp"
#include "app/features/simulation/transactions.hpp"
#include "app/support/model_fixture.hpp"

namespace apptest {

// A UTC time from "2024-06-15T12:00:00Z"-style text.
inline app::ZonedTime At(const std::string& text) {
  auto t = app::parseLumexDate(text);
  EXPECT_TRUE(t) << text;
  return t ? *t : app::ZonedTime{};
}

// A policy row of the state table.
struct PolicyRow {
  std::string id;
  dbtools::Value stock, rop, roq, lt;
};

// Settings over drill-down tables (Item, Qty, PDate / SDate) and the policy columns
// Stock, ROP, ROQ and LT of the state table.
inline settings::E2ETransactionSettings DrilldownSettings() {
  settings::E2ETransactionSettings s;
  s.ReferenceIDColumn = "Item";
  s.ProcurementUnitsColumn = "Qty";
  s.ProcurementDateColumn = "PDate";
  s.SaleUnitsColumn = "Qty";
  s.SaleDateColumn = "SDate";
  s.MasterDataUnitsColumn = "Stock";
  s.MasterDataReorderColumn = "ROP";
  s.MasterDataROQColumn = "ROQ";
  s.MasterDataLeadTimeColumn = "LT";
  return s;
}

class TransactionTest : public ModelProjectTest {
 protected:
  void SetUp() override {
    ModelProjectTest::SetUp();
    setenv("TZ", "UTC", 1);
    tzset();
    SetNow("2024-06-15T12:00:00Z");
    cache::ClearAllCache();
  }
  void TearDown() override {
    app::SetTransactionClock({});
    cache::ClearAllCache();
    ModelProjectTest::TearDown();
  }

  void SetNow(const std::string& text) {
    const app::ZonedTime now = At(text);
    app::SetTransactionClock([now] { return now; });
  }

  // Opens a project with the policy columns, the given rows and the connected setup of
  // the given buckets (procurement, sale, main).
  void OpenWith(const std::vector<PolicyRow>& rows, std::vector<legacy::XmlNode> nodes = {},
                const std::string& setup = R"({"columns":[{"bucket":"p1"},{"bucket":"s1"},{"bucket":"m1"}]})") {
    ProjectSpec spec;
    spec.columns = {{"ItemID", "ID"}, {"Stock", "Number"}, {"ROP", "Number"}, {"ROQ", "Number"},
                    {"LT", "Number"}, {"Sales", "Number"}, {"Name", "Text"}};
    spec.rows = 0;
    nodes.insert(nodes.begin(), RootNode());
    spec.model = ModelOf(std::move(nodes));
    spec.settings = {{"ConnectedLumexSetup", setup}};
    OpenProject(spec);
    Populate(rows);
  }

  // Loads the project file OpenWith wrote again and fills it the same way.
  void Reopen(const std::vector<PolicyRow>& rows) {
    Load(dir_ / "p.tulx");
    Populate(rows);
  }

  // The rows, the drill-down tables and the settings of an opened project.
  void Populate(const std::vector<PolicyRow>& rows) {
    for (const auto& r : rows) {
      Exec("INSERT INTO StateTable (ItemID, Stock, ROP, ROQ, LT, Sales, Name) VALUES (?, ?, ?, ?, ?, 5, 'n')",
           {r.id, r.stock, r.rop, r.roq, r.lt});
    }
    Exec("CREATE TABLE lumex_p1_drilldown (Item TEXT, Qty REAL, PDate TEXT, Supplier TEXT)");
    Exec("CREATE TABLE lumex_s1_drilldown (Item TEXT, Qty REAL, SDate TEXT, Channel TEXT)");
    settings_ = DrilldownSettings();
    Save();
  }

  void Save() {
    util::Error err = app::UpdateE2ETransactionSettings(*app_, settings_);
    ASSERT_FALSE(err) << err.Message();
    cache::ClearAllCache();
  }

  void Exec(const std::string& sql, std::vector<dbtools::Value> args = {}) {
    auto r = app_->Current().Project->Db.Exec(util::Context::Background(), sql, args);
    ASSERT_TRUE(r) << sql << ": " << r.error().Message();
  }
  void Procurement(const std::string& item, double qty, const std::string& date, const std::string& supplier = "s") {
    Exec("INSERT INTO lumex_p1_drilldown VALUES (?, ?, ?, ?)", {item, qty, date, supplier});
  }
  void Sale(const std::string& item, double qty, const std::string& date, const std::string& channel = "web") {
    Exec("INSERT INTO lumex_s1_drilldown VALUES (?, ?, ?, ?)", {item, qty, date, channel});
  }

  settings::E2ETransactionSettings settings_;
};

// (day, value, purchase, amount) of a stock line, for comparisons.
struct Level {
  std::string day;
  double value;
  bool purchase = false;
  double amount = 0;
  friend bool operator==(const Level&, const Level&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Level& l) {
    return os << "{" << l.day << ", " << l.value << (l.purchase ? ", purchase " : ", ") << l.amount << "}";
  }
};

inline std::vector<Level> Levels(const app::StockLine& line) {
  std::vector<Level> out;
  for (const auto& p : line) out.push_back({app::DayKey(p.Date), p.Value, p.IsPurchase, p.PurchaseAmount});
  return out;
}

}  // namespace apptest
