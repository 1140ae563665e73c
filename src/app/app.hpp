#pragma once

// The one application object: it holds the open project and everything the page's
// calls share, and runs the project lifecycle.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/columns.hpp"
#include "app/config.hpp"
#include "app/dependencies.hpp"
#include "app/project_settings.hpp"
#include "app/task_runner.hpp"
#include "app/update/controller.hpp"
#include "host/app_menu.hpp"
#include "host/menu.hpp"
#include "host/window_host.hpp"
#include "legacy/model.hpp"
#include "legacy/project_file.hpp"
#include "processing/manager.hpp"
#include "util/context.hpp"
#include "util/error.hpp"

namespace session {
class SessionManager;
class AccessKeyStore;
}

namespace app {

// Records of the cross table and the KPI tiles (cross_table.hpp, kpi.hpp) and the limit slicer.
struct CrossTableData;
struct KpiData;
struct LimitSlicer;
struct dataQueryParams;
struct DataHolder;

// Values per category (kpi.hpp) and the request of a combined categorization
// (combined_categorizations.hpp).
struct CategorizationData;
struct categorizationDataParams;
struct CreateCombinedCategorizationData;

inline constexpr std::string_view kProductName = "Ombrel Vexlor";
inline constexpr std::string_view kDefaultVersion = "1.0.0";

// The application context: the window host, and a context that carries the host's
// logger for the log helpers.
struct AppContext {
  util::Context ctx = util::Context::Background();
  host::WindowHost* host = nullptr;
};

// An application context for a window host.
AppContext NewAppContext(host::WindowHost& host, const util::Context& parent = util::Context::Background());

// The open project: handle, path and context, always replaced together.
struct OpenProject {
  std::shared_ptr<legacy::ProjectFile> Project;
  std::string ProjectFilePath;
  util::Context projectCtx = util::Context::Background();
};

// The self-updater's state: the one update cycle, and the store of the user's
// cloud access key (opened on first use).
struct updateState {
  update::Controller cycle;
  std::mutex keys_mu;
  std::shared_ptr<session::AccessKeyStore> keys;
};

class App {
 public:
  App();
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // ---- state and session operations ----
  bool IsProjectLoaded() const;
  void SetUnsavedChanges(bool unsaved);
  bool HasUnsavedChanges() const { return UnsavedChanges.load(); }
  std::string GetCurrentProjectFilePath() const;
  bool IsOpenedFromConfigurator() const { return openedFromConfigurator.load(); }
  std::string GetSetupTulxName() const { return {}; }
  std::string GetExternalApiUrl() const;
  std::string GetVersion() const;
  bool GetLumexAccessible() const { return lumexAccessible.load(); }

  std::vector<std::string> GetSessionRecentProjectPaths();
  util::Error RemoveSessionRecentFile(const std::string& path);
  util::Error ClearSessionRecentFiles();
  util::Error SetFixedSlicerCriteriaInSession(const std::vector<legacy::XmlCriterion>& criteria);
  util::Error SetOtherSlicerCriteriaInSession(const std::vector<legacy::XmlCriterion>& criteria);
  std::vector<legacy::XmlCriterion> GetFixedSlicerCriteriaFromSession();
  std::vector<legacy::XmlCriterion> GetOtherSlicerCriteriaFromSession();

  // ---- updates and the cloud access key (update.cpp) ----
  util::Result<std::optional<update::Available>> CheckForUpdate();
  util::Error DownloadAndInstallUpdate();
  util::Error RestartForUpdate();
  bool HasAccessKey();
  util::Error SetAccessKey(const std::string& key);
  // The stored key, empty when there is none. Never log it.
  std::string AccessKey();

  // ---- project lifecycle ----
  util::Error LoadProjectFile(const std::string& path);
  util::Error UnLoadProjectFile(bool show_loading);
  util::Error SaveProjectFile();
  util::Error saveProjectFileAs(const std::string& path);
  void OpenTulxFile();
  void FileDropHandler(std::int64_t x, std::int64_t y, const std::vector<std::string>& paths);

