#pragma once

// The model feature: the model document and its nodes, calculated columns,
// categorizations and combined categorizations, dependencies, node tables, the
// whole-model recalculation and the values per category.

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/app.hpp"
#include "app/core/columns.hpp"
#include "app/features/project/project.hpp"
#include "app/settings/records.hpp"
#include "host/dispatcher.hpp"
#include "legacy/model.hpp"
#include "processing/eval.hpp"
#include "processing/in_memory.hpp"

// Names the model gives to the result tables of its nodes.

namespace app {

// The values of one categorization for one column and aggregation.
struct CategorizationData {
  std::map<std::string, double> CategoryValueMap;  // category_value_map
  double TotalValue = 0;                           // total_value
  std::int64_t TotalCount = 0;                     // total_count
  std::int64_t FilteredCount = 0;                  // filtered_count

  friend bool operator==(const CategorizationData&, const CategorizationData&) = default;
};

// One request for the values of a categorization.
struct categorizationDataParams {
  std::string Table;
  std::string CategorizationName;
  std::string AggregationColumn;
  std::string Aggregation;
  std::vector<legacy::XmlCriterion> Slicer;
  bool HasLimitSlicer = false;
  bool WithLoad = false;

  friend bool operator==(const categorizationDataParams&, const categorizationDataParams&) = default;
};

void to_json(nlohmann::ordered_json& j, const CategorizationData& v);
void to_json(nlohmann::ordered_json& j, const categorizationDataParams& v);

}  // namespace app

namespace app {

// "categorization_", "calculated_" or "matrixformula_" followed by the sanitised element name.
std::string CategorizationTableName(std::string_view name);
std::string CalculatedColumnTableName(std::string_view name);
std::string MatrixFormulaTableName(std::string_view name);

// Appends a node of that type and table at the end, its index its position.
legacy::XmlNode& AppendNode(std::vector<legacy::XmlNode>& nodes, std::string_view type, std::string table);

}  // namespace app

// Following a column rename through the model's node list.

namespace app {

// The nodes with a column renamed: element and table names, dimension and custom
// category columns, exact "[old]" references in formula texts, formula values,
// per-value columns, matrix formula main, replaced and (single data set) foreign
// columns, the root's criteria. Names compare ignoring case; reports stay as they are.
// A column renamed in one formula: exact "[old]" references in its text, and bindings
// naming the column in any letter case.
void RenameInFormula(legacy::XmlFormula& formula, const std::string& old_name, const std::string& new_name);

std::vector<legacy::XmlNode> renameColumnInNodes(std::vector<legacy::XmlNode> nodes, const std::string& old_name,
                                                 const std::string& new_name);

}  // namespace app

// Names given to copies of calculated columns.

namespace app {

// "<name> - Copy", or "<name> - Copy(k)" with the smallest k that leaves the name free
// (see FreeNameAmong).
std::string getCalculatedColumnCopyName(const std::string& name, const std::vector<legacy::XmlNode>& nodes,
                                        const std::vector<data::ColumnWithType>& columns = {});

std::vector<std::string> ColumnNames(const std::vector<data::ColumnWithType>& columns);

// The one rule for names of calculated columns, categorizations and matrix formulas: a
// name is free when no column and no model element of any kind has it, ignoring case,
// after sanitising; own (when not empty) is the element's current name, which a rename
// may keep in another letter case.

// The element name of a calculated column, categorization or matrix formula; "" otherwise.
std::string ElementName(const legacy::XmlNode& node);
bool NameTaken(const std::string& name, const std::vector<legacy::XmlNode>& nodes,
               const std::vector<std::string>& columns, const std::string& own);
// The column names of every table of the stored table definitions.
util::Result<std::vector<std::string>> DefinedColumnNames(App& app);
// legacy::CheckElementName, then "a column named %q already exists" when the name is not free
// among the nodes and the defined columns.
util::Error CheckNewElementName(App& app, const std::vector<legacy::XmlNode>& nodes, const std::string& name,
                                const std::string& own = "");
// base, or "<base>(k)" with the smallest k that makes it free.
std::string FreeNameAmong(const std::string& base, const std::vector<legacy::XmlNode>& nodes,
                          const std::vector<std::string>& columns);
util::Result<std::string> FreeName(App& app, const std::vector<legacy::XmlNode>& nodes, const std::string& base);
// CheckNewElementName for renaming old_name to new_name in the stored model.
util::Error CheckRenameTarget(App& app, const std::string& old_name, const std::string& new_name);

}  // namespace app

