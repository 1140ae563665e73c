/*
 * Converts table definitions between their stored XML, SQL fragments and JSON, and builds the
 * definition list for a project from its imported columns and model. EncodeTables and DecodeTables
 * carry the "DataSource" document, BuildDataSourceTables makes its content, and GetColumns and
 * TableColumnsSql turn one definition into SELECT and CREATE text. Import columns have their own
 * XML form, written as a fixed template and read back by plain text search.
 */
#include "legacy/tables.hpp"

#include <algorithm>

#include "legacy/model_xml.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/table_definition.hpp"
#include "legacy/xml_text.hpp"
#include "util/format.hpp"

namespace legacy {

// Each column is written as an empty element whose attributes carry its name and type, the form
// DecodeTables reads.
std::string EncodeTables(const std::vector<XmlTable>& tables) {
  XmlBuilder out;
  out.Raw(kXmlDeclaration);
  out.Open("Tables");
  for (const auto& table : tables) {
    out.Open("Table");
    out.Element("Name", table.Name);
    out.Open("Columns");
    for (const auto& c : table.Columns) out.Empty("Column", {{"Name", c.Name}, {"ColumnType", c.ColumnType}});
    out.Close("Columns");
    out.Close("Table");
  }
  out.Close("Tables");
  return out.Take();
}

util::Result<std::vector<XmlTable>> DecodeTables(std::string_view text) {
  pugi::xml_document doc;
  if (util::Error err = ParseXmlDocument(text, doc)) return util::Fail(err);
  std::vector<XmlTable> tables;
  // Only direct "Table" children of the root element count; a table without a "Name" element gets
  // the text XmlNodeText yields for an absent node.
  for (pugi::xml_node t = doc.document_element().child("Table"); t; t = t.next_sibling("Table")) {
    XmlTable table;
    table.Name = XmlNodeText(t.child("Name"));
    // Columns from several "Columns" elements of one table are merged in document order.
    for (pugi::xml_node cols = t.child("Columns"); cols; cols = cols.next_sibling("Columns")) {
      for (pugi::xml_node c = cols.child("Column"); c; c = c.next_sibling("Column")) {
        // A missing attribute gives pugixml's empty value, so a column may have an empty name or
        // type.
        table.Columns.push_back({c.attribute("Name").value(), c.attribute("ColumnType").value()});
      }
    }
    tables.push_back(std::move(table));
  }
  return tables;
}

// ColumnCount counts every column, duplicates included, while SelectList uses the sanitised names.
TableData GetColumns(const XmlTable& table) {
  TableData data;
  data.ColumnCount = static_cast<std::int64_t>(table.Columns.size());
  for (const auto& c : table.Columns) {
    const std::string name = SanitizeColumn(c.Name);
    if (!data.SelectList.empty()) data.SelectList += ", ";
    // NULLs read as empty text: column O'x gives "COALESCE(`O´x`, '') AS `O´x`".
    data.SelectList += util::Format("COALESCE(`%s`, '') AS `%s`", name, name);
    data.Names.push_back(c.Name);
    data.Types.push_back(c.ColumnType);
  }
  return data;
}

// Any type other than ID, Date and Number, "NewABC" and "Text" included, becomes case-insensitive
// text.
std::string_view SqlDeclaration(std::string_view column_type) {
  if (column_type == "ID") return "VarChar(255)";
  if (column_type == "Date") return "Timestamp";
  if (column_type == "Number") return "Decimal";
  return "VarChar(255) COLLATE UTF8CI";
}

// Columns A "ID" and B "Number" give "`A` VarChar(255), `B` Decimal".
std::string TableColumnsSql(const XmlTable& table) {
  std::string columns;
  for (const auto& c : table.Columns) {
    columns += util::Format("%s`%s` %s", columns.empty() ? "" : ", ", SanitizeColumn(c.Name), SqlDeclaration(c.ColumnType));
  }
  return columns;
}

// Output order is the project settings table, the settings table, one table per model node, then
// the raw, filtered and state tables.
std::vector<XmlTable> BuildDataSourceTables(const std::vector<ImportColumn>& import_columns, const XmlModel& model,
                                            const std::vector<XmlTable>& stored) {
  XmlTable settings_project{std::string(kSettingsProjectTable), {}};
  XmlTable settings_table{std::string(kSettingsTable), {}};
  for (const auto& t : stored) {
    // Stored settings tables are copied whole; when absent they start with no columns, and a
    // repeated name keeps the last one.
    if (t.Name == kSettingsProjectTable) settings_project = t;
    if (t.Name == kSettingsTable) settings_table = t;
  }

  // Item key: the ID columns joined with "_"; with two or more it is an extra column.
  std::vector<std::string> ids;
  for (const auto& c : import_columns) {
    if (c.ColumnType == "ID") ids.push_back(c.Name);
  }
  std::string key;
  // IDs "A" and "B" give key "A_B"; raw then holds A "Text", B "Text" and A_B "ID". A single ID
  // "A" keeps its "ID" type and adds no column.
  for (std::size_t i = 0; i < ids.size(); ++i) key += (i > 0 ? "_" : "") + ids[i];
  const bool composite = ids.size() >= 2;

  XmlTable raw{std::string(kRawDataTable), {}};
  for (const auto& c : import_columns) {
    const bool is_id = std::find(ids.begin(), ids.end(), c.Name) != ids.end();
    raw.Columns.push_back({c.Name, composite && is_id ? "Text" : c.ColumnType});
  }
  if (composite) raw.Columns.push_back({key, "ID"});
  // Filtered and state copy the raw columns now, so only state receives the model columns added
  // below.
  XmlTable filtered{std::string(kFilteredDataTable), raw.Columns};
  XmlTable state{std::string(kStateTable), raw.Columns};

  std::vector<XmlTable> results;
  for (const auto& node : model.Nodes) {
    std::string name;
    std::string type;
    if (node.NodeType == kNodeTypeCategorization) {
      name = node.Element.Categorization.Name;
      type = "NewABC";
    } else if (node.NodeType == kNodeTypeCalculatedColumn) {
      name = node.Element.CalculatedColumn.Name;
      type = "Number";
    } else if (node.NodeType == kNodeTypeMatrixFormula) {
      name = node.Element.MatrixFormula.Name;
      type = "Number";
    } else {
      continue;
    }
    state.Columns.push_back({name, type});
    // Each node table pairs the item key column with the node's one computed column.
    results.push_back({node.TableName, {{key, "ID"}, {name, type}}});
  }

  std::vector<XmlTable> tables;
  // Five slots for the two settings tables and the raw, filtered and state tables.
  tables.reserve(results.size() + 5);
  tables.push_back(std::move(settings_project));
  tables.push_back(std::move(settings_table));
  for (auto& t : results) tables.push_back(std::move(t));
  tables.push_back(std::move(raw));
  tables.push_back(std::move(filtered));
  tables.push_back(std::move(state));
  return tables;
}

namespace {

constexpr std::string_view kImportColumnsHead =
    R"(<?xml version="1.0" encoding="utf-8"?><DataTable>)"
    R"(<xs:schema id="NewDataSet" xmlns="" xmlns:xs="http://www.w3.org/2001/XMLSchema")"
    R"( xmlns:msdata="urn:schemas-microsoft-com:xml-msdata">)"
    R"(<xs:element name="NewDataSet" msdata:IsDataSet="true" msdata:MainDataTable="importColumns")"
    R"( msdata:UseCurrentLocale="true"><xs:complexType><xs:choice minOccurs="0" maxOccurs="unbounded">)"
    R"(<xs:element name="importColumns"><xs:complexType><xs:sequence>)"
    R"(<xs:element name="Name" type="xs:string" minOccurs="0" />)"
    R"(<xs:element name="Type" type="xs:string" minOccurs="0" />)"
    R"(</xs:sequence></xs:complexType></xs:element></xs:choice></xs:complexType></xs:element></xs:schema>)"
    R"(<diffgr:diffgram xmlns:msdata="urn:schemas-microsoft-com:xml-msdata")"
    R"( xmlns:diffgr="urn:schemas-microsoft-com:xml-diffgram-v1"><DocumentElement>)";
constexpr std::string_view kImportColumnsTail = "</DocumentElement></diffgr:diffgram></DataTable>";

}  // namespace

// Row ids count from 1 and row orders from 0: the second column gives id "importColumns2" and
// rowOrder "1".
std::string EncodeImportColumns(const std::vector<ImportColumn>& columns) {
  std::string out(kImportColumnsHead);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    out += util::Format(R"(<importColumns diffgr:id="importColumns%d" msdata:rowOrder="%d" )"
                        R"(diffgr:hasChanges="inserted"><Name>)",
                        i + 1, i);
    AppendXmlEscaped(out, columns[i].Name);
    out += "</Name><Type>";
    AppendXmlEscaped(out, columns[i].ColumnType);
    out += "</Type></importColumns>";
  }
  out += kImportColumnsTail;
  return out;
}

