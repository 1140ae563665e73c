/*
 * Compile-time field tables and the generic serialisers that walk them. Each Describe
 * specialisation holds kFields, a tuple of entries whose xml name, json name and member pointer
 * are read through ForEachField. WriteXml, ReadXmlField/ReadXml, ToJson and FromJson each choose
 * behaviour with if constexpr on the member type: text, switches, int64, doubles, colours,
 * columns, criteria, vectors, and nested records by recursion. Table order is the element order of
 * written XML and the key order of the ordered JSON output, so reordering a table changes both.
 * The XML reader matches by local name and skips elements no table names.
 */
#pragma once

// Field tables of the settings records and the generic XML writer, lenient XML
// reader, JSON writer and JSON decoder built on them. Internal to this module.

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "app/settings/records.hpp"
#include "legacy/model_json.hpp"
#include "legacy/model_xml.hpp"
#include "legacy/xml_text.hpp"
#include "util/ascii.hpp"
#include "util/error.hpp"
#include "util/format.hpp"
#include "util/json_fields.hpp"
#include "util/numbers.hpp"

namespace settings::fields {

using Json = nlohmann::ordered_json;
using util::fields::Describe;
using util::fields::ForEachField;
using util::fields::IsVector;
using util::fields::Record;

}  // namespace settings::fields