  // ---- project settings ----
  util::Result<ProjectSettings> GetSettings();
  bool isProjectConnected();
  util::Error UpdateSetting(std::string_view key, settings::SettingValue value);
  util::Error setTotalRowCount(std::int64_t count);
  util::Error clearSavedTotalRowCount();
  util::Error revertSettings(const std::map<std::string, std::string>& saved);

  // ---- view settings reads and column changes ----
  util::Result<std::vector<settings::ShownColumnSetting>> GetShownColumnsSettings();
  util::Result<std::vector<settings::ExpandColumnSetting>> GetExpandColumnsSettings();
  util::Result<std::vector<settings::FixedColumnSetting>> GetFixedColumnsSettings();
  util::Result<std::vector<settings::KpiViewSettings>> GetKpiViewSettings();
  util::Result<std::vector<settings::FixedSlicerSetting>> GetFixedSlicerSettings();
  util::Result<settings::CrossTableSettings> GetCrossTableSettings();
  util::Result<settings::DataViewSettings> GetDataViewSettings();
  util::Result<settings::InfoViewSettings> GetInfoViewSettings();

  util::Error renameColumnInShownColumnsSettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInExpandColumnsSettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInFixedColumnsSettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInKPISettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInFixedSlicerSettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInCrossTableSettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInDataViewSettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInInfoViewSettings(const std::string& old_name, const std::string& new_name);
  util::Error removeColumnFromShownColumnsSettings(const std::string& name);
  util::Error removeColumnFromExpandColumnsSettings(const std::string& name);
  util::Error removeColumnFromFixedColumnsSettings(const std::string& name);
  util::Error removeColumnFromKPISettings(const std::string& name);
  util::Error removeColumnFromFixedSlicerSettings(const std::string& name);
  util::Error removeColumnFromCrossTableSettings(const std::string& name);
  util::Error removeColumnFromDataViewSettings(const std::string& name);
  util::Error removeColumnFromInfoViewSettings(const std::string& name);

  util::Error renameColumnInSettings(const std::string& old_name, const std::string& new_name);
  util::Error removeColumnFromSettings(const std::string& name);