// Names around categorizations: free names for new ones and the category names an
// item can fall into.

namespace app {

// The base name, or "<base>(k)" with the smallest k that makes it free.
std::string makeCategorizationNameUnique(const std::string& base, const legacy::XmlModel& model,
                                         const std::vector<data::ColumnWithType>& columns = {});

// The category names of the dimensions (one or two), then the custom categories, then
// "" when asked for.
std::vector<std::string> getCategorizationCategories(const legacy::XmlElementTypeCategorization& categorization,
                                                     bool include_empty);

}  // namespace app

// Combined categorizations: a group of pre-categorizations, each a copy of one base
// categorization with its own exclusion categories in front, and a master whose
// categories take, for every item, the best category any pre-categorization gave it.

namespace app {

// One pre-categorization of the group as the wizard sends it.
struct PreCategorizationSetup {
  std::string Name;                                          // name
  std::vector<legacy::XmlCustomCategory> ExcludeCategories;  // exclude_categories
  std::string OriginalName;                                  // original_name: empty when new

  friend bool operator==(const PreCategorizationSetup&, const PreCategorizationSetup&) = default;
};

// The wizard's request.
struct CreateCombinedCategorizationData {
  legacy::XmlElementTypeCategorization BaseCategorization;      // base_categorization: Name is the master's
  std::map<std::string, legacy::XmlColor> ColorMap;             // color_map: ABC category -> colour
  std::vector<PreCategorizationSetup> PreCategorizationSetups;  // pre_categorization_setups

  friend bool operator==(const CreateCombinedCategorizationData&, const CreateCombinedCategorizationData&) = default;
};

void to_json(nlohmann::ordered_json& j, const PreCategorizationSetup& v);
void from_json(const nlohmann::ordered_json& j, PreCategorizationSetup& v);
void to_json(nlohmann::ordered_json& j, const CreateCombinedCategorizationData& v);
void from_json(const nlohmann::ordered_json& j, CreateCombinedCategorizationData& v);

// The first grid cell no custom category occupies: rows from the number of dimensions
// plus one up to 99, columns 0 to 2; (0, 100) when every cell is taken.
legacy::XmlPosition getFirstAvailablePos(const legacy::XmlElementTypeCategorization& categorization);

// Names of the first two dimensions combined ("AX", "AY", ...), or of the one dimension.
std::vector<std::string> getCombinedNamingSchemesArr(const std::vector<legacy::XmlCategorizationDimension>& dimensions);
// The ABC category names of a categorization (none without dimensions).
std::vector<std::string> getAbcCategoryNames(const legacy::XmlElementTypeCategorization& categorization);
// The grid cell of ABC name number i.
legacy::XmlPosition AbcGridCell(const legacy::XmlElementTypeCategorization& categorization, std::size_t i);

// The ABC names as custom categories with their colours and grid cells, no criteria.
std::vector<legacy::XmlCustomCategory> getCustomCategoriesFromDimensions(
    const legacy::XmlElementTypeCategorization& base, const std::map<std::string, legacy::XmlColor>& colors);
std::vector<legacy::XmlElementTypeCategorization> buildPreCategorizations(const CreateCombinedCategorizationData& data);
legacy::XmlElementTypeCategorization buildMasterCategorization(
    const CreateCombinedCategorizationData& data, const std::vector<legacy::XmlElementTypeCategorization>& pre);
std::vector<settings::CategorizationABCColorSetting> buildAbcColorSettings(
    const CreateCombinedCategorizationData& data);

}  // namespace app

// What is built on a column: the custom categories, calculated columns and matrix
// formulas that use it directly or through other nodes.