namespace util::fields {

// ---------------------------------------------------------------------------
// Field tables

template <>
struct Describe<settings::OverviewSettings> {
  using R = settings::OverviewSettings;
  // XML names are the PascalCase element names of the stored documents; JSON names are the
  // snake_case keys the page uses. Changing either breaks reading what the other side already
  // holds.
  static constexpr auto kFields =
      std::make_tuple(F("Content", "content", &R::Content), F("Aggregation", "aggregation", &R::Aggregation),
                      F("Percentage", "percentage", &R::Percentage), F("Decimals", "decimals", &R::Decimals),
                      F("Negatives", "negatives", &R::Negatives));
};

template <>
struct Describe<settings::CrossTableSettings> {
  using R = settings::CrossTableSettings;
  static constexpr auto kFields =
      std::make_tuple(F("Vertical", "vertical", &R::Vertical), F("Horizontal", "horizontal", &R::Horizontal),
                      F("Content", "content", &R::Content), F("Aggregation", "aggregation", &R::Aggregation),
                      F("Percentage", "percentage", &R::Percentage), F("Decimals", "decimals", &R::Decimals));
};

template <>
struct Describe<settings::KpiViewSettings> {
  using R = settings::KpiViewSettings;
  // ID comes first, so it is the first element written in each tile row. ColumnName uses the JSON
  // key "column", not a snake_case form of its name.
  static constexpr auto kFields = std::make_tuple(
      F("ID", "id", &R::ID), F("X", "x", &R::X), F("Y", "y", &R::Y), F("ColumnName", "column", &R::ColumnName),
      F("Aggregation", "aggregation", &R::Aggregation), F("Percentage", "percentage", &R::Percentage),
      F("Decimals", "decimals", &R::Decimals), F("Negatives", "negatives", &R::Negatives));
};

template <>
struct Describe<settings::DataViewSettings> {
  using R = settings::DataViewSettings;
  static constexpr auto kFields =
      std::make_tuple(F("Decimals", "decimals", &R::Decimals), F("SortColumn", "sort_column", &R::SortColumn),
                      F("SortDirection", "sort_direction", &R::SortDirection),
                      F("WrapColumnHeaders", "wrap_column_headers", &R::WrapColumnHeaders));
};

template <>
struct Describe<settings::InfoViewSettings> {
  using R = settings::InfoViewSettings;
  // The two shown-column lists are the fields that documents.cpp turns from null into [] when
  // sending this record to the page.
  static constexpr auto kFields = std::make_tuple(F("DescriptionColumn", "description_column", &R::DescriptionColumn),
                                                  F("Decimals", "decimals", &R::Decimals),
                                                  F("ShownColumnsLeft", "shown_columns_left", &R::ShownColumnsLeft),
                                                  F("ShownColumnsRight", "shown_columns_right", &R::ShownColumnsRight));
};

template <>
struct Describe<settings::ShownColumnSetting> {
  using R = settings::ShownColumnSetting;
  static constexpr auto kFields = std::make_tuple(F("Name", "name", &R::Name), F("Type", "type", &R::Type));
};

template <>
struct Describe<settings::ExpandColumnSetting> {
  using R = settings::ExpandColumnSetting;
  static constexpr auto kFields = std::make_tuple(F("Name", "name", &R::Name));
};

template <>
struct Describe<settings::FixedColumnSetting> {
  using R = settings::FixedColumnSetting;
  static constexpr auto kFields = std::make_tuple(F("Name", "name", &R::Name), F("Type", "type", &R::Type));
};

template <>
struct Describe<settings::CategorizationABCColorSetting> {
  using R = settings::CategorizationABCColorSetting;
  static constexpr auto kFields =
      std::make_tuple(F("X", "x", &R::X), F("Y", "y", &R::Y), F("Color", "color", &R::Color));
};

template <>
struct Describe<settings::CategorizationSettings> {
  using R = settings::CategorizationSettings;
  static constexpr auto kFields = std::make_tuple(
      F("Categorization", "categorization", &R::Categorization), F("ABCColors", "abc_colors", &R::ABCColors),
      F("MasterCategorization", "master_categorization", &R::MasterCategorization));
};

template <>
struct Describe<settings::FixedSlicerSetting> {
  using R = settings::FixedSlicerSetting;
  static constexpr auto kFields = std::make_tuple(F("Column", "column", &R::Column), F("Type", "type", &R::Type));
};

template <>
struct Describe<settings::AdjustmentColumnKPI> {
  using R = settings::AdjustmentColumnKPI;
  // As in the KPI tile table, the column name travels under the JSON key "column".
  static constexpr auto kFields =
      std::make_tuple(F("ColumnName", "column", &R::ColumnName), F("Aggregation", "aggregation", &R::Aggregation),
                      F("Decimals", "decimals", &R::Decimals));
};

template <>
struct Describe<settings::AdjustmentColumnSliderConfig> {
  using R = settings::AdjustmentColumnSliderConfig;
  static constexpr auto kFields = std::make_tuple(F("Enabled", "enabled", &R::Enabled), F("Min", "min", &R::Min),
                                                  F("Max", "max", &R::Max), F("Step", "step", &R::Step));
};

template <>
struct Describe<settings::AdjustmentColumn> {
  using R = settings::AdjustmentColumn;
  static constexpr auto kFields =
      std::make_tuple(F("Name", "name", &R::Name), F("OrigName", "orig_name", &R::OrigName), F("KPI", "kpi", &R::KPI),
                      F("SliderConfig", "slider_config", &R::SliderConfig));
};

template <>
struct Describe<settings::SimulationKPISettings> {
  using R = settings::SimulationKPISettings;
  static constexpr auto kFields =
      std::make_tuple(F("ID", "id", &R::ID), F("X", "x", &R::X), F("Y", "y", &R::Y), F("Label", "label", &R::Label),
                      F("ColumnName", "column", &R::ColumnName), F("Aggregation", "aggregation", &R::Aggregation),
                      F("Percentage", "percentage", &R::Percentage), F("Decimals", "decimals", &R::Decimals),
                      F("IsSimulation", "is_simulation", &R::IsSimulation),
                      F("UseCustomAdjustmentColumns", "use_custom_adjustment_columns", &R::UseCustomAdjustmentColumns),
                      F("AdjustmentColumns", "adjustment_columns", &R::AdjustmentColumns),
                      F("SimpleView", "simple_view", &R::SimpleView),
                      F("SimpleViewCategory", "simple_view_category", &R::SimpleViewCategory));
};

template <>
struct Describe<settings::SimulationKPISetup> {
  using R = settings::SimulationKPISetup;
  static constexpr auto kFields =
      std::make_tuple(F("ID", "id", &R::ID), F("Label", "label", &R::Label), F("KPIs", "kpis", &R::KPIs));
};

template <>
struct Describe<settings::SimulationSettings> {
  using R = settings::SimulationSettings;
  // KPISetups nests setups, which in turn nest KPI records; each level is read and written through
  // its own table by recursion.
  static constexpr auto kFields = std::make_tuple(
      F("AdjustmentColumns", "adjustment_columns", &R::AdjustmentColumns), F("KPISetups", "kpi_setups", &R::KPISetups),
      F("PrimaryAdjustmentColumnToEdit", "primary_adjustment_column_to_edit", &R::PrimaryAdjustmentColumnToEdit),
      F("SecondaryAdjustmentColumnToEdit", "secondary_adjustment_column_to_edit", &R::SecondaryAdjustmentColumnToEdit));
};

template <>
struct Describe<settings::E2ETransactionSettings> {
  using R = settings::E2ETransactionSettings;
  // The largest table. ShowActualGraph is the field ParseE2ETransactionSettingsXML forces to true
  // when the stored text lacks its element.
  static constexpr auto kFields = std::make_tuple(
      F("ReferenceIDColumn", "reference_id_column", &R::ReferenceIDColumn),
      F("ProcurementUnitsColumn", "procurement_units_column", &R::ProcurementUnitsColumn),
      F("ProcurementDateColumn", "procurement_date_column", &R::ProcurementDateColumn),
      F("SaleUnitsColumn", "sale_units_column", &R::SaleUnitsColumn),
      F("SaleDateColumn", "sale_date_column", &R::SaleDateColumn),
      F("MasterDataUnitsColumn", "master_data_units_column", &R::MasterDataUnitsColumn),
      F("MasterDataReorderColumn", "master_data_reorder_column", &R::MasterDataReorderColumn),
      F("MasterDataROQColumn", "master_data_roq_column", &R::MasterDataROQColumn),
      F("MasterDataLeadTimeColumn", "master_data_lead_time_column", &R::MasterDataLeadTimeColumn),
      F("MasterDataSafetyColumn", "master_data_safety_column", &R::MasterDataSafetyColumn),
      F("MasterDataMaxColumn", "master_data_max_column", &R::MasterDataMaxColumn),
      F("FlipProcurementSign", "flip_procurement_sign", &R::FlipProcurementSign),
      F("FlipSaleSign", "flip_sale_sign", &R::FlipSaleSign), F("GraphFilter", "graph_filter", &R::GraphFilter),
      F("ShowActualGraph", "show_actual_graph", &R::ShowActualGraph),
      F("ShowOptimalGraph", "show_optimal_graph", &R::ShowOptimalGraph),
      F("ShowForecastGraph", "show_forecast_graph", &R::ShowForecastGraph),
      F("ShowReorderPointGraph", "show_reorder_point_graph", &R::ShowReorderPointGraph),
      F("ShowSafetyStockGraph", "show_safety_stock_graph", &R::ShowSafetyStockGraph),
      F("ShowMaxStockGraph", "show_max_stock_graph", &R::ShowMaxStockGraph),
      F("RemoveOutliers", "remove_outliers", &R::RemoveOutliers),
      F("ExpectedGrowthPercentage", "expected_growth_percentage", &R::ExpectedGrowthPercentage),
      F("SimulationColumn", "simulation_column", &R::SimulationColumn),
      F("SimulationValueOptions", "simulation_value_options", &R::SimulationValueOptions),
      F("SortColumn", "sort_column", &R::SortColumn), F("SortDirection", "sort_direction", &R::SortDirection),
      F("ShownColumns", "shown_columns", &R::ShownColumns));
};

// The JSON-only tables of the model records that the documents embed.
template <>
struct Describe<legacy::XmlColor> {
  using R = legacy::XmlColor;
  // For XML, colours are handled by the attribute branches in WriteXml and ReadXml, so these xml
  // names are not used there. This table serves only the JSON side, with PascalCase keys.
  static constexpr auto kFields =
      std::make_tuple(F("Blue", "Blue", &R::Blue), F("Green", "Green", &R::Green), F("Red", "Red", &R::Red));
};

template <>
struct Describe<legacy::XmlColumn> {
  using R = legacy::XmlColumn;
  // ToJson writes columns and criteria through the model's own JSON form. This table and the
  // criterion one below are used only by FromJson when decoding page values.
  static constexpr auto kFields =
      std::make_tuple(F("Name", "Name", &R::Name), F("ColumnType", "ColumnType", &R::ColumnType));
};

template <>
struct Describe<legacy::XmlCriterion> {
  using R = legacy::XmlCriterion;
  static constexpr auto kFields =
      std::make_tuple(F("LogicOperator", "LogicOperator", &R::LogicOperator), F("Column", "Column", &R::Column),
                      F("CompareType", "CompareType", &R::CompareType), F("Target", "Target", &R::Target));
};

}  // namespace util::fields

