#pragma once

// Calculated columns evaluated without writing: for every item under a cancellable
// context (the simulation), or for one item with given inputs (what-if series).

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "calculation/formula.hpp"
#include "legacy/model.hpp"
#include "processing/eval.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace legacy {
struct ProjectFile;
}

namespace processing {

// The evaluation context's entry naming the table to read instead of StateTable (a
// std::string value; used when not empty):
//   util::WithValue(ctx, processing::SimStateTableKey, std::string("sim_slice"))
inline constexpr char SimStateTableKey[] = "processing.SimStateTableKey";

// The table an in-memory evaluation reads: the context's SimStateTableKey, else StateTable.
std::string SimTable(const util::Context& ctx);

// The rows an in-memory evaluation runs over, read once in row id order: each row's
// item key (its ID values joined with "_") and the slot its values are kept in. Rows
// sharing a key share one slot, the last of them, as values by item key would.
class SimItems {
 public:
  // Every row of the table the context names (see SimStateTableKey), else StateTable.
  static util::Result<std::shared_ptr<const SimItems>> Read(const util::Context& ctx, legacy::ProjectFile& project);

  const std::vector<std::string>& IdColumns() const { return ids_; }
  std::size_t size() const { return rowids_.size(); }
  // The row of a row id.
  std::optional<std::size_t> RowOf(std::int64_t rowid) const;
  std::size_t Slot(std::size_t row) const { return slots_.empty() ? row : slots_[row]; }
  // Whether every row has a key of its own.
  bool UniqueKeys() const { return slots_.empty(); }
  // The slot of an item key.
  std::optional<std::size_t> FindKey(std::string_view key) const;
  // The refusal of a row whose ID value is not a text; empty for the others.
  util::Error KeyError(std::size_t row) const;
  // The item key of a row.
  std::string_view Key(std::size_t row) const;
  std::size_t Bytes() const;

 private:
  void Index();

  std::vector<std::string> ids_;
  std::vector<std::int64_t> rowids_;
  bool dense_ = true;  // row ids run on without gaps
  std::string keys_;
  std::vector<std::uint64_t> key_ends_;     // end of each row's key in keys_
  std::vector<std::uint32_t> table_index_;  // open addressing: slot + 1, or 0
  std::vector<std::uint32_t> slots_;        // empty while keys are unique
  std::map<std::size_t, util::Error> key_errors_;
};

// One column's values by slot of its rows; a slot without a value is absent.
struct RowValues {
  std::shared_ptr<const SimItems> rows;
  std::vector<double> values;
  std::vector<std::uint8_t> present;

  explicit RowValues(std::shared_ptr<const SimItems> of);
  void Set(std::size_t slot, double value) {
    values[slot] = value;
    present[slot] = 1;
  }
  // The value of a row.
  std::optional<double> AtRow(std::size_t row) const;
  // The value of an item key.
  std::optional<double> ForKey(std::string_view key) const;
  // Every value by item key.
  ItemValues ByKey() const;
  std::size_t Bytes() const;
};

// Values by item key placed in the slots of the rows.
RowValues RowValuesFromKeys(std::shared_ptr<const SimItems> rows, const ItemValues& values);

// The columns of one in-memory evaluation, all over the same rows.
struct RowResults {
  std::shared_ptr<const SimItems> rows;
  std::map<std::string, std::shared_ptr<const RowValues>> columns;

  const RowValues* Find(const std::string& name) const;
  bool empty() const { return columns.empty(); }
  std::size_t Bytes() const;
};

// Values computed earlier in the same evaluation, by column name, standing in for the
// table's values of that column.
using RowReplacements = std::map<std::string, std::shared_ptr<const RowValues>>;

// Every row's value of a calculated column (per-key formulas and the default formula)
// over the context's table, whose rows are those read into rows. Checks the context every few thousand rows and stops
// with its error once it is cancelled.
util::Result<RowValues> CalculateFormulaRows(const util::Context& ctx, legacy::ProjectFile& project,
                                             const std::shared_ptr<const SimItems>& rows,
                                             const RowReplacements& replacements, const legacy::XmlNode& node);

// Custom values: column name -> number.
using CustomValues = std::map<std::string, double>;

// The value of a calculated column for one item: the columns it depends on are computed
// first for that item unless custom values give them. Without a project: 0.
util::Result<double> CalculateFormulaNodeWithDependenciesSingleItem(const std::string& itemId,
                                                                    legacy::ProjectFile* project,
                                                                    const CustomValues& customValues,
                                                                    const legacy::XmlNode& node);
util::Result<double> CalculateFormulaNodeWithDependenciesSingleItemFromModel(
    const std::string& itemId, legacy::ProjectFile* project, const CustomValues& customValues,
    const legacy::XmlModel& model, const std::vector<legacy::XmlNode>& dependencies, const legacy::XmlNode& node);

// One calculated column for one item with the values given so far.
util::Result<double> CalculateFormulaNodeSingleItem(const std::string& itemId, const CustomValues& values,
                                                    legacy::ProjectFile& project, const legacy::XmlNode& node);
util::Result<double> CalculateSimpleFormulaSingleItem(const std::string& itemId, const std::string& name,
                                                      const std::vector<std::string>& required,
                                                      legacy::ProjectFile& project, const CustomValues& values,
                                                      const legacy::XmlFormula& formula,
                                                      const std::vector<std::string>& ids);

// The formula prepared for the project, from the process-wide cache (prepared on a miss).
calculation::PreparedFormula getPreparedFormula(legacy::ProjectFile& project, const legacy::XmlFormula& formula);
// Entries in that cache.
std::size_t preparedFormulaCacheSize();

}  // namespace processing
