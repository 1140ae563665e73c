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
  if (!v.empty()) j[key] = v;
}

Json RawValue(const std::string& raw) {
  // Throws on an invalid document, which the Encode helpers report.
  return Json::parse(raw);
}

std::string Base64(const std::string& bytes) { return util::Base64Encode(bytes); }

// ---- decoding helpers ----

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

util::Error Get(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_string()) return TypeError(key, "string");
  out = v->get<std::string>();
  return {};
}

util::Error Get(const Json& obj, std::string_view key, bool& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_boolean()) return TypeError(key, "bool");
  out = v->get<bool>();
  return {};
}

util::Error Get(const Json& obj, std::string_view key, std::int64_t& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return {};
  if (v->is_number_integer()) {
    out = v->get<std::int64_t>();
    return {};
  }
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return TypeError(key, "int64");
    out = static_cast<std::int64_t>(u);
    return {};
  }
  return TypeError(key, "int64");
}

util::Error GetBytes(const Json& obj, std::string_view key, std::string& out) {
  std::string text;
  if (util::Error e = Get(obj, key, text)) return e;
  if (text.empty()) {
    out.clear();
    return {};
  }
  std::string bin(text.size(), '\0');
  std::size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bin.data()), bin.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return util::Errorf("illegal base64 data in field %s", key);
  }
  bin.resize(len);
  out = std::move(bin);
  return {};
}

util::Error GetRaw(const Json& obj, std::string_view key, std::string& out) {
  const Json* v = Find(obj, key);
  if (!v) return {};
  out = util::MarshalJson(*v);
  return {};
}

template <typename T>
util::Error GetObject(const Json& obj, std::string_view key, T& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return {};
  return FromJson(*v, out);
}

util::Error GetStrings(const Json& obj, std::string_view key, std::vector<std::string>& out) {
  const Json* v = Find(obj, key);
  if (!v || v->is_null()) return {};
  if (!v->is_array()) return TypeError(key, "array");
  out.clear();
  for (const Json& item : *v) {
    if (!item.is_string()) return TypeError(key, "string");
    out.push_back(item.get<std::string>());
  }
  return {};
}

template <typename T>
util::Error GetList(const Json& obj, std::string_view key, std::vector<T>& out) {
  const Json* v = Find(obj, key);
  if (!v) return {};
  return FromJsonList(*v, out);
}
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

// ---- FromJson ----

#define OV_TRY(expr) \
  if (util::Error e_ = (expr)) return e_

util::Error FromJson(const Json& j, ParsingOptions& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "decimal_separator", v.DecimalSeparator));
  OV_TRY(Get(j, "thousand_separator", v.ThousandSeparator));
  return Get(j, "date_format", v.DateFormat);
}

util::Error FromJson(const Json& j, Column& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "name", v.Name));
  OV_TRY(Get(j, "type", v.Type));
  OV_TRY(GetObject(j, "parsing_options", v.Options));
  return Get(j, "description", v.Description);
}

util::Error FromJson(const Json& j, FileDescription& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "field_separator", v.FieldSeparator));
  OV_TRY(GetObject(j, "default_parsing_options", v.DefaultParsingOptions));
  OV_TRY(GetList(j, "columns", v.Columns));
  OV_TRY(Get(j, "charset", v.Charset));
  return Get(j, "use_crlf", v.UseCRLF);
}

namespace {
util::Error FromJsonHM(const Json& j, HourMinute& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "hour", v.Hour));
  return Get(j, "minute", v.Minute);
}
}  // namespace

util::Error FromJson(const Json& j, Schedule& v) {
  OV_TRY(ObjectCheck(j));
  if (const Json* a = Find(j, "data_available"); a && !a->is_null()) OV_TRY(FromJsonHM(*a, v.DataAvailable));
  if (const Json* d = Find(j, "deadline"); d && !d->is_null()) OV_TRY(FromJsonHM(*d, v.Deadline));
  return {};
}

util::Error FromJson(const Json& j, Info& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "company_name", v.CompanyName));
  OV_TRY(Get(j, "creation_time", v.CreationTime));
  OV_TRY(Get(j, "description", v.Description));
  OV_TRY(GetStrings(j, "ice", v.ICE));
  return Get(j, "latest_key", v.LatestKey);
}

util::Error FromJson(const Json& j, FTPLocation& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "server", v.Server));
  OV_TRY(Get(j, "username", v.Username));
  OV_TRY(Get(j, "password", v.Password));
  return Get(j, "fingerprint", v.Fingerprint);
}

util::Error FromJson(const Json& j, HTTPLocation& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "url", v.URL));
  OV_TRY(Get(j, "method", v.Method));
  if (const Json* h = Find(j, "headers"); h && !h->is_null()) {
    if (!h->is_object()) return TypeError("headers", "map");
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (!it.value().is_string()) return TypeError("headers", "string");
      v.Headers[it.key()] = it.value().get<std::string>();
    }
  }
  OV_TRY(GetBytes(j, "payload", v.Payload));
  return Get(j, "fingerprint", v.Fingerprint);
}

util::Error FromJson(const Json& j, BucketLocation& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "organization_id", v.OrganizationID));
  return Get(j, "bucket", v.Bucket);
}

util::Error FromJson(const Json& j, Location& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "name", v.Name));
  OV_TRY(Get(j, "type", v.Type));
  return GetRaw(j, "source", v.Source);
}

util::Error FromJson(const Json& j, Input& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "source", v.Source));
  OV_TRY(Get(j, "path", v.Path));
  OV_TRY(Get(j, "table", v.Table));
  OV_TRY(GetObject(j, "file_description", v.Description));
  OV_TRY(Get(j, "monitor_file", v.MonitorFile));
  OV_TRY(Get(j, "ignore_empty_file", v.IgnoreEmpty));
  return Get(j, "force_export", v.ForceExport);
}