namespace settings::fields {

// ---------------------------------------------------------------------------
// XML writer

template <typename T>
void WriteXml(legacy::XmlBuilder& out, std::string_view name, const T& v) {
  // Chooses the XML form by static type. Text is written as element content, switches as lowercase
  // true or false, and int64 in decimal.
  if constexpr (std::is_same_v<T, std::string>) {
    out.Element(name, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    out.Element(name, v ? "true" : "false");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    out.Element(name, std::to_string(v));
  } else if constexpr (std::is_same_v<T, double>) {
    // Doubles are written through util::FormatShortest.
    out.Element(name, util::FormatShortest(v));
  } else if constexpr (std::is_same_v<T, legacy::XmlColor>) {
    const std::string blue = std::to_string(v.Blue), green = std::to_string(v.Green), red = std::to_string(v.Red);
    // A colour is one empty element with three attributes in Blue, Green, Red order, not nested
    // elements.
    out.Empty(name, {{"Blue", blue}, {"Green", green}, {"Red", red}});
  } else if constexpr (std::is_same_v<T, std::vector<legacy::XmlColumn>>) {
    // Each column is a separate empty element with the same name. An empty vector writes nothing.
    for (const auto& c : v) out.Empty(name, {{"Name", c.Name}, {"ColumnType", c.ColumnType}});
  } else if constexpr (std::is_same_v<T, std::vector<legacy::XmlCriterion>>) {
    // An empty criteria list writes no element at all. Otherwise one wrapper element holds every
    // criterion, the shape ReadXmlField reads back by looking for Criterion children inside the
    // wrapper.
    if (v.empty()) return;
    out.Open(name);
    for (const auto& c : v) legacy::WriteCriterion(out, c);
    out.Close(name);
  } else if constexpr (IsVector<T>::value) {
    // Other vectors repeat the item element under the same name with no wrapper. An empty vector
    // writes nothing, which reads back as empty.
    for (const auto& item : v) WriteXml(out, name, item);
  } else {
    static_assert(Record<T>);
    out.Open(name);
    // Records open an element, write every field in table order and close it.
    ForEachField<T>([&](const auto& f) { WriteXml(out, f.xml, v.*(f.member)); });
    out.Close(name);
  }
}

// ---------------------------------------------------------------------------
// Lenient XML reader

inline std::string_view LocalName(const char* name) {
  // Keeps the text after the last colon, so "a:b:Name" gives "Name"; a name without a colon is
  // returned unchanged.
  std::string_view n(name);
  auto colon = n.rfind(':');
  return colon == std::string_view::npos ? n : n.substr(colon + 1);
}

// Calls fn for every child element whose local name is name, in document order.
template <typename Fn>
util::Error ForEachChild(const pugi::xml_node& parent, std::string_view name, Fn&& fn) {
  // Text, comment and other non-element nodes are skipped. The first error fn returns stops the
  // walk and is passed on.
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || LocalName(c.name()) != name) continue;
    if (util::Error e = fn(c)) return e;
  }
  return {};
}