  // Hooks of the model editor's documents.
  util::Error renameColumnInActiveCategorizationSetting(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInCategorizationSettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInOverviewSettings(const std::string& old_name, const std::string& new_name);
  util::Error removeColumnFromActiveCategorizationSetting(const std::string& name);
  util::Error removeColumnFromCategorizationSettings(const std::string& name);
  util::Error removeColumnFromOverviewSettings(const std::string& name);

  // Hooks of the simulation's documents.
  util::Error renameColumnInE2ETransactionSettings(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInSimulationSettings(const std::string& old_name, const std::string& new_name);
  util::Error removeColumnFromE2ETransactionSettings(const std::string& name);
  util::Error removeColumnFromSimulationSettings(const std::string& name);

  // ---- column names ----
  bool ValidateNewColumnName(const std::string& name);
  bool validateExistingColumn(const std::string& name);

  // ---- model lists ----
  util::Result<std::vector<legacy::XmlElementTypeCalculatedColumn>> GetCalculatedColumns();
  util::Result<std::vector<legacy::XmlElementTypeCategorization>> GetCategorizations();
  // ---- calculated columns, categorizations and the categorization views' settings
  //      (calculated_columns.cpp, categorizations.cpp, categorization_settings.cpp) ----
  util::Result<bool> TestFormula(const std::string& formula);
  util::Result<legacy::XmlElementTypeCalculatedColumn> CreateCalculatedColumn(
      const legacy::XmlElementTypeCalculatedColumn& column);
  util::Error UpdateCalculatedColumn(const legacy::XmlElementTypeCalculatedColumn& column);
  util::Error RenameCalculatedColumn(const legacy::XmlElementTypeCalculatedColumn& column, const std::string& new_name);
  util::Result<legacy::XmlElementTypeCalculatedColumn> DuplicateCalculatedColumn(
      const legacy::XmlElementTypeCalculatedColumn& column);
  util::Error DeleteCalculatedColumn(const legacy::XmlElementTypeCalculatedColumn& column);
  util::Error RecalculateColumn(const legacy::XmlElementTypeCalculatedColumn& column, bool show_progress);
  util::Result<legacy::XmlElementTypeCategorization> GetCategorizationByName(const std::string& name);
  util::Result<legacy::XmlElementTypeCategorization> CreateCategorization();
  util::Error CreateMultipleCategorizations(const std::vector<legacy::XmlElementTypeCategorization>& records);
  util::Result<legacy::XmlElementTypeCategorization> UpdateCategorization(
      const legacy::XmlElementTypeCategorization& record);
  util::Result<legacy::XmlElementTypeCategorization> RenameCategorization(
      const legacy::XmlElementTypeCategorization& record, const std::string& new_name);
  util::Result<legacy::XmlElementTypeCategorization> DuplicateCategorization(
      const legacy::XmlElementTypeCategorization& record);
  util::Error DeleteCategorization(const legacy::XmlElementTypeCategorization& record);
  util::Error DeleteCategorizations(const std::vector<legacy::XmlElementTypeCategorization>& records);
  util::Error RecalculateCategorization(const legacy::XmlElementTypeCategorization& record);
  util::Error RecalculateCategorizations(const std::vector<legacy::XmlElementTypeCategorization>& records);
  util::Error ReplaceCategorizationInModel(const legacy::XmlElementTypeCategorization& old_record,
                                           const legacy::XmlElementTypeCategorization& new_record);
  util::Result<std::string> GetActiveCategorizationSetting();
  util::Result<std::vector<settings::CategorizationSettings>> GetCategorizationSettings();
  util::Result<settings::OverviewSettings> GetOverviewSettings();

  // ---- model document, node order and dependencies (model.cpp, model_rename.cpp, dependencies.cpp,
  // column_removal.cpp) ----
  util::Result<legacy::XmlModel> GetModel();
  util::Result<std::vector<legacy::XmlNode>> GetModelNodes();
  util::Error UpdateModel(const legacy::XmlModel& model, bool clear_cache);
  util::Error UpdateModelNodes(std::vector<legacy::XmlNode> nodes, bool clear_cache);
  util::Error UpdateDataSourceTable();
  util::Result<legacy::XmlNode> getRootNode();
  util::Result<std::int64_t> GetNodeIndex(const std::string& name);
  util::Result<std::map<std::string, std::int64_t>> GetNodeNameToIndexMap();
  util::Error MoveNode(std::int64_t from, std::int64_t to);
  util::Error renameColumnInModel(const std::string& old_name, const std::string& new_name);
  // Drops the nodes named after the column or built on it (deleting their node tables)
  // and prunes categorizations and the root; indexes follow the positions.
  util::Result<std::vector<legacy::XmlNode>> removeColumn(const std::string& name, std::vector<legacy::XmlNode> nodes);
  util::Error removeColumnFromModel(const std::string& name);
  util::Error removeColumns(const std::vector<std::string>& names);
  util::Result<ColumnDependencies> GetNodeDependencies(const std::string& column);
  // On failure *partial, when given, receives the records computed before the failing column.
  util::Result<std::map<std::string, ColumnDependencies>> GetNodeDependenciesMultiple(
      const std::vector<std::string>& columns, std::map<std::string, ColumnDependencies>* partial = nullptr);
  util::Result<std::vector<legacy::XmlNode>> GetNodeDependenciesNodes(const legacy::XmlNode& node);
  util::Error ValidateNodeDependencies();
  std::vector<std::string> GetMissingColumns(const std::vector<std::string>& columns,
                                             const std::vector<std::string>& header) const;

  // ---- row count ----
  util::Result<std::int64_t> getTotalRowCountInternal(bool force);

  // ---- values per category, dimension cut-offs and combined categorizations
  //      (categorization_data.cpp, combined_categorizations.cpp) ----
  util::Result<CategorizationData> GetCategorizationData(const std::string& categorization,
                                                         const std::string& aggregation_column,
                                                         const std::string& aggregation,
                                                         const std::vector<legacy::XmlCriterion>& criteria,
                                                         bool with_load);
  util::Result<CategorizationData> GetCategorizationDataWithLimitSlicer(
      const std::string& categorization, const std::string& aggregation_column, const std::string& aggregation,
      const std::vector<legacy::XmlCriterion>& criteria, const LimitSlicer& limit_slicer, bool with_load);
  util::Result<CategorizationData> getCategorizationDataInternal(const categorizationDataParams& params);
  // Per dimension, one cut-off per limit: stored limits for "ActualValues", else the
  // column values at which the cumulative percentages end (empty when unreadable).
  util::Result<std::vector<std::vector<double>>> GetDimensionLimits(
      const std::vector<legacy::XmlCategorizationDimension>& dimensions);
  util::Result<legacy::XmlElementTypeCategorization> CreateCombinedCategorization(
      const CreateCombinedCategorizationData& data);
  util::Result<legacy::XmlElementTypeCategorization> UpdateCombinedCategorization(
      const CreateCombinedCategorizationData& data, const std::string& old_name);
  util::Result<std::vector<std::string>> GetPreCategorizationNames(const std::string& master);

  // ---- per-node result tables and the whole-model recalculation (node_tables.cpp, recalculate.cpp) ----
  util::Error createCategorizationTable(const std::string& name);
  util::Error createCalculatedColumnTable(const std::string& name);
  util::Error createMatrixFormulaTable(const std::string& name);
  // Both names must be node table names ("categorization_", "calculated_" or
  // "matrixformula_" and a sanitised element name).
  util::Error renameTable(const std::string& old_name, const std::string& new_name);
  util::Error renameColumnInTable(const std::string& table, const std::string& old_column,
                                  const std::string& new_column);
  util::Error deleteTable(const std::string& table);
  util::Error RecalculateAllData();
  util::Error executeAllNodes();
  // Evaluates the changed nodes and every node built on them, in dependency order.
  util::Error executeNodesAndDependentNodesFromModel(const std::vector<legacy::XmlNode>& nodes,
                                                     const std::vector<legacy::XmlNode>& changed, bool show_progress);

  // ---- pre-filter and its previews (prefilter.cpp) ----
  util::Result<std::vector<legacy::XmlCriterion>> GetFilter();
  util::Error UpdateFilter(const std::vector<legacy::XmlCriterion>& criteria);
  util::Result<DataHolder> GetFilterPreviewData(const std::vector<legacy::XmlCriterion>& criteria, bool excluded,
                                                std::int64_t limit, std::int64_t offset,
                                                const std::string& sort_column, const std::string& sort_direction,
                                                bool all_columns);
  util::Result<std::int64_t> GetFilterPreviewDataCount(const std::vector<legacy::XmlCriterion>& criteria,
                                                       bool excluded);
  util::Result<DataHolder> GetRawPreviewData();

  // ---- column catalogue, column values and state-table columns (columns.cpp) ----
  util::Result<std::vector<data::ColumnWithType>> GetAllColumns();
  util::Result<std::pair<std::vector<data::ColumnWithType>, std::map<std::string, std::string>>>
  getStateTableColumnsWithType();
  util::Result<std::string> getColumnType(const std::string& column);
  util::Result<std::string> getIdColumn();
  util::Result<std::vector<data::ColumnWithType>> GetImportColumns();
  util::Result<std::vector<ColumnValue>> GetDistinctColumnValues(const std::string& column);
  util::Result<std::vector<ColumnValue>> GetRawDistinctColumnValues(const std::string& column);
  // The table text is used as given (a parenthesised sub-query with an alias works), as
  // is the condition: callers build both, never from the page's text.
  util::Result<std::vector<ColumnValue>> getTableDistinctColumnValues(const std::string& column,
                                                                      const std::string& table,
                                                                      const std::string& condition);
  util::Result<std::vector<ColumnValue>> GetFilteredDistinctColumnValues(const std::string& column,
                                                                         const std::string& search, std::int64_t limit);
  util::Result<std::int64_t> GetColumnDistinctValueCount(const std::string& column);
  util::Result<std::map<std::string, double>> GetColumnAvgByGroup(const std::string& group_column,
                                                                  const std::string& value_column);
  util::Error addTextColumn(const std::string& name);
  util::Error addNumberColumn(const std::string& name);
  util::Error duplicateTextColumn(const std::string& source, const std::string& name);
  util::Error duplicateNumberColumn(const std::string& source, const std::string& name);
  util::Error renameColumn(const std::string& old_name, const std::string& new_name);

  // ---- cross table, per-category calculated columns and KPI tiles
  //      (cross_table.cpp, per_category.cpp, kpi.cpp) ----
  util::Result<CrossTableData> GetCrosstableData(const std::string& vertical, const std::string& horizontal,
                                                 const std::string& content, const std::string& aggregation,
                                                 const std::vector<legacy::XmlCriterion>& criteria);
  util::Result<CrossTableData> GetCrosstableDataWithLimitSlicer(const std::string& vertical,
                                                                const std::string& horizontal,
                                                                const std::string& content,
                                                                const std::string& aggregation,
                                                                const std::vector<legacy::XmlCriterion>& criteria,
                                                                const LimitSlicer& limit_slicer);
  util::Result<CrossTableData> getCrosstableDataInternal(const std::string& table, const std::string& vertical,
                                                         const std::string& horizontal, const std::string& content,
                                                         const std::string& aggregation,
                                                         const std::vector<legacy::XmlCriterion>& criteria);
  util::Result<std::map<std::string, std::map<std::string, double>>> getCrosstableTableData(
      const std::string& table, const std::string& horizontal, const std::string& vertical,
      const std::string& aggregation, const std::vector<std::string>& horizontal_values,
      const std::vector<std::string>& vertical_values, const std::string& content, const std::string& condition);
  util::Result<std::map<std::string, double>> getCrosstableTotals(const std::string& table,
                                                                  const std::string& group_column,
                                                                  const std::string& content,
                                                                  const std::string& aggregation,
                                                                  const std::vector<legacy::XmlCriterion>& criteria);

  util::Result<std::vector<legacy::XmlElementTypeCalculatedColumn>> GetCalculatedColumnsByPerValueOfColumn(
      const std::string& column);
  util::Result<double> getPerCategoryTotal(const std::string& table, const legacy::XmlElementTypeCalculatedColumn& column,
                                           const std::string& condition, const std::map<std::string, double>& known,
                                           const std::vector<settings::AdjustmentColumn>& adjustments);
  util::Result<std::map<std::string, double>> getPerCategoryCategoryValMap(
      const std::string& table, const std::string& group_column, const std::vector<std::string>& categories,
      const legacy::XmlElementTypeCalculatedColumn& column, const std::string& condition,
      const std::map<std::string, double>& known, bool with_load);
  util::Result<std::map<std::string, std::map<std::string, double>>> getPerCategorySumValuesBatch1(
      const std::string& table, const std::vector<std::string>& columns, const std::string& group_column,
      bool with_load, const std::vector<std::string>& categories, const std::string& condition);
  util::Result<std::map<std::string, std::map<std::string, std::map<std::string, double>>>>
  getPerCategorySumValuesBatch(const std::string& table, const std::vector<std::string>& columns,
                               const std::string& first_column, const std::string& second_column,
                               const std::vector<std::string>& first_values,
                               const std::vector<std::string>& second_values, const std::string& condition);
  util::Result<std::map<std::string, std::map<std::string, double>>> getPerCategoryCrossTableData(
      const std::string& table, const legacy::XmlElementTypeCalculatedColumn& column, const std::string& first_column,
      const std::string& second_column, const std::vector<std::string>& first_values,
      const std::vector<std::string>& second_values, const std::string& condition);

  util::Result<std::vector<KpiData>> GetKpiData(const std::string& categorization,
                                                const std::vector<legacy::XmlCriterion>& criteria);
  util::Result<std::vector<KpiData>> GetKpiDataWithLimitSlicer(const std::string& categorization,
                                                               const std::vector<legacy::XmlCriterion>& criteria,
                                                               const LimitSlicer& limit_slicer);
  util::Result<KpiData> GetKpiDataFromPos(const std::string& categorization, std::int64_t x, std::int64_t y,
                                          const std::vector<legacy::XmlCriterion>& criteria);
  util::Result<KpiData> GetKpiDataFromPosWithLimitSlicer(const std::string& categorization, std::int64_t x,
                                                         std::int64_t y,
                                                         const std::vector<legacy::XmlCriterion>& criteria,
                                                         const LimitSlicer& limit_slicer);
  util::Result<std::vector<KpiData>> getKpiDataInternal(const std::string& table, const std::string& categorization,
                                                        const std::vector<legacy::XmlCriterion>& criteria,
                                                        bool has_limit_slicer);
  util::Result<KpiData> getKpiDataFromPosInternal(const std::string& table, const std::string& categorization,
                                                  std::int64_t x, std::int64_t y,
                                                  const std::vector<legacy::XmlCriterion>& criteria,
                                                  bool has_limit_slicer);

  // ---- data grid: row queries, pages, counts and totals, criteria as text
  //      (data_query.cpp, data_grid.cpp, criteria_sql.cpp) ----
  util::Result<std::string> getDataQuery(const dataQueryParams& params);
  util::Result<DataHolder> GetData(std::int64_t limit, std::int64_t offset, const std::string& sort_column,
                                   const std::string& sort_direction, const std::string& search,
                                   const std::string& search_column, const std::vector<std::string>& columns,
                                   const std::vector<legacy::XmlCriterion>& criteria);
  util::Result<DataHolder> GetDataWithLimitSlicer(std::int64_t limit, std::int64_t offset,
                                                  const std::string& sort_column, const std::string& sort_direction,
                                                  const std::string& search, const std::string& search_column,
                                                  const std::vector<std::string>& columns,
                                                  const std::vector<legacy::XmlCriterion>& criteria,
                                                  const LimitSlicer& limit_slicer);
  util::Result<DataHolder> getDataInternal(const std::string& table, std::int64_t limit, std::int64_t offset,
                                           const std::string& sort_column, const std::string& sort_direction,
                                           const std::string& search, const std::string& search_column,
                                           const std::vector<std::string>& columns,
                                           std::vector<legacy::XmlCriterion> criteria);
  util::Result<std::int64_t> getFilteredRowCount(const std::string& table,
                                                 const std::vector<legacy::XmlCriterion>& criteria,
                                                 const std::string& search, const std::string& search_column,
                                                 bool negate);
  // On a failure after the sums were read, the error comes with the totals built so far
  // in `partial` when given.
  util::Result<std::map<std::string, double>> getColumnTotals(const std::string& table,
                                                              const std::vector<std::string>& columns,
                                                              const std::string& search,
                                                              const std::string& search_column,
                                                              const std::vector<legacy::XmlCriterion>& criteria,
                                                              std::map<std::string, double>* partial = nullptr);
  util::Result<std::vector<std::string>> prepareAndValidateShownColumns(
      const std::vector<std::string>& requested, const std::vector<data::ColumnWithType>& all_columns);
  util::Result<std::map<std::string, double>> GetSelectedRowTotals(const std::vector<std::string>& ids,
                                                                   const std::vector<std::string>& columns);
  util::Result<ColumnValue> ExtractStateTableColumnValue(const std::string& column, const std::string& id);
  util::Result<std::map<std::string, ColumnValue>> ExtractStateTableColumnValues(
      const std::vector<std::string>& columns, const std::string& id);
  util::Result<std::map<std::string, ColumnValue>> ExtractStateTableColumnValuesCtx(
      const util::Context& ctx, const std::vector<std::string>& columns, const std::string& id);
  util::Result<std::string> GetCriteriaWhereClause(const std::vector<legacy::XmlCriterion>& criteria,
                                                   const std::string& alias);

  // ---- simulation state ----
  void CancelGetSimulationData();
  void invalidateSimSlicedTable();
  // The simulation context (a child of the project context), when there is one.
  std::optional<util::Context> SimulationContext() const;
  void SetSimActiveTable(std::string name, std::string slicer_hash);
  std::pair<std::string, std::string> SimActiveTable() const;

  // ---- end-to-end availability ----
  void checkLumexAccessAsync();

  // ---- menu and dialogs ----
  void refreshMenu(bool is_retry);
  // The bar before start-up: Help only.
  host::Menu InitialMenu();
  util::Result<std::string> openTulxFileDialog();

  // ---- start-up and shutdown ----
  void Startup(const AppContext& ctx, const Config& config);
  void Shutdown();
  void loadTulxFromConfigurator(const std::string& path);
  void loadDone();

  // ---- seams ----
  // The program's arguments without the program path.
  void SetArgs(std::vector<std::string> args);
  // Builds the menu bar for a state; the default is the application's bar with its handlers.
  using MenuBuilder = std::function<host::Menu(App& app, const host::AppMenuState& state)>;
  void SetMenuBuilder(MenuBuilder builder);
  // Asks the cloud service whether a bucket offers end-to-end setups. Without one the
  // answer is always no.
  using LumexProbe = std::function<util::Result<bool>(const std::string& bucket)>;
  void SetLumexProbe(LumexProbe probe);
  // Stops the program with a message (start-up failures).
  using FatalHandler = std::function<void(const std::string& message)>;
  void SetFatalHandler(FatalHandler handler);
  // Logical processors used to size the project's pool (0: the machine's count).
  void SetProcessorCount(int n) { processor_count_.store(n); }
  // Delay before a refused early load is tried again.
  void SetRetryDelay(std::chrono::milliseconds d) { retry_delay_ms_.store(d.count()); }

  // ---- state for the features ----
  OpenProject Current() const;
  AppContext Ctx() const;
  std::optional<Config> GetConfig() const;
  std::shared_ptr<session::SessionManager> Sessions() const;
  std::shared_ptr<processing::ProcessingManager> ProcessingManager() const;
  TaskRunner& Tasks() { return tasks_; }
  updateState updates;

  // Emits an event through the window host (nothing before start-up).
  void EmitEvent(std::string_view name, host::EventData data = host::EventData::array());

 private:
  util::Result<update::Config> newUpdater();
  util::Result<std::shared_ptr<session::AccessKeyStore>> accessKeys();
  util::Error loadProjectFile(const std::string& path);
  void retireProject(std::shared_ptr<legacy::ProjectFile> project, bool from_unload);
  util::Error saveTo(const std::string& path, std::string_view op);
  util::Error addRecentFile(const std::string& path);
  bool projectCtxStillCurrent(const std::shared_ptr<legacy::ProjectFile>& project) const;
  int processorCount() const;
  void setWindowTitle(std::string title);
  util::Result<std::map<std::string, std::string>> rawSettings(const OpenProject& open);


  // Guards the open project, the application context, the configuration and the
  // managers created at start-up.
  mutable std::shared_mutex mu_;
  AppContext ctx_;
  OpenProject open_;
  util::Context::CancelFunc projectCancel_;
  std::shared_ptr<processing::ProcessingManager> processingManager_;
  std::shared_ptr<session::SessionManager> SessionManager_;
  std::optional<Config> config_;

  std::atomic<bool> UnsavedChanges{false};
  std::atomic<bool> openedFromConfigurator{false};
  std::atomic<bool> lumexAccessible{false};

  mutable std::shared_mutex simAllMu;
  std::optional<util::Context> simAllCtx;
  util::Context::CancelFunc simAllCancel;

  mutable std::shared_mutex simActiveMu;
  std::string simActiveTableName;
  std::string simActiveSlicerHash;

  std::mutex menu_mu_;
  mutable std::mutex seams_mu_;
  MenuBuilder menu_builder_;
  LumexProbe lumex_probe_;
  FatalHandler fatal_;
  std::vector<std::string> args_;
  std::atomic<int> processor_count_{0};
  std::atomic<std::int64_t> retry_delay_ms_{1000};

  TaskRunner tasks_;  // last: joined before the members above go
};

// The menu bar for a state, its items wired to the application's handlers.
host::Menu DefaultMenu(App& app, const host::AppMenuState& state);
// The handlers behind the menu items.
host::AppMenuActions MenuActions(App& app);

// The extension of a path: from its last full stop after the last slash or backslash.
std::string PathExtension(std::string_view path);

}  // namespace app

namespace app {

// Rebuilds the two settings tables of an older project with their Value column declared
// TEXT COLLATE UTF8CI; does nothing when settings_Project's Value column already is TEXT.
util::Error convertSettingsTablesColumnTypes(const util::Context& ctx, legacy::ProjectFile& project);

// Waits up to 5 seconds for the project's pool to have no connection in use, then
// deletes its temporary database.
util::Error RetireProjectHandle(legacy::ProjectFile& project);

}  // namespace app

namespace app {
// Sets the window host's log level from the configuration's log_level.
void setLogLevelFromConfig(const AppContext& ctx, const Config& config);
}  // namespace app