namespace app {

struct ColumnDependencies {
  // What goes with the column.
  // Categorization name -> its custom categories that use the column.
  std::map<std::string, std::vector<legacy::XmlCustomCategory>> CustomCategories;
  std::vector<legacy::XmlElementTypeCalculatedColumn> CalculatedColumns;
  std::vector<legacy::XmlElementTypeMatrixFormula> MatrixFormulas;
  // What stays but stops working until the user changes it: the categorizations whose
  // dimensions use the column or a column that goes with it, and the KPI tiles and the
  // cross table that read one of those columns.
  std::vector<std::string> DimensionCategorizations;
  std::vector<settings::KpiViewSettings> KpiTiles;
  bool CrossTable = false;

  friend bool operator==(const ColumnDependencies&, const ColumnDependencies&) = default;
};

// custom_categories, calculated_columns, matrix_formulas, dimension_categorizations,
// kpi_tiles, cross_table; empty members as {} and [].
void to_json(nlohmann::ordered_json& j, const ColumnDependencies& v);

// An estimate for the data cache.
std::size_t CacheBytes(const ColumnDependencies& v);

}  // namespace app

// Values per category of a categorization (the records are in kpi.hpp, shared with the
// KPI tiles) and the value cut-offs of percentage dimensions.

namespace app {

std::size_t CacheBytes(const CategorizationData& v);

// The cut-off of one limit between value a (where the running sum reached the target)
// and the next value b; running includes a. Non-finite results are 0.
double getInterpolatedCutoff(double a, double b, double target, double running);

// The column value at which each percentage limit ends, given the column's values
// largest first: a limit whose cumulative sum reaches 100 ends at the smallest value;
// a target that the running sum never reaches gives 0. No values give no cut-offs.
std::vector<double> PercentageCutoffs(const std::vector<double>& values_desc, const std::vector<double>& limits);

}  // namespace app

