/*
 * Encodes setup records to JSON, supplies the typed readers used to decode them, and compares and
 * queries setups. Each to_json overload writes the keys named in the field tables, and many
 * optional strings are left out when empty. The decode namespace finds a key by exact then ASCII
 * case-insensitive match, checks the JSON type for each C++ type, and reports mismatches in one
 * fixed message form. It also turns Base64 and raw JSON back into strings. The last part holds
 * equality rules and lookups on Setup, which use field subsets that differ from record to record.
 */
#include "setup/records.hpp"

#include <sodium.h>

#include <ctime>

#include "util/ascii.hpp"
#include "util/format.hpp"
#include "util/hash_file.hpp"

namespace setup {

namespace {

// ---- encoding helpers ----

void PutIfNotEmpty(Json& j, const char* key, const std::string& v) {
  // An empty value leaves the key out entirely.
  if (!v.empty()) j[key] = v;
}

// Raw text is parsed rather than inserted as a string, so it nests as a JSON value.
Json RawValue(const std::string& raw) {
  // Throws on an invalid document, which the Encode helpers report.
  return Json::parse(raw);
}

std::string Base64(const std::string& bytes) { return util::Base64Encode(bytes); }

}  // namespace

// ---- to_json ----

void to_json(Json& j, const ParsingOptions& v) {
  j = Json::object();
  PutIfNotEmpty(j, "decimal_separator", v.DecimalSeparator);
  PutIfNotEmpty(j, "thousand_separator", v.ThousandSeparator);
  PutIfNotEmpty(j, "date_format", v.DateFormat);
}

void to_json(Json& j, const Column& v) {
  j = Json::object();
  j["name"] = v.Name;
  j["type"] = v.Type;
  j["parsing_options"] = v.Options;
  PutIfNotEmpty(j, "description", v.Description);
}

void to_json(Json& j, const FileDescription& v) {
  j = Json::object();
  j["field_separator"] = v.FieldSeparator;
  j["default_parsing_options"] = v.DefaultParsingOptions;
  j["columns"] = v.Columns;
  PutIfNotEmpty(j, "charset", v.Charset);
  // False is left out, so the key appears only when it is true.
  if (v.UseCRLF) j["use_crlf"] = true;
}

void to_json(Json& j, const HourMinute& v) { j = Json{{"hour", v.Hour}, {"minute", v.Minute}}; }

void to_json(Json& j, const Schedule& v) {
  j = Json::object();
  j["data_available"] = v.DataAvailable;
  j["deadline"] = v.Deadline;
}

void to_json(Json& j, const Info& v) {
  j = Json::object();
  j["company_name"] = v.CompanyName;
  j["creation_time"] = v.CreationTime;
  j["description"] = v.Description;
  j["ice"] = v.ICE;
  j["latest_key"] = v.LatestKey;
}

void to_json(Json& j, const FTPLocation& v) {
  // These three keys are always written, even when empty; the fingerprint is written only when
  // set.
  j = Json{{"server", v.Server}, {"username", v.Username}, {"password", v.Password}};
  if (!v.Fingerprint.empty()) j["fingerprint"] = v.Fingerprint;
}

void to_json(Json& j, const HTTPLocation& v) {
  j = Json::object();
  j["url"] = v.URL;
  j["method"] = v.Method;
  if (!v.Headers.empty()) {
    Json h = Json::object();
    for (const auto& [k, val] : v.Headers) h[k] = val;  // sorted keys
    j["headers"] = h;
  }
  // The bytes are written as Base64 text, matching the Bytes entry in the field table.
  if (!v.Payload.empty()) j["payload"] = Base64(v.Payload);
  if (!v.Fingerprint.empty()) j["fingerprint"] = v.Fingerprint;
}

void to_json(Json& j, const BucketLocation& v) {
  j = Json{{"organization_id", v.OrganizationID}, {"bucket", v.Bucket}};
}

void to_json(Json& j, const Location& v) {
  j = Json::object();
  j["name"] = v.Name;
  j["type"] = v.Type;
  // An empty Source becomes null. Any other text is parsed, so malformed text throws out of
  // to_json.
  j["source"] = v.Source.empty() ? Json(nullptr) : RawValue(v.Source);
}

void to_json(Json& j, const Input& v) {
  j = Json::object();
  j["source"] = v.Source;
  j["path"] = v.Path;
  j["table"] = v.Table;
  j["file_description"] = v.Description;
  j["monitor_file"] = v.MonitorFile;
  j["ignore_empty_file"] = v.IgnoreEmpty;
  j["force_export"] = v.ForceExport;
}

void to_json(Json& j, const Transformation& v) {
  j = Json::object();
  j["file"] = v.File;
  j["query_file"] = v.QueryFile;
  j["file_description"] = v.Description;
  PutIfNotEmpty(j, "description", v.Text);
  j["force_export"] = v.ForceExport;
}

void to_json(Json& j, const Aggregation& v) {
  j = Json::object();
  j["file"] = v.File;
  j["function"] = v.Function;
  j["arguments"] = v.Arguments;
  j["file_description"] = v.Description;
  PutIfNotEmpty(j, "description", v.Text);
  j["force_export"] = v.ForceExport;
}

void to_json(Json& j, const Download& v) { j = Json{{"file", v.File}, {"source", v.Source}, {"path", v.Path}}; }

void to_json(Json& j, const CalculationOutput& v) {
  j = Json::object();
  j["type"] = v.Type;
  j["file"] = v.File;
  // The output is left out when empty; when present it is parsed, so malformed text throws.
  if (!v.Output.empty()) j["output"] = RawValue(v.Output);
}

void to_json(Json& j, const CsvCalculationOutput& v) {
  j = Json::object();
  j["file_description"] = v.Description;
}

void to_json(Json& j, const Calculation& v) {
  j = Json::object();
  j["input_file"] = v.InputFile;
  j["model_file"] = v.ModelFile;
  j["model_type"] = v.ModelType;
  j["outputs"] = v.Outputs;
}

void to_json(Json& j, const ExecutableDataSource& v) { j = Json{{"alias", v.Alias}, {"table", v.Table}}; }

void to_json(Json& j, const Executable& v) {
  j = Json::object();
  j["file"] = v.File;
  j["exec_file"] = v.ExecutableFile;
  j["file_description"] = v.Description;
  PutIfNotEmpty(j, "description", v.Text);
  j["language"] = v.Language;
  PutIfNotEmpty(j, "pipeline_definition_file", v.PipelineDefinitionFile);
  PutIfNotEmpty(j, "entry_pipeline", v.EntryPipeline);
  PutIfNotEmpty(j, "cutoff_date_override", v.CutoffDateOverride);
  if (!v.DataSources.empty()) j["data_sources"] = v.DataSources;
}

void to_json(Json& j, const Upload& v) {
  j = Json::object();
  j["file"] = v.File;
  j["location"] = v.Source;
  PutIfNotEmpty(j, "path", v.Path);
}

void to_json(Json& j, const BucketUpload& v) {
  j = Json::object();
  j["project_file"] = v.ProjectFile;
  j["drilldown_file"] = v.DrilldownFile;
  j["drilldown_name"] = v.DrilldownName;
  j["forecast_file"] = v.ForecastFile;
  j["raw_file"] = v.RawFile;
  j["processed_file"] = v.ProcessedFile;
  j["location"] = v.Location;
}

void to_json(Json& j, const File& v) {
  j = Json::object();
  j["name"] = v.Name;
  // The data is always written, with empty bytes giving an empty Base64 string.
  j["data"] = Base64(v.Data);
  j["last_modified"] = v.LastModified;
}

void to_json(Json& j, const FileInfo& v) { j = Json{{"name", v.Name}, {"last_modified", v.LastModified}}; }

void to_json(Json& j, const Group& v) {
  j = Json::object();
  j["id"] = v.ID;
  j["name"] = v.Name;
  j["item_ids"] = v.ItemIDs;
}

// ---- decoding ----

namespace decode {

// An exact key is preferred. Otherwise the first key in iteration order that matches ignoring
// ASCII case is used, so with "NAME" and "Name" present, a lookup of "name" returns whichever
// comes first. A non-object always gives null.
const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto exact = obj.find(std::string(key));
  if (exact != obj.end()) return &*exact;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    if (util::AsciiEqualFold(it.key(), key)) return &it.value();
  }
  return nullptr;
}

