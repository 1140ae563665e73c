/*
 * Reads, writes and converts the per-view settings documents. Stored text goes through
 * OpenEnvelope, which parses it with pugixml and finds DocumentElement. The field-table reader in
 * fields then reads the named row elements. Writing goes the other way: the field-table writer
 * fills an XmlBuilder, and Envelope wraps the rows. Page values are decoded by fields::Decode, and
 * the to_json/from_json pairs at the end let nlohmann convert the records directly. KPI tiles and
 * simulation KPI setups get a NewUUID wherever their ID is empty, both after parsing and before
 * writing.
 */
#include "app/settings/documents.hpp"

#include <sodium.h>

#include <mutex>

#include "app/settings/fields.hpp"
#include "util/ascii.hpp"

namespace settings {

namespace fields {

// Fills one criterion from its element. LogicOperator and CompareType go through ReadXmlField, so
// the last occurrence wins and a value that does not read is returned as the error. Column comes
// from the attributes of the first Column child; a missing attribute gives empty text. Target gets
// one entry per Value inside every Values child, appended to whatever c already holds.
util::Error ReadCriterionXml(const pugi::xml_node& node, legacy::XmlCriterion& c) {
  if (util::Error e = ReadXmlField(node, "LogicOperator", c.LogicOperator)) return e;
  if (pugi::xml_node col = FirstChild(node, "Column")) {
    c.Column.Name = Attr(col, "Name");
    c.Column.ColumnType = Attr(col, "ColumnType");
  }
  if (util::Error e = ReadXmlField(node, "CompareType", c.CompareType)) return e;
  return ForEachChild(node, "Values", [&](const pugi::xml_node& values) {
    return ForEachChild(values, "Value", [&](const pugi::xml_node& v) {
      c.Target.push_back(legacy::XmlNodeText(v));
      return util::Error();
    });
  });
}

}  // namespace fields

namespace {

using fields::Json;

// The local name OpenEnvelope requires of the root element; Envelope writes the same name
// literally.
constexpr std::string_view kRoot = "DataTable";

// The envelope around already written rows.
std::string Envelope(const std::string& rows) {
  std::string out;
  // Reserves the row text plus a fixed margin for the declaration and wrapper tags, so the appends
  // below rarely reallocate.
  out.reserve(rows.size() + 160);
  out.append(legacy::kXmlDeclaration).append("\n");
  out.append("<DataTable><diffgram><DocumentElement>");
  out.append(rows);
  out.append("</DocumentElement></diffgram></DataTable>");
  return out;
}

// Each row becomes its own rowName element inside one envelope. An empty list yields an empty
// DocumentElement, which ParseRows reads back as nullopt.
template <typename T>
std::string EncodeRows(std::string_view rowName, const std::vector<T>& rows) {
  legacy::XmlBuilder out;
  for (const auto& r : rows) fields::WriteXml(out, rowName, r);
  return Envelope(out.Take());
}

// The single-record form: one rowName element holding the record's fields in table order.
template <typename T>
std::string EncodeRow(std::string_view rowName, const T& row) {
  legacy::XmlBuilder out;
  fields::WriteXml(out, rowName, row);
  return Envelope(out.Take());
}

// Opens the envelope and finds DocumentElement; a null node when the document has none.
util::Result<pugi::xml_node> OpenEnvelope(std::string_view text, pugi::xml_document& doc) {
  // parse_ws_pcdata keeps whitespace-only text, so a value made only of spaces is not dropped.
  // parse_declaration keeps the declaration line as a node.
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;
  // The bytes are read as UTF-8 whatever the declaration says.
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8);
  // A missing or mismatched end tag leaves the elements read so far; that is tolerated.
  const bool partial = result.status == pugi::status_end_element_mismatch && doc.document_element();
  // Any other parse failure, or a mismatched end tag before any root element exists, is returned
  // with pugixml's byte offset and description.
  if (!result && !partial) {
    return util::Fail(util::Errorf("XML syntax error at offset %d: %s", static_cast<std::int64_t>(result.offset),
                                   result.description()));
  }
  pugi::xml_node root = doc.document_element();
  // Empty text, or text holding no element at all, has no root and fails with this error.
  if (!root) return util::Fail(util::Error("EOF"));
  // Only the local name is compared, so a namespace prefix on the root is accepted.
  if (fields::LocalName(root.name()) != kRoot) {
    return util::Fail(util::Errorf("expected element type <%s> but have <%s>", kRoot, fields::LocalName(root.name())));
  }
  pugi::xml_node diffgram = fields::FirstChild(root, "diffgram");
  // Without a diffgram, or without a DocumentElement inside it, the result is a null node and not
  // an error. Callers then return a default record or an absent list.
  if (!diffgram) return pugi::xml_node();
  return fields::FirstChild(diffgram, "DocumentElement");
}

// With no DocumentElement, the result is a value-initialised record. Otherwise each rowName child
// is read into a fresh record that replaces the previous one, so with two rows the last row wins
// whole; fields missing from that row keep their defaults.
template <typename T>
util::Result<T> ParseRow(std::string_view text, std::string_view rowName) {
  pugi::xml_document doc;
  auto de = OpenEnvelope(text, doc);
  if (!de) return util::Fail(de.error());
  T out{};
  if (!*de) return out;
  if (util::Error e = fields::ReadXmlField(*de, rowName, out)) return util::Fail(e);
  return out;
}

// Every rowName child becomes one list item. No rows, or no DocumentElement, gives nullopt, so an
// empty stored list and an absent one read back the same.
template <typename T>
util::Result<OptionalList<T>> ParseRows(std::string_view text, std::string_view rowName) {
  pugi::xml_document doc;
  auto de = OpenEnvelope(text, doc);
  if (!de) return util::Fail(de.error());
  std::vector<T> out;
  if (*de) {
    if (util::Error e = fields::ReadXmlField(*de, rowName, out)) return util::Fail(e);
  }
  if (out.empty()) return OptionalList<T>();
  return OptionalList<T>(std::move(out));
}

// Same as ParseRows, except that nullopt becomes an empty vector; errors pass through unchanged.
template <typename T>
util::Result<std::vector<T>> ParseRowsOrEmpty(std::string_view text, std::string_view rowName) {
  auto rows = ParseRows<T>(text, rowName);
  if (!rows) return util::Fail(rows.error());
  return rows->value_or(std::vector<T>());
}

// Only empty IDs are replaced; existing ones are kept. A stored row without an ID therefore gets a
// different ID on every parse until it is written back.
template <typename T>
void FillIDs(std::vector<T>& items) {
  for (auto& item : items) {
    if (item.ID.empty()) item.ID = NewUUID();
  }
}

}  // namespace