// Returns a null node when no child matches; callers test it by its boolean conversion.
inline pugi::xml_node FirstChild(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_element && LocalName(c.name()) == name) return c;
  }
  return {};
}

// Attribute names are compared by local name as well. An absent attribute gives an empty view, and
// a found value points into the parsed document, so it is valid only while that document lives.
inline std::string_view Attr(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute()) {
    if (LocalName(a.name()) == name) return a.value();
  }
  return {};
}

util::Error ReadCriterionXml(const pugi::xml_node& node, legacy::XmlCriterion& c);

template <typename T>
util::Error ReadXml(const pugi::xml_node& node, T& v);

// Reads field `name` of parent into v. Scalars take their last occurrence; lists
// get one item per occurrence.
template <typename T>
util::Error ReadXmlField(const pugi::xml_node& parent, std::string_view name, T& v) {
  // Each occurrence adds one column taken from its attributes, appended to what v already holds.
  if constexpr (std::is_same_v<T, std::vector<legacy::XmlColumn>>) {
    return ForEachChild(parent, name, [&](const pugi::xml_node& n) {
      v.push_back(legacy::XmlColumn{std::string(Attr(n, "Name")), std::string(Attr(n, "ColumnType"))});
      return util::Error();
    });
  } else if constexpr (std::is_same_v<T, std::vector<legacy::XmlCriterion>>) {
    // Every wrapper with this name contributes its Criterion children, so two wrappers
    // concatenate. The first criterion that fails stops reading, leaving the items already
    // appended in v.
    return ForEachChild(parent, name, [&](const pugi::xml_node& wrapper) {
      return ForEachChild(wrapper, "Criterion", [&](const pugi::xml_node& n) {
        legacy::XmlCriterion c;
        if (util::Error e = ReadCriterionXml(n, c)) return e;
        v.push_back(std::move(c));
        return util::Error();
      });
    });
  } else if constexpr (IsVector<T>::value) {
    // Each occurrence is read as a whole item and appended.
    return ForEachChild(parent, name, [&](const pugi::xml_node& n) {
      typename IsVector<T>::Item item{};
      if (util::Error e = ReadXml(n, item)) return e;
      v.push_back(std::move(item));
      return util::Error();
    });
  } else {
    // Scalars and records: each occurrence is read into a fresh value and assigned, so the last
    // wins. For example, <Decimals>2</Decimals><Decimals>3</Decimals> gives 3. No occurrence
    // leaves v unchanged, and an occurrence that fails to read returns its error.
    return ForEachChild(parent, name, [&](const pugi::xml_node& n) {
      T item{};
      if (util::Error e = ReadXml(n, item)) return e;
      v = std::move(item);
      return util::Error();
    });
  }
}