namespace app {

// Hooks of the model editor's documents.
util::Error renameColumnInActiveCategorizationSetting(App& app, const std::string& old_name,
                                                      const std::string& new_name);

util::Error renameColumnInCategorizationSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInOverviewSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error removeColumnFromActiveCategorizationSetting(App& app, const std::string& name);

util::Error removeColumnFromCategorizationSettings(App& app, const std::string& name);

// Categorization name -> the columns its dimensions used when a data update dropped or
// retyped them (the dimensions went with them). Stored as a JSON object under
// MissingDimensionColumns until the categorization has dimensions again, renamed with it
// and removed with it.
using MissingDimensionColumns = std::map<std::string, std::vector<std::string>>;
// A text that is no such object gives no entry.
MissingDimensionColumns ParseMissingDimensionColumns(std::string_view text);
util::Result<MissingDimensionColumns> GetMissingDimensionColumns(App& app);
// Adds to the stored entries.
util::Error noteMissingDimensionColumns(App& app, const MissingDimensionColumns& lost);
util::Error renameColumnInMissingDimensionColumns(App& app, const std::string& old_name, const std::string& new_name);
util::Error removeColumnFromMissingDimensionColumns(App& app, const std::string& name);
// Moves the noted columns that the state table has now (kept with another type, or back
// in a later update) out of notes into the result; what stays in notes is gone.
util::Result<MissingDimensionColumns> TakePresentDimensionColumns(App& app, MissingDimensionColumns& notes);

util::Error removeColumnFromOverviewSettings(App& app, const std::string& name);

// Shows a column the user just made in the grid; a failure is only logged.
void ShowMadeColumn(App& app, const std::string& name, std::string_view op);

util::Result<std::vector<legacy::XmlElementTypeCalculatedColumn>> GetCalculatedColumns(App& app);

util::Result<std::vector<legacy::XmlElementTypeCategorization>> GetCategorizations(App& app);

util::Result<bool> TestFormula(App& app, const std::string& formula);

util::Result<legacy::XmlElementTypeCalculatedColumn> CreateCalculatedColumn(
    App& app, const legacy::XmlElementTypeCalculatedColumn& column);

util::Error UpdateCalculatedColumn(App& app, const legacy::XmlElementTypeCalculatedColumn& column);

util::Error RenameCalculatedColumn(App& app, const legacy::XmlElementTypeCalculatedColumn& column,
                                   const std::string& new_name);

util::Result<legacy::XmlElementTypeCalculatedColumn> DuplicateCalculatedColumn(
    App& app, const legacy::XmlElementTypeCalculatedColumn& column);

util::Error DeleteCalculatedColumn(App& app, const legacy::XmlElementTypeCalculatedColumn& column);

util::Error RecalculateColumn(App& app, const legacy::XmlElementTypeCalculatedColumn& column, bool show_progress);

util::Result<legacy::XmlElementTypeCategorization> GetCategorizationByName(App& app, const std::string& name);

util::Result<legacy::XmlElementTypeCategorization> CreateCategorization(App& app);

util::Error CreateMultipleCategorizations(App& app, const std::vector<legacy::XmlElementTypeCategorization>& records);

util::Result<legacy::XmlElementTypeCategorization> UpdateCategorization(
    App& app, const legacy::XmlElementTypeCategorization& record);

util::Result<legacy::XmlElementTypeCategorization> RenameCategorization(
    App& app, const legacy::XmlElementTypeCategorization& record, const std::string& new_name);

util::Result<legacy::XmlElementTypeCategorization> DuplicateCategorization(
    App& app, const legacy::XmlElementTypeCategorization& record);

util::Error DeleteCategorization(App& app, const legacy::XmlElementTypeCategorization& record);

util::Error DeleteCategorizations(App& app, const std::vector<legacy::XmlElementTypeCategorization>& records);

util::Error RecalculateCategorization(App& app, const legacy::XmlElementTypeCategorization& record);

util::Error RecalculateCategorizations(App& app, const std::vector<legacy::XmlElementTypeCategorization>& records);

util::Error ReplaceCategorizationInModel(App& app, const legacy::XmlElementTypeCategorization& old_record,
                                         const legacy::XmlElementTypeCategorization& new_record);

util::Result<std::string> GetActiveCategorizationSetting(App& app);

util::Result<std::vector<settings::CategorizationSettings>> GetCategorizationSettings(App& app);

util::Result<settings::OverviewSettings> GetOverviewSettings(App& app);

// column_removal.cpp) ----
util::Result<legacy::XmlModel> GetModel(App& app);

util::Result<std::vector<legacy::XmlNode>> GetModelNodes(App& app);

util::Error UpdateModel(App& app, const legacy::XmlModel& model, bool clear_cache);

util::Error UpdateModelNodes(App& app, std::vector<legacy::XmlNode> nodes, bool clear_cache);

util::Error UpdateDataSourceTable(App& app);

util::Result<legacy::XmlNode> getRootNode(App& app);

util::Result<std::int64_t> GetNodeIndex(App& app, const std::string& name);

// "node not found (name)" unless the model holds a node of the type (legacy::kNodeType...)
// with exactly that name: an edit of a node another page removed says so, before it
// touches any table.
util::Error RequireNode(App& app, std::string_view type, const std::string& name);
// The same over nodes already read.
util::Error RequireNodeIn(const std::vector<legacy::XmlNode>& nodes, std::string_view type, const std::string& name);

util::Result<std::map<std::string, std::int64_t>> GetNodeNameToIndexMap(App& app);

util::Error MoveNode(App& app, std::int64_t from, std::int64_t to);

util::Error renameColumnInModel(App& app, const std::string& old_name, const std::string& new_name);

// Drops the nodes named after the column or built on it (deleting their node tables)
// and prunes categorizations and the root; indexes follow the positions.
util::Result<std::vector<legacy::XmlNode>> removeColumn(App& app, const std::string& name,
                                                        std::vector<legacy::XmlNode> nodes);

util::Error removeColumnFromModel(App& app, const std::string& name);

util::Error removeColumns(App& app, const std::vector<std::string>& names);

util::Result<ColumnDependencies> GetNodeDependencies(App& app, const std::string& column);

// GetNodeDependencies without the views: what the model alone says, without reading a
// view's settings.
util::Result<ColumnDependencies> GetModelDependencies(App& app, const std::string& column);

// On failure *partial, when given, receives the records computed before the failing column.
util::Result<std::map<std::string, ColumnDependencies>> GetNodeDependenciesMultiple(
    App& app, const std::vector<std::string>& columns, std::map<std::string, ColumnDependencies>* partial = nullptr);

util::Result<std::vector<legacy::XmlNode>> GetNodeDependenciesNodes(App& app, const legacy::XmlNode& node);

util::Error ValidateNodeDependencies(App& app);

std::vector<std::string> GetMissingColumns(App& app, const std::vector<std::string>& columns,
                                           const std::vector<std::string>& header);

util::Result<CategorizationData> GetCategorizationData(App& app, const std::string& categorization,
                                                       const std::string& aggregation_column,
                                                       const std::string& aggregation,
                                                       const std::vector<legacy::XmlCriterion>& criteria,
                                                       bool with_load);

util::Result<CategorizationData> GetCategorizationDataWithLimitSlicer(App& app, const std::string& categorization,
                                                                      const std::string& aggregation_column,
                                                                      const std::string& aggregation,
                                                                      const std::vector<legacy::XmlCriterion>& criteria,
                                                                      const LimitSlicer& limit_slicer, bool with_load);

util::Result<CategorizationData> getCategorizationDataInternal(App& app, const categorizationDataParams& params);

// Per dimension, one cut-off per limit: stored limits for "ActualValues", else the
// column values at which the cumulative percentages end (empty when unreadable).
util::Result<std::vector<std::vector<double>>> GetDimensionLimits(
    App& app, const std::vector<legacy::XmlCategorizationDimension>& dimensions);

util::Result<legacy::XmlElementTypeCategorization> CreateCombinedCategorization(
    App& app, const CreateCombinedCategorizationData& data);

util::Result<legacy::XmlElementTypeCategorization> UpdateCombinedCategorization(
    App& app, const CreateCombinedCategorizationData& data, const std::string& old_name);

util::Result<std::vector<std::string>> GetPreCategorizationNames(App& app, const std::string& master);

util::Error createCategorizationTable(App& app, const std::string& name);

util::Error createCalculatedColumnTable(App& app, const std::string& name);

util::Error createMatrixFormulaTable(App& app, const std::string& name);

// Both names must be node table names ("categorization_", "calculated_" or
// "matrixformula_" and a sanitised element name).
util::Error renameTable(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInTable(App& app, const std::string& table, const std::string& old_column,
                                const std::string& new_column);

util::Error deleteTable(App& app, const std::string& table);

util::Error RecalculateAllData(App& app);

util::Error executeAllNodes(App& app);

// Evaluates every node of the project's model into its tables, also when the project is
// not the open one (a new project): every step, matrix formulas included, runs on it.
util::Error executeAllNodesOf(App& app, legacy::ProjectFile& project, const util::Context& ctx);

// Evaluates the changed nodes and every node built on them, in dependency order. A
// failing matrix formula is logged and passed over; the first such failure goes to
// matrix_failure when given.
util::Error executeNodesAndDependentNodesFromModel(App& app, const std::vector<legacy::XmlNode>& nodes,
                                                   const std::vector<legacy::XmlNode>& changed, bool show_progress,
                                                   util::Error* matrix_failure = nullptr);

// ---- matrix formulas ----

// The context entry under which the simulation's evaluation carries the fingerprint of
// its slicers (a std::string); part of the keys of the in-memory results.
inline constexpr char kSimSlicerHashCtxKey[] = "app.simSlicerHashCtxKey";

util::Result<std::vector<legacy::XmlElementTypeMatrixFormula>> GetMatrixFormulas(App& app);
// The first matrix formula node of exactly that name; nullopt when there is none.
util::Result<std::optional<legacy::XmlNode>> GetMatrixFormulaNode(App& app, const std::string& name);
util::Result<std::optional<legacy::XmlElementTypeMatrixFormula>> GetMatrixFormula(App& app, const std::string& name);
util::Error CreateMatrixFormula(App& app, const legacy::XmlElementTypeMatrixFormula& element);
util::Error UpdateMatrixFormula(App& app, const legacy::XmlElementTypeMatrixFormula& element);
util::Result<legacy::XmlElementTypeMatrixFormula> DuplicateMatrixFormula(App& app, const std::string& name);
util::Error RenameMatrixFormula(App& app, const std::string& old_name, const std::string& new_name);
util::Error DeleteMatrixFormula(App& app, const std::string& name);
// Evaluates the formula and everything built on it into the project's tables.
util::Error ProcessMatrixFormula(App& app, const std::string& name);

// Every item's value (by the ID column's text) under ctx, reading StateTable or the
// simulation table named under processing::SimStateTableKey.
util::Result<processing::ItemValues> computeMatrixFormulaCtx(App& app, const util::Context& ctx,
                                                             const legacy::XmlNode& node);
// Evaluates one matrix formula node into the state table.
util::Error processMatrixFormulaNode(App& app, const legacy::XmlNode& node);
// computeMatrixFormulaCtx through the data cache, keyed by the slicer fingerprint and the
// node (the values computed so far take no part in it).
util::Result<processing::ItemValues> calculateMatrixFormulaCtx(App& app, const util::Context& ctx,
                                                               const legacy::XmlNode& node);
std::string calculateMatrixFormulaCtxKey(const util::Context& ctx, const legacy::XmlNode& node);

// The connected end-to-end setup; empty when there is none or it cannot be read.
LumexSetupData getConnectedLumexSetup(App& app);
// The setup's column whose bucket is the project's connected bucket, else its first; null without columns.
const LumexColumnData* findMainBucketInSetup(App& app, const LumexSetupData& setup);
// The columns of an end-to-end table with their types, in table order.
util::Result<std::vector<data::ColumnWithType>> getLumexTableColumnInfo(App& app, const std::string& table);

util::Result<std::vector<data::ColumnWithType>> GetLumexBucketColumns(App& app, const std::string& bucket);
util::Result<std::int64_t> GetLumexColumnDistinctValueCount(App& app, const std::string& bucket,
                                                            const std::string& column);
util::Result<std::vector<std::string>> GetLumexBucketDistinctColumnValues(App& app, const std::string& bucket,
                                                                          const std::string& column);

// ---- in-memory evaluation and single items ----

// The rows of the table an in-memory evaluation under ctx reads, through the data cache
// keyed by the slicer fingerprint (by the table without one).
util::Result<std::shared_ptr<const processing::SimItems>> simItems(App& app, const util::Context& ctx);
// The changed nodes and everything built on them evaluated without writing: calculated
// columns and matrix formulas by name, values by row; cached for an hour per slicer
// fingerprint, model and changes. The result is shared with the cache, never copied.
util::Result<std::shared_ptr<const processing::RowResults>> calculateNodesAndDependentNodesFromModelForSimulation(
    App& app, const util::Context& ctx, const legacy::XmlModel& model, const std::vector<legacy::XmlNode>& changed);
// The values computed so far in one in-memory evaluation, by column, each with the cache
// key it was computed under. A later step is keyed by the keys of its inputs, which name
// everything their values were computed from, never by the values themselves.
struct ValuesSoFar {
  processing::RowReplacements values;
  std::map<std::string, std::string> keys;
};
// One calculated column for every row without writing, through the data cache, keyed by
// the slicer fingerprint, the node and the keys of the values computed so far.
util::Result<std::shared_ptr<const processing::RowValues>> calculateFormulaCtx(
    App& app, const util::Context& ctx, const std::shared_ptr<const processing::SimItems>& rows,
    const legacy::XmlNode& node, const ValuesSoFar& so_far);
std::string calculateFormulaCtxKey(const util::Context& ctx, const legacy::XmlNode& node, const ValuesSoFar& so_far);
// One item's value of a calculated column with the given numbers in place of the
// stored values of the columns they name; 0 when the column or item is unknown.
util::Result<double> CalculateFormulaWithCustomValues(App& app, const std::string& item, const std::string& column,
                                                      const std::map<std::string, double>& values);

// Binds the feature's page operations; app must outlive the dispatcher.
util::Error BindModelOperations(host::Dispatcher& dispatcher, App& app);

}  // namespace app