std::string NewUUID() {
  static std::once_flag init;
  // call_once makes sodium_init run a single time even when several threads ask for their first
  // UUID together.
  std::call_once(init, [] {
    if (sodium_init() < 0) return;  // randombytes still works, seeded on first use
  });
  unsigned char b[16];
  // Fills 16 random bytes; the next two lines overwrite part of bytes 6 and 8.
  randombytes_buf(b, sizeof b);
  // Keeps the low nibble of byte 6 and sets the high nibble to 4, the version digit of the text
  // form.
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);
  // Keeps the low six bits of byte 8 and sets the top two to binary 10, the variant bits.
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  // A hyphen before bytes 4, 6, 8 and 10 gives the 8-4-4-4-12 grouping. 32 hex digits plus 4
  // hyphens make the 36 characters reserved above.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0xf]);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Parse

util::Result<OverviewSettings> ParseOverviewSettingsXML(std::string_view text) {
  return ParseRow<OverviewSettings>(text, "OverviewSettings");
}
util::Result<CrossTableSettings> ParseCrossTableSettingsXML(std::string_view text) {
  return ParseRow<CrossTableSettings>(text, "CrossTableSettings");
}
util::Result<std::vector<KpiViewSettings>> ParseKpiViewSettingsXML(std::string_view text) {
  // The KPI row element is named MyAnalysisSettings. IDs are filled only when parsing succeeded.
  auto rows = ParseRowsOrEmpty<KpiViewSettings>(text, "MyAnalysisSettings");
  if (rows) FillIDs(*rows);
  return rows;
}
util::Result<DataViewSettings> ParseDataViewSettingsXML(std::string_view text) {
  return ParseRow<DataViewSettings>(text, "DataViewSettings");
}
util::Result<InfoViewSettings> ParseInfoViewSettingsXML(std::string_view text) {
  return ParseRow<InfoViewSettings>(text, "InfoViewSettings");
}
util::Result<OptionalList<ShownColumnSetting>> ParseShownColumnsSettingsXML(std::string_view text) {
  return ParseRows<ShownColumnSetting>(text, "shownColumns");
}
util::Result<OptionalList<ExpandColumnSetting>> ParseExpandColumnsSettingsXML(std::string_view text) {
  return ParseRows<ExpandColumnSetting>(text, "expandColumns");
}
util::Result<OptionalList<FixedColumnSetting>> ParseFixedColumnsSettingsXML(std::string_view text) {
  // Fixed column rows are stored under the element name importColumns, so the reader and writer
  // must keep using that name to read documents already stored.
  return ParseRows<FixedColumnSetting>(text, "importColumns");
}
util::Result<OptionalList<CategorizationSettings>> ParseCategorizationSettingsXML(std::string_view text) {
  return ParseRows<CategorizationSettings>(text, "categorizationSettings");
}
util::Result<std::vector<FixedSlicerSetting>> ParseFixedSlicerSettingsXML(std::string_view text) {
  return ParseRowsOrEmpty<FixedSlicerSetting>(text, "fixedSlicers");
}
util::Result<SimulationSettings> ParseSimulationSettingsXML(std::string_view text) {
  auto s = ParseRow<SimulationSettings>(text, "SimulationSettings");
  // Only the setups' own IDs are filled; the KPIs inside each setup keep the IDs they were read
  // with.
  if (s) FillIDs(s->KPISetups);
  return s;
}
util::Result<E2ETransactionSettings> ParseE2ETransactionSettingsXML(std::string_view text) {
  auto s = ParseRow<E2ETransactionSettings>(text, "E2ETransactionSettings");
  // Tests the raw text and not the parsed tree. A stored false stays false, and an absent element
  // gives true instead of the record's default. An element written self-closed or with a namespace
  // prefix does not contain this exact text, so it also reads as true.
  if (s && text.find("<ShowActualGraph>") == std::string_view::npos) s->ShowActualGraph = true;
  return s;
}

