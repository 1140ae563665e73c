/*
 * Maps ImportSettings to and from JSON and derives a file type from a path's extension. Writing
 * goes through the field table in the Describe specialization. Reading is done by hand, key by
 * key, so a missing or null key leaves the field's current value in place. Each entry of
 * import_columns is read the same way, member by member.
 */
#include "app/dataimport/import_settings.hpp"

#include "legacy/model_json.hpp"
#include "util/json_fields.hpp"

template <>
struct util::fields::Describe<dataimport::ImportSettings> {
  using R = dataimport::ImportSettings;
  // Pairs each JSON key with its member; the keys are the same ones FromJson reads.
  static constexpr auto kFields = std::make_tuple(
      F("filename", &R::filename), F("file_modified_date_time", &R::file_modified_date_time),
      F("import_columns", &R::import_columns), F("date_format", &R::date_format),
      F("decimal_separator", &R::decimal_separator), F("encoding", &R::encoding), F("file_type", &R::file_type),
      F("sheet_name", &R::sheet_name), F("text_qualifier", &R::text_qualifier),
      F("thousand_separator", &R::thousand_separator), F("field_delimiter", &R::field_delimiter));
};

namespace dataimport {

namespace {

template <typename Json>
void Text(const Json& j, const char* key, std::string& out) {
  const auto it = j.find(key);
  // A missing or null key leaves out untouched, so the default survives; a value that is not a
  // string makes get throw the library's type error.
  if (it != j.end() && !it->is_null()) out = it->template get<std::string>();
}

template <typename Json>
void FromJson(const Json& j, ImportSettings& v) {
  if (j.is_null()) return;
  // Null counts as no settings and leaves v as it is; any other value that is not an object throws
  // type_error 302.
  if (!j.is_object()) throw Json::type_error::create(302, "import settings must be an object", &j);
  Text(j, "filename", v.filename);
  Text(j, "file_modified_date_time", v.file_modified_date_time);
  if (const auto it = j.find("import_columns"); it != j.end() && !it->is_null()) {
    // A present list replaces the whole vector rather than adding to it, and a column without Name
    // or ColumnType keeps that member's default.
    v.import_columns.clear();
    for (const auto& c : *it) {
      legacy::XmlColumn column;
      Text(c, "Name", column.Name);
      Text(c, "ColumnType", column.ColumnType);
      v.import_columns.push_back(std::move(column));
    }
  }
  Text(j, "date_format", v.date_format);
  Text(j, "decimal_separator", v.decimal_separator);
  Text(j, "encoding", v.encoding);
  Text(j, "file_type", v.file_type);
  Text(j, "sheet_name", v.sheet_name);
  Text(j, "text_qualifier", v.text_qualifier);
  Text(j, "thousand_separator", v.thousand_separator);
  Text(j, "field_delimiter", v.field_delimiter);
}

// Lowers only ASCII capitals in ext, so want must already be lower case. Example: "XlSx" matches
// "xlsx", while "xls" fails on length.
bool ExtensionIs(std::string_view ext, std::string_view want) {
  if (ext.size() != want.size()) return false;
  for (std::size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != want[i]) return false;
  }
  return true;
}

}  // namespace

void to_json(nlohmann::ordered_json& j, const ImportSettings& v) { j = util::fields::ToJson(v); }
void from_json(const nlohmann::ordered_json& j, ImportSettings& v) { FromJson(j, v); }

std::string_view FileTypeForPath(std::string_view path) {
  // Only the text after the last '/' counts as the name, so a dot in a folder name is never taken
  // for the extension.
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return {};
  // Example: "data.backup.CSV" gives ext "CSV", which matches "csv"; a trailing dot gives an empty
  // ext and no type.
  const std::string_view ext = name.substr(dot + 1);
  if (ExtensionIs(ext, "csv")) return kFileTypeCSV;
  if (ExtensionIs(ext, "xlsx")) return kFileTypeExcel;
  return {};
}

}  // namespace dataimport