// Reads one element into v.
template <typename T>
util::Error ReadXml(const pugi::xml_node& node, T& v) {
  if constexpr (std::is_same_v<T, std::string>) {
    v = legacy::XmlNodeText(node);
    return {};
  } else if constexpr (std::is_same_v<T, bool>) {
    // Switch and number parse errors are returned as the legacy parsers report them.
    return legacy::ParseXmlBool(legacy::XmlNodeText(node), v);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return legacy::ParseXmlInt(legacy::XmlNodeText(node), v);
  } else if constexpr (std::is_same_v<T, double>) {
    return legacy::ParseXmlFloat(legacy::XmlNodeText(node), v);
  } else if constexpr (std::is_same_v<T, legacy::XmlColor>) {
    // The channels are read in Blue, Green, Red order and reading stops at the first one that
    // fails, with earlier channels already set.
    if (util::Error e = legacy::ParseXmlInt(Attr(node, "Blue"), v.Blue)) return e;
    if (util::Error e = legacy::ParseXmlInt(Attr(node, "Green"), v.Green)) return e;
    return legacy::ParseXmlInt(Attr(node, "Red"), v.Red);
  } else {
    static_assert(Record<T>);
    // ForEachField cannot stop early, so the first error is latched and the !err test skips every
    // later field.
    util::Error err;
    ForEachField<T>([&](const auto& f) {
      if (!err) err = ReadXmlField(node, f.xml, v.*(f.member));
    });
    return err;
  }
}

// ---------------------------------------------------------------------------
// JSON writer

template <typename T>
Json ToJson(const T& v) {
  if constexpr (std::is_same_v<T, double>) {
    // NaN and infinity are sent as 0.0, since JSON numbers cannot hold them.
    return std::isfinite(v) ? Json(v) : Json(0.0);
  } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t>) {
    return Json(v);
  } else if constexpr (IsVector<T>::value) {
    // An empty list is sent as null, not []. FromJson leaves null fields at their defaults, so an
    // empty list still decodes as empty.
    if (v.empty()) return Json(nullptr);
    Json a = Json::array();
    for (const auto& item : v) a.push_back(ToJson(item));
    return a;
  } else if constexpr (std::is_same_v<T, legacy::XmlCriterion> || std::is_same_v<T, legacy::XmlColumn>) {
    // Criteria and columns use the model's own to_json rather than the tables above.
    return Json(v);  // the model records' own JSON form
  } else {
    static_assert(Record<T>);
    Json o = Json::object();
    // Keys follow table order, which ordered_json keeps.
    ForEachField<T>([&](const auto& f) { o[std::string(f.json)] = ToJson(v.*(f.member)); });
    return o;
  }
}

// ---------------------------------------------------------------------------
// JSON decoder (page values)