// ---------------------------------------------------------------------------
// Generate

util::Result<std::string> GenerateOverviewSettingsXML(const OverviewSettings& v) {
  return EncodeRow("OverviewSettings", v);
}
util::Result<std::string> GenerateCrossTableSettingsXML(const CrossTableSettings& v) {
  return EncodeRow("CrossTableSettings", v);
}
util::Result<std::string> GenerateKpiViewSettingsXML(std::vector<KpiViewSettings>& v) {
  // Fills IDs in the caller's vector before writing, so the caller holds the same IDs that were
  // stored.
  FillIDs(v);
  return EncodeRows("MyAnalysisSettings", v);
}
util::Result<std::string> GenerateDataViewSettingsXML(const DataViewSettings& v) {
  return EncodeRow("DataViewSettings", v);
}
util::Result<std::string> GenerateInfoViewSettingsXML(const InfoViewSettings& v) {
  return EncodeRow("InfoViewSettings", v);
}
util::Result<std::string> GenerateShownColumnsSettingsXML(const std::vector<ShownColumnSetting>& v) {
  return EncodeRows("shownColumns", v);
}
util::Result<std::string> GenerateExpandColumnsSettingsXML(const std::vector<ExpandColumnSetting>& v) {
  return EncodeRows("expandColumns", v);
}
util::Result<std::string> GenerateFixedColumnsSettingsXML(const std::vector<FixedColumnSetting>& v) {
  return EncodeRows("importColumns", v);
}
util::Result<std::string> GenerateCategorizationSettingsXML(const std::vector<CategorizationSettings>& v) {
  return EncodeRows("categorizationSettings", v);
}
util::Result<std::string> GenerateFixedSlicerSettingsXML(const std::vector<FixedSlicerSetting>& v) {
  return EncodeRows("fixedSlicers", v);
}
util::Result<std::string> GenerateSimulationSettingsXML(SimulationSettings& v) {
  // As for the KPI tiles: the caller's setups receive the IDs that are written.
  FillIDs(v.KPISetups);
  return EncodeRow("SimulationSettings", v);
}
util::Result<std::string> GenerateE2ETransactionSettingsXML(const E2ETransactionSettings& v) {
  return EncodeRow("E2ETransactionSettings", v);
}

// ---------------------------------------------------------------------------
// Convert