util::Error FromJson(const Json& j, Transformation& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "file", v.File));
  OV_TRY(Get(j, "query_file", v.QueryFile));
  OV_TRY(GetObject(j, "file_description", v.Description));
  OV_TRY(Get(j, "description", v.Text));
  return Get(j, "force_export", v.ForceExport);
}

util::Error FromJson(const Json& j, Aggregation& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "file", v.File));
  OV_TRY(Get(j, "function", v.Function));
  OV_TRY(GetStrings(j, "arguments", v.Arguments));
  OV_TRY(GetObject(j, "file_description", v.Description));
  OV_TRY(Get(j, "description", v.Text));
  return Get(j, "force_export", v.ForceExport);
}

util::Error FromJson(const Json& j, Download& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "file", v.File));
  OV_TRY(Get(j, "source", v.Source));
  return Get(j, "path", v.Path);
}

util::Error FromJson(const Json& j, CalculationOutput& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "type", v.Type));
  OV_TRY(Get(j, "file", v.File));
  if (const Json* o = Find(j, "output"); o && !o->is_null()) v.Output = util::MarshalJson(*o);
  return {};
}

util::Error FromJson(const Json& j, CsvCalculationOutput& v) {
  OV_TRY(ObjectCheck(j));
  return GetObject(j, "file_description", v.Description);
}

util::Error FromJson(const Json& j, Calculation& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "input_file", v.InputFile));
  OV_TRY(Get(j, "model_file", v.ModelFile));
  OV_TRY(Get(j, "model_type", v.ModelType));
  return GetList(j, "outputs", v.Outputs);
}

namespace {
util::Error FromJsonDataSource(const Json& j, ExecutableDataSource& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "alias", v.Alias));
  return Get(j, "table", v.Table);
}
}  // namespace

util::Error FromJson(const Json& j, Executable& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "file", v.File));
  OV_TRY(Get(j, "exec_file", v.ExecutableFile));
  OV_TRY(GetObject(j, "file_description", v.Description));
  OV_TRY(Get(j, "description", v.Text));
  OV_TRY(Get(j, "language", v.Language));
  OV_TRY(Get(j, "pipeline_definition_file", v.PipelineDefinitionFile));
  OV_TRY(Get(j, "entry_pipeline", v.EntryPipeline));
  OV_TRY(Get(j, "cutoff_date_override", v.CutoffDateOverride));
  if (const Json* ds = Find(j, "data_sources"); ds && !ds->is_null()) {
    if (!ds->is_array()) return TypeError("data_sources", "array");
    for (const Json& item : *ds) {
      ExecutableDataSource s;
      OV_TRY(FromJsonDataSource(item, s));
      v.DataSources.push_back(std::move(s));
    }
  }
  return {};
}

util::Error FromJson(const Json& j, Upload& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "file", v.File));
  OV_TRY(Get(j, "location", v.Source));
  return Get(j, "path", v.Path);
}

util::Error FromJson(const Json& j, BucketUpload& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "project_file", v.ProjectFile));
  OV_TRY(Get(j, "drilldown_file", v.DrilldownFile));
  OV_TRY(Get(j, "drilldown_name", v.DrilldownName));
  OV_TRY(Get(j, "forecast_file", v.ForecastFile));
  OV_TRY(Get(j, "raw_file", v.RawFile));
  OV_TRY(Get(j, "processed_file", v.ProcessedFile));
  return Get(j, "location", v.Location);
}

util::Error FromJson(const Json& j, FileInfo& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "name", v.Name));
  return Get(j, "last_modified", v.LastModified);
}

util::Error FromJson(const Json& j, Group& v) {
  OV_TRY(ObjectCheck(j));
  OV_TRY(Get(j, "id", v.ID));
  OV_TRY(Get(j, "name", v.Name));
  return GetStrings(j, "item_ids", v.ItemIDs);
}

#undef OV_TRY

util::Result<std::string> CompactRaw(std::string_view raw) {
  try {
    return util::MarshalJson(Json::parse(raw));
  } catch (const std::exception& e) {
    return util::Fail(util::Error(e.what()));
  }
}

// ---- equality and lookups ----

bool Column::Equals(const Column& o) const {
  return Name == o.Name && Type == o.Type && Options.DateFormat == o.Options.DateFormat &&
         Options.DecimalSeparator == o.Options.DecimalSeparator &&
         Options.ThousandSeparator == o.Options.ThousandSeparator;
}

bool Info::Equals(const Info& o) const {
  return ICE == o.ICE && CompanyName == o.CompanyName && CreationTime == o.CreationTime && Description == o.Description;
}

bool Location::Equals(const Location& o) const {
  return Name == o.Name && Type == o.Type && RawEquals(Source, o.Source);
}

bool Setup::Verify() const {
  if (Locations.empty()) return false;
  for (const Location& l : Locations) {
    if (!l.VerifySource().first) return false;
  }
  return true;
}

bool Setup::Equals(const Setup& other) const {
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
  return Equals(other) && Info.Equals(other.Info);
}

util::Result<std::string_view> Setup::GetFile(std::string_view name) const {
  for (const File& f : Files) {
    if (f.Name == name) return std::string_view(f.Data);
  }
  return util::Fail(util::Errorf("file not found in setup: %s", name));
}

util::Error Setup::HandleData() {
  Info.CreationTime = static_cast<std::int64_t>(std::time(nullptr));
  return {};
}

}  // namespace setup