// Tags are found by plain text search, not XML parsing; names and types are paired by position, so
// unequal counts are rejected.
util::Result<TableColumns> DecodeImportColumns(std::string_view text) {
  TableColumns out;
  for (auto& n : FindAllBetween(text, "<Name>", "</Name>")) out.Names.push_back(XmlUnescape(n));
  for (auto& t : FindAllBetween(text, "<Type>", "</Type>")) out.Types.push_back(XmlUnescape(t));
  if (out.Names.size() != out.Types.size()) return util::Fail(util::Error("Length of names and types doesn't match"));
  return out;
}

// Matches never overlap, since the search resumes after each end marker; a start with no end after
// it stops the scan, so "<a>x</a><a>y" yields only "x".
std::vector<std::string> FindAllBetween(std::string_view text, std::string_view start, std::string_view end) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t s = text.find(start, pos);
    if (s == std::string_view::npos) break;
    const std::size_t e = text.find(end, s + start.size());
    if (e == std::string_view::npos) break;
    out.emplace_back(text.substr(s + start.size(), e - s - start.size()));
    pos = e + end.size();
  }
  return out;
}

using Json = nlohmann::ordered_json;

// Keys are written in a fixed order, because the ordered JSON type keeps insertion order.
void to_json(Json& j, const XmlTable& v) {
  Json columns = Json::array();
  for (const auto& c : v.Columns) columns.push_back(Json{{"Name", c.Name}, {"ColumnType", c.ColumnType}});
  j = Json{{"Name", v.Name}, {"Columns", std::move(columns)}};
}

// Missing or null fields leave the member as it was, and columns are appended to any v already
// holds.
void from_json(const Json& j, XmlTable& v) {
  if (j.contains("Name") && !j["Name"].is_null()) j["Name"].get_to(v.Name);
  if (j.contains("Columns") && !j["Columns"].is_null()) {
    for (const auto& c : j["Columns"]) {
      XmlColumn col;
      if (c.contains("Name") && !c["Name"].is_null()) c["Name"].get_to(col.Name);
      if (c.contains("ColumnType") && !c["ColumnType"].is_null()) c["ColumnType"].get_to(col.ColumnType);
      v.Columns.push_back(std::move(col));
    }
  }
}

void to_json(Json& j, const ImportColumn& v) { j = Json{{"Name", v.Name}, {"ColumnType", v.ColumnType}}; }

// As for XmlTable, an absent or null field keeps the member's current value.
void from_json(const Json& j, ImportColumn& v) {
  if (j.contains("Name") && !j["Name"].is_null()) j["Name"].get_to(v.Name);
  if (j.contains("ColumnType") && !j["ColumnType"].is_null()) j["ColumnType"].get_to(v.ColumnType);
}

}  // namespace legacy