util::Result<OverviewSettings> ConvertToOverviewSettings(const Json& value) {
  // Decode gathers every type mismatch in one error instead of stopping at the first, and a null
  // value gives the default record.
  return fields::Decode<OverviewSettings>(value);
}
util::Result<CrossTableSettings> ConvertToCrossTableSettings(const Json& value) {
  return fields::Decode<CrossTableSettings>(value);
}
util::Result<std::vector<KpiViewSettings>> ConvertToKpiViewSettings(const Json& value) {
  return fields::Decode<std::vector<KpiViewSettings>>(value);
}
util::Result<DataViewSettings> ConvertToDataViewSettings(const Json& value) {
  return fields::Decode<DataViewSettings>(value);
}
util::Result<InfoViewSettings> ConvertToInfoViewSettings(const Json& value) {
  return fields::Decode<InfoViewSettings>(value);
}
util::Result<std::vector<ShownColumnSetting>> ConvertToShownColumnsSettings(const Json& value) {
  return fields::Decode<std::vector<ShownColumnSetting>>(value);
}
util::Result<std::vector<ExpandColumnSetting>> ConvertToExpandColumnsSettings(const Json& value) {
  return fields::Decode<std::vector<ExpandColumnSetting>>(value);
}
util::Result<std::vector<FixedColumnSetting>> ConvertToFixedColumnsSettings(const Json& value) {
  return fields::Decode<std::vector<FixedColumnSetting>>(value);
}
util::Result<std::vector<CategorizationSettings>> ConvertToCategorizationSettings(const Json& value) {
  return fields::Decode<std::vector<CategorizationSettings>>(value);
}
util::Result<std::vector<FixedSlicerSetting>> ConvertToFixedSlicerSettings(const Json& value) {
  return fields::Decode<std::vector<FixedSlicerSetting>>(value);
}
util::Result<SimulationSettings> ConvertToSimulationSettings(const Json& value) {
  return fields::Decode<SimulationSettings>(value);
}
util::Result<E2ETransactionSettings> ConvertToE2ETransactionSettings(const Json& value) {
  return fields::Decode<E2ETransactionSettings>(value);
}

// ---------------------------------------------------------------------------
// JSON towards the page

#define OV_SETTINGS_TO_JSON(T)                                            \
  void to_json(Json& j, const T& v) { j = fields::ToJson(v); }            \
  void from_json(const Json& j, T& v) {                                   \
    auto r = fields::Decode<T>(j);                                        \
    if (!r) throw Json::type_error::create(302, r.error().Message(), &j); \
    v = std::move(*r);                                                    \
  }
// Each listed record gets a to_json built on the field-table writer and a from_json that runs
// Decode. On failure, from_json throws a nlohmann type_error carrying the joined message, so
// j.get<T>() reports decode errors as exceptions.
OV_SETTINGS_TO_JSON(OverviewSettings)
OV_SETTINGS_TO_JSON(CrossTableSettings)
OV_SETTINGS_TO_JSON(KpiViewSettings)
OV_SETTINGS_TO_JSON(DataViewSettings)
OV_SETTINGS_TO_JSON(ShownColumnSetting)
OV_SETTINGS_TO_JSON(ExpandColumnSetting)
OV_SETTINGS_TO_JSON(FixedColumnSetting)
OV_SETTINGS_TO_JSON(CategorizationABCColorSetting)
OV_SETTINGS_TO_JSON(CategorizationSettings)
OV_SETTINGS_TO_JSON(FixedSlicerSetting)
OV_SETTINGS_TO_JSON(AdjustmentColumnKPI)
OV_SETTINGS_TO_JSON(AdjustmentColumnSliderConfig)
OV_SETTINGS_TO_JSON(AdjustmentColumn)
OV_SETTINGS_TO_JSON(SimulationKPISettings)
OV_SETTINGS_TO_JSON(SimulationKPISetup)
OV_SETTINGS_TO_JSON(SimulationSettings)
OV_SETTINGS_TO_JSON(E2ETransactionSettings)
#undef OV_SETTINGS_TO_JSON

void from_json(const Json& j, InfoViewSettings& v) {
  // InfoViewSettings is written out by hand only because its to_json below differs; decoding is
  // the same as the macro's.
  auto r = fields::Decode<InfoViewSettings>(j);
  if (!r) throw Json::type_error::create(302, r.error().Message(), &j);
  v = std::move(*r);
}

void to_json(Json& j, const InfoViewSettings& v) {
  // ToJson turns empty lists into null. The page receives [] instead for these two list fields;
  // the other fields keep ToJson's output.
  j = fields::ToJson(v);
  if (j["shown_columns_left"].is_null()) j["shown_columns_left"] = Json::array();
  if (j["shown_columns_right"].is_null()) j["shown_columns_right"] = Json::array();
}

}  // namespace settings