util::Error TypeError(std::string_view key, std::string_view want) {
  return util::Errorf("json: cannot unmarshal value of field %s into %s", key, want);
}

util::Error ObjectCheck(const Json& j) {
  if (!j.is_object()) return util::Error("json: cannot unmarshal non-object value");
  return {};
}

util::Error Value(const Json& v, std::string_view key, std::string& out) {
  if (!v.is_string()) return TypeError(key, "string");
  out = v.get<std::string>();
  return {};
}

util::Error Value(const Json& v, std::string_view key, bool& out) {
  if (!v.is_boolean()) return TypeError(key, "bool");
  out = v.get<bool>();
  return {};
}

util::Error Value(const Json& v, std::string_view key, std::int64_t& out) {
  // nlohmann reports unsigned values as integers too, so signed ones are read on this branch
  // first.
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<std::int64_t>();
    return {};
  }
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // A value above INT64_MAX, such as 9223372036854775808, is refused rather than wrapped. Floats
    // like 1.0 reach the final error.
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return TypeError(key, "int64");
    out = static_cast<std::int64_t>(u);
    return {};
  }
  return TypeError(key, "int64");
}

util::Error Value(const Json& v, std::string_view key, std::vector<std::string>& out) {
  if (!v.is_array()) return TypeError(key, "array");
  // Earlier contents are discarded before the items are read.
  out.clear();
  for (const Json& item : v) {
    if (!item.is_string()) return TypeError(key, "string");
    out.push_back(item.get<std::string>());
  }
  return {};
}

