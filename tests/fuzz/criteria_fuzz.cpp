// Filter criteria to SQL: whatever the criterion holds, the condition is one valid SQL
// expression over the named column, never a way out of its quotes.

#include "dbtools/pool.hpp"
#include "fuzz_support.hpp"
#include "legacy/criteria.hpp"
#include "legacy/sanitize.hpp"

namespace {

constexpr std::string_view kTypes[] = {"ID", "Text", "Number", "Date", "NewABC", "OldABC"};
constexpr std::string_view kCompares[] = {"Equal",       "NotEqual",       "Contains",   "DoesNotContain",
                                          "EndsWith",    "DoesNotEndWith", "StartsWith", "DoesNotStartWith",
                                          "EqualOrLess", "EqualOrMore",    "Greater",    "Less",
                                          "Between"};
constexpr std::string_view kOperators[] = {"AND", "or", "Or", "XOR", "AND 1=1 --"};

dbtools::Conn& Connection() {
  static dbtools::Pool pool = *dbtools::Pool::Create((fuzz::WorkDir() / "criteria.db").string());
  static dbtools::Conn conn = *pool.Acquire(util::Context::Background());
  return conn;
}

}  // namespace

// Input: three selector bytes (column type, comparison, logic operator), then lines:
// the column name, then the target values.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const auto lines = fuzz::Split(fuzz::Bytes(data + 3, size - 3), '\n');
  legacy::XmlCriterion c;
  c.Column.ColumnType = kTypes[data[0] % std::size(kTypes)];
  c.CompareType = kCompares[data[1] % std::size(kCompares)];
  c.LogicOperator = kOperators[data[2] % std::size(kOperators)];
  c.Column.Name = lines[0];
  for (std::size_t i = 1; i < lines.size(); ++i) c.Target.emplace_back(lines[i]);

  auto condition = legacy::GetQueryConditions({c, c});
  if (!condition) return 0;

  const auto ctx = util::Context::Background();
  dbtools::Conn& conn = Connection();
  const std::string column = legacy::EscapeAndSanitizeColumns({c.Column.Name})[0];
  if (util::Error err = conn.RunScript(ctx, "DROP TABLE IF EXISTS t; CREATE TABLE t(" + column + " TEXT)")) {
    fuzz::Fail("sanitised column refused", column + " :: " + err.Message());
  }
  auto stmt = conn.Prepare("SELECT count(*) FROM t WHERE " + *condition);
  if (!stmt) fuzz::Fail("condition is not one valid SQL expression", *condition + " :: " + stmt.error().Message());
  auto rows = stmt->Query(ctx);
  if (!rows) fuzz::Fail("condition does not run", *condition + " :: " + rows.error().Message());
  while (rows->Next()) {
  }
  return 0;
}
