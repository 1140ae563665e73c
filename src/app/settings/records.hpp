#pragma once

// The records of the per-view settings documents. In XML each field is an element of
// the field's name; towards the page each has the JSON name noted beside it.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "legacy/model.hpp"

namespace settings {

// Values per category of the shown categorization.
struct OverviewSettings {
  std::string Content;      // content
  std::string Aggregation;  // aggregation: SUM, COUNT, AVG, MIN or MAX
  bool Percentage = false;  // percentage
  bool Decimals = false;    // decimals
  bool Negatives = false;   // negatives
  friend bool operator==(const OverviewSettings&, const OverviewSettings&) = default;
};

struct CrossTableSettings {
  std::string Vertical;     // vertical
  std::string Horizontal;   // horizontal
  std::string Content;      // content
  std::string Aggregation;  // aggregation
  bool Percentage = false;  // percentage
  bool Decimals = false;    // decimals
  friend bool operator==(const CrossTableSettings&, const CrossTableSettings&) = default;
};

// One KPI tile.
struct KpiViewSettings {
  std::string ID;           // id
  std::int64_t X = 0;       // x
  std::int64_t Y = 0;       // y
  std::string ColumnName;   // column
  std::string Aggregation;  // aggregation
  bool Percentage = false;  // percentage
  bool Decimals = false;    // decimals
  bool Negatives = false;   // negatives
  friend bool operator==(const KpiViewSettings&, const KpiViewSettings&) = default;
};

struct DataViewSettings {
  bool Decimals = false;           // decimals
  std::string SortColumn;          // sort_column
  std::string SortDirection;       // sort_direction: "asc" or "desc"
  bool WrapColumnHeaders = false;  // wrap_column_headers
  friend bool operator==(const DataViewSettings&, const DataViewSettings&) = default;
};

// The item information view.
struct InfoViewSettings {
  std::string DescriptionColumn;               // description_column
  bool Decimals = false;                       // decimals
  std::vector<std::string> ShownColumnsLeft;   // shown_columns_left (always an array in JSON)
  std::vector<std::string> ShownColumnsRight;  // shown_columns_right (always an array in JSON)
  friend bool operator==(const InfoViewSettings&, const InfoViewSettings&) = default;
};

// A column shown in the data grid.
struct ShownColumnSetting {
  std::string Name;  // name
  std::string Type;  // type
  friend bool operator==(const ShownColumnSetting&, const ShownColumnSetting&) = default;
};

// A column shown expanded.
struct ExpandColumnSetting {
  std::string Name;  // name
  friend bool operator==(const ExpandColumnSetting&, const ExpandColumnSetting&) = default;
};

// A column fixed at the front of the grid.
struct FixedColumnSetting {
  std::string Name;  // name
  std::string Type;  // type
  friend bool operator==(const FixedColumnSetting&, const FixedColumnSetting&) = default;
};

struct CategorizationABCColorSetting {
  std::int64_t X = 0;      // x
  std::int64_t Y = 0;      // y
  legacy::XmlColor Color;  // color: element with the attributes Blue, Green, Red
  friend bool operator==(const CategorizationABCColorSetting&, const CategorizationABCColorSetting&) = default;
};

struct CategorizationSettings {
  std::string Categorization;                            // categorization
  std::vector<CategorizationABCColorSetting> ABCColors;  // abc_colors
  std::string MasterCategorization;                      // master_categorization
  friend bool operator==(const CategorizationSettings&, const CategorizationSettings&) = default;
};

// A slicer kept on the slicer bar.
struct FixedSlicerSetting {
  std::string Column;  // column
  std::string Type;    // type: "text" or "categorization"
  friend bool operator==(const FixedSlicerSetting&, const FixedSlicerSetting&) = default;
};

struct AdjustmentColumnKPI {
  std::string ColumnName;   // column
  std::string Aggregation;  // aggregation
  bool Decimals = false;    // decimals
  friend bool operator==(const AdjustmentColumnKPI&, const AdjustmentColumnKPI&) = default;
};

struct AdjustmentColumnSliderConfig {
  bool Enabled = false;  // enabled
  std::int64_t Min = 0;  // min
  std::int64_t Max = 0;  // max
  double Step = 0;       // step
  friend bool operator==(const AdjustmentColumnSliderConfig&, const AdjustmentColumnSliderConfig&) = default;
};

struct AdjustmentColumn {
  std::string Name;                           // name
  std::string OrigName;                       // orig_name
  AdjustmentColumnKPI KPI;                    // kpi
  AdjustmentColumnSliderConfig SliderConfig;  // slider_config (always present in JSON)
  friend bool operator==(const AdjustmentColumn&, const AdjustmentColumn&) = default;
};

// One simulation tile.
struct SimulationKPISettings {
  std::string ID;                                   // id
  std::int64_t X = 0;                               // x
  std::int64_t Y = 0;                               // y
  std::string Label;                                // label
  std::string ColumnName;                           // column
  std::string Aggregation;                          // aggregation
  bool Percentage = false;                          // percentage
  bool Decimals = false;                            // decimals
  bool IsSimulation = false;                        // is_simulation
  bool UseCustomAdjustmentColumns = false;          // use_custom_adjustment_columns
  std::vector<AdjustmentColumn> AdjustmentColumns;  // adjustment_columns
  bool SimpleView = false;                          // simple_view
  std::string SimpleViewCategory;                   // simple_view_category
  friend bool operator==(const SimulationKPISettings&, const SimulationKPISettings&) = default;
};

// A named set of simulation tiles.
struct SimulationKPISetup {
  std::string ID;                           // id
  std::string Label;                        // label
  std::vector<SimulationKPISettings> KPIs;  // kpis
  friend bool operator==(const SimulationKPISetup&, const SimulationKPISetup&) = default;
};

struct SimulationSettings {
  std::vector<AdjustmentColumn> AdjustmentColumns;  // adjustment_columns
  std::vector<SimulationKPISetup> KPISetups;        // kpi_setups
  std::string PrimaryAdjustmentColumnToEdit;        // primary_adjustment_column_to_edit
  std::string SecondaryAdjustmentColumnToEdit;      // secondary_adjustment_column_to_edit
  friend bool operator==(const SimulationSettings&, const SimulationSettings&) = default;
};

// The item drawer's end-to-end transaction view.
struct E2ETransactionSettings {
  std::string ReferenceIDColumn;                    // reference_id_column
  std::string ProcurementUnitsColumn;               // procurement_units_column
  std::string ProcurementDateColumn;                // procurement_date_column
  std::string SaleUnitsColumn;                      // sale_units_column
  std::string SaleDateColumn;                       // sale_date_column
  std::string MasterDataUnitsColumn;                // master_data_units_column
  std::string MasterDataReorderColumn;              // master_data_reorder_column
  std::string MasterDataROQColumn;                  // master_data_roq_column
  std::string MasterDataLeadTimeColumn;             // master_data_lead_time_column
  std::string MasterDataSafetyColumn;               // master_data_safety_column
  std::string MasterDataMaxColumn;                  // master_data_max_column
  bool FlipProcurementSign = false;                 // flip_procurement_sign
  bool FlipSaleSign = false;                        // flip_sale_sign
  std::vector<legacy::XmlCriterion> GraphFilter;    // graph_filter: GraphFilter > Criterion
  bool ShowActualGraph = false;                     // show_actual_graph
  bool ShowOptimalGraph = false;                    // show_optimal_graph
  bool ShowForecastGraph = false;                   // show_forecast_graph
  bool ShowReorderPointGraph = false;               // show_reorder_point_graph
  bool ShowSafetyStockGraph = false;                // show_safety_stock_graph
  bool ShowMaxStockGraph = false;                   // show_max_stock_graph
  bool RemoveOutliers = false;                      // remove_outliers
  double ExpectedGrowthPercentage = 0;              // expected_growth_percentage
  std::string SimulationColumn;                     // simulation_column
  std::vector<std::string> SimulationValueOptions;  // simulation_value_options
  std::string SortColumn;                           // sort_column
  std::string SortDirection;                        // sort_direction
  std::vector<legacy::XmlColumn> ShownColumns;      // shown_columns: attributes Name, ColumnType
  friend bool operator==(const E2ETransactionSettings&, const E2ETransactionSettings&) = default;
};

// The JSON form sent to the page: members in field order under their JSON names. An
// empty list inside a record is null, as a stored document without items reads;
// the info view's two column lists are always arrays.
void to_json(nlohmann::ordered_json& j, const OverviewSettings& v);
void to_json(nlohmann::ordered_json& j, const CrossTableSettings& v);
void to_json(nlohmann::ordered_json& j, const KpiViewSettings& v);
void to_json(nlohmann::ordered_json& j, const DataViewSettings& v);
void to_json(nlohmann::ordered_json& j, const InfoViewSettings& v);
void to_json(nlohmann::ordered_json& j, const ShownColumnSetting& v);
void to_json(nlohmann::ordered_json& j, const ExpandColumnSetting& v);
void to_json(nlohmann::ordered_json& j, const FixedColumnSetting& v);
void to_json(nlohmann::ordered_json& j, const CategorizationABCColorSetting& v);
void to_json(nlohmann::ordered_json& j, const CategorizationSettings& v);
void to_json(nlohmann::ordered_json& j, const FixedSlicerSetting& v);
void to_json(nlohmann::ordered_json& j, const AdjustmentColumnKPI& v);
void to_json(nlohmann::ordered_json& j, const AdjustmentColumnSliderConfig& v);
void to_json(nlohmann::ordered_json& j, const AdjustmentColumn& v);
void to_json(nlohmann::ordered_json& j, const SimulationKPISettings& v);
void to_json(nlohmann::ordered_json& j, const SimulationKPISetup& v);
void to_json(nlohmann::ordered_json& j, const SimulationSettings& v);
void to_json(nlohmann::ordered_json& j, const E2ETransactionSettings& v);

// Decoding a page value into a record, as the conversions do (JSON names matched without
// regard to letter case, null keeps the empty value). A value of the wrong kind throws
// nlohmann::json::type_error naming the offending fields; callers at a boundary catch it.
void from_json(const nlohmann::ordered_json& j, OverviewSettings& v);
void from_json(const nlohmann::ordered_json& j, CrossTableSettings& v);
void from_json(const nlohmann::ordered_json& j, KpiViewSettings& v);
void from_json(const nlohmann::ordered_json& j, DataViewSettings& v);
void from_json(const nlohmann::ordered_json& j, InfoViewSettings& v);
void from_json(const nlohmann::ordered_json& j, ShownColumnSetting& v);
void from_json(const nlohmann::ordered_json& j, ExpandColumnSetting& v);
void from_json(const nlohmann::ordered_json& j, FixedColumnSetting& v);
void from_json(const nlohmann::ordered_json& j, CategorizationABCColorSetting& v);
void from_json(const nlohmann::ordered_json& j, CategorizationSettings& v);
void from_json(const nlohmann::ordered_json& j, FixedSlicerSetting& v);
void from_json(const nlohmann::ordered_json& j, AdjustmentColumnKPI& v);
void from_json(const nlohmann::ordered_json& j, AdjustmentColumnSliderConfig& v);
void from_json(const nlohmann::ordered_json& j, AdjustmentColumn& v);
void from_json(const nlohmann::ordered_json& j, SimulationKPISettings& v);
void from_json(const nlohmann::ordered_json& j, SimulationKPISetup& v);
void from_json(const nlohmann::ordered_json& j, SimulationSettings& v);
void from_json(const nlohmann::ordered_json& j, E2ETransactionSettings& v);

}  // namespace settings