util::Error Value(const Json& v, std::string_view key, std::map<std::string, std::string>& out) {
  // The map is not cleared, so decoded keys are merged into existing entries, and keys already
  // present are overwritten.
  if (!v.is_object()) return TypeError(key, "map");
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (!it.value().is_string()) return TypeError(key, "string");
    out[it.key()] = it.value().get<std::string>();
  }
  return {};
}

util::Error Base64(const Json& v, std::string_view key, std::string& out) {
  std::string text;
  if (util::Error e = Value(v, key, text)) return e;
  // Empty text gives empty bytes without calling libsodium.
  if (text.empty()) {
    out.clear();
    return {};
  }
  // Decoded Base64 is never longer than its text, so text.size() is enough room; eight characters
  // yield at most six bytes.
  std::string bin(text.size(), '\0');
  std::size_t len = 0;
  // The standard alphabet is used with no ignored characters, so whitespace in the text makes
  // decoding fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return util::Errorf("illegal base64 data in field %s", key);
  }
  bin.resize(len);
  out = std::move(bin);
  return {};
}

// The value is stored as compact JSON text; this is the form that Raw fields keep.
std::string Raw(const Json& v) { return util::MarshalJson(v); }

}  // namespace decode

util::Result<std::string> CompactRaw(std::string_view raw) {
  try {
    // Re-marshalling a parsed document gives the compact form; a parse error's message becomes the
    // returned error.
    return util::MarshalJson(Json::parse(raw));
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

// ---- equality and lookups ----

bool Column::Equals(const Column& o) const {
  // Description is not compared, so two columns differing only in description are equal.
  return Name == o.Name && Type == o.Type && Options.DateFormat == o.Options.DateFormat &&
         Options.DecimalSeparator == o.Options.DecimalSeparator &&
         Options.ThousandSeparator == o.Options.ThousandSeparator;
}

bool Info::Equals(const Info& o) const {
  // LatestKey is not compared.
  return ICE == o.ICE && CompanyName == o.CompanyName && CreationTime == o.CreationTime && Description == o.Description;
}

bool Location::Equals(const Location& o) const {
  return Name == o.Name && Type == o.Type && RawEquals(Source, o.Source);
}

bool Setup::Verify() const {
  // A setup with no locations fails, as does any location whose source does not verify.
  if (Locations.empty()) return false;
  for (const Location& l : Locations) {
    if (!l.VerifySource().first) return false;
  }
  return true;
}

bool Setup::Equals(const Setup& other) const {
  // Every location of this setup must have an equal one in other, while extra locations in other
  // are ignored. A setup with no locations compares equal to any other.
  if (this == &other || Locations.empty()) return true;
  for (const Location& mine : Locations) {
    bool found = false;
    for (const Location& theirs : other.Locations) {
      if (mine.Equals(theirs)) {
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

bool Setup::EqualsFull(const Setup& other) const {
  if (this == &other) return true;
  // Adds the Info fields to the location comparison.
  return Equals(other) && Info.Equals(other.Info);
}

util::Result<std::string_view> Setup::GetFile(std::string_view name) const {
  for (const File& f : Files) {
    // The first file with that exact name wins; the view points into its Data and lasts only while
    // that file is unchanged.
    if (f.Name == name) return std::string_view(f.Data);
  }
  return util::Fail(util::Errorf("file not found in setup: %s", name));
}

util::Error Setup::HandleData() {
  // Stamps the current time in seconds from std::time; this never returns an error.
  Info.CreationTime = static_cast<std::int64_t>(std::time(nullptr));
  return {};
}

}  // namespace setup