struct DecodeErrors {
  // Collects every mismatch so Decode can report all of them at once.
  std::vector<std::string> items;
  void Add(const std::string& path, std::string_view want, const Json& got) {
    // For example: 'decimals' expected type 'int64', got unconvertible type 'string'.
    items.push_back(util::Format("'%s' expected type '%s', got unconvertible type '%s'", path, want,
                                 std::string_view(got.type_name())));
  }
};

inline std::string Join(const std::string& path, std::string_view name) {
  // Builds dotted paths: "" plus "kpis" gives "kpis", and "kpi_setups[0]" plus "label" gives
  // "kpi_setups[0].label".
  return path.empty() ? std::string(name) : path + "." + std::string(name);
}

// The member of an object for a field: the exact name first, else the first whose
// name equals it with letter case ignored.
inline const Json* Member(const Json& object, std::string_view name) {
  // One exact lookup first, then a linear scan in insertion order. If "Decimals" and "DECIMALS"
  // are both present without "decimals", the one earlier in the object wins.
  if (auto it = object.find(std::string(name)); it != object.end()) return &*it;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (util::AsciiEqualFold(it.key(), name)) return &it.value();
  }
  return nullptr;
}

template <typename T>
void FromJson(const Json& j, T& v, const std::string& path, DecodeErrors& errs) {
  // Null at any depth leaves v as it was (the default from Decode) and is never an error.
  if (j.is_null()) return;
  if constexpr (std::is_same_v<T, std::string>) {
    if (j.is_string())
      v = j.get<std::string>();
    else
      errs.Add(path, "string", j);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (j.is_boolean())
      v = j.get<bool>();
    else
      errs.Add(path, "bool", j);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    // nlohmann reports unsigned values as integers too, so unsigned ones are excluded here and
    // handled below.
    if (j.is_number_integer() && !j.is_number_unsigned()) {
      v = j.get<std::int64_t>();
    } else if (j.is_number_unsigned() && j.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      v = static_cast<std::int64_t>(j.get<std::uint64_t>());
    } else if (j.is_number_float() && std::isfinite(j.get<double>()) && std::fabs(j.get<double>()) < 9.2e18) {
      v = static_cast<std::int64_t>(std::trunc(j.get<double>()));
    } else {
      errs.Add(path, "int64", j);
    }
  } else if constexpr (std::is_same_v<T, double>) {
    // Any number is accepted, integers included, converted to double.
    if (j.is_number())
      v = j.get<double>();
    else
      errs.Add(path, "float64", j);
  } else if constexpr (IsVector<T>::value) {
    // A non-array leaves v untouched. Inside an array, an item that fails is still pushed with its
    // default and its error is recorded under its index, such as "kpis[2]".
    if (!j.is_array()) {
      errs.Add(path, "list", j);
      return;
    }
    T out;
    out.reserve(j.size());
    for (std::size_t i = 0; i < j.size(); ++i) {
      typename IsVector<T>::Item item{};
      FromJson(j[i], item, path + "[" + std::to_string(i) + "]", errs);
      out.push_back(std::move(item));
    }
    // The list is built separately and replaces v whole, so items never accumulate onto an earlier
    // value.
    v = std::move(out);
  } else {
    static_assert(Record<T>);
    if (!j.is_object()) {
      // A root that is not an object is reported under the path "value".
      errs.Add(path.empty() ? std::string("value") : path, "map", j);
      return;
    }
    ForEachField<T>([&](const auto& f) {
      // Fields missing from the object keep their defaults; keys that match no field are ignored.
      if (const Json* m = Member(j, f.json)) FromJson(*m, v.*(f.member), Join(path, f.json), errs);
    });
  }
}

template <typename T>
util::Result<T> Decode(const Json& j) {
  // Decodes into a value-initialised T. On any mismatch the message is a count line, a blank line,
  // then one "* " line per error. For two mismatches that is "2 error(s) decoding:", an empty
  // line, and two bullet lines.
  T out{};
  DecodeErrors errs;
  FromJson(j, out, "", errs);
  if (errs.items.empty()) return out;
  std::string msg = util::Format("%d error(s) decoding:\n", static_cast<std::int64_t>(errs.items.size()));
  for (const auto& e : errs.items) msg += "\n* " + e;
  return util::Fail(util::Error(msg));
}

}  // namespace settings::fields
