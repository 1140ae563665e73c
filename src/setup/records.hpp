#pragma once
// The records of a pipeline setup, with the JSON keys under which they are stored.

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/error.hpp"
#include "util/json_fields.hpp"

namespace setup {

using Json = nlohmann::ordered_json;

struct ParsingOptions {
  std::string DecimalSeparator;
  std::string ThousandSeparator;
  std::string DateFormat;
};

struct Column {
  std::string Name;
  std::string Type;
  ParsingOptions Options;
  std::string Description;
  // Names, types and parsing options; the description is ignored.
  bool Equals(const Column& other) const;
};

struct FileDescription {
  std::string FieldSeparator;
  ParsingOptions DefaultParsingOptions;
  std::vector<Column> Columns;
  std::string Charset;
  bool UseCRLF = false;
};

struct HourMinute {
  std::int64_t Hour = 0;
  std::int64_t Minute = 0;
  std::string String() const;  // "07:05"
  bool Equals(const HourMinute& other) const { return Hour == other.Hour && Minute == other.Minute; }
  bool Before(const HourMinute& other) const;
  // From this time of day to the next occurrence of other, counted from the present moment.
  util::Result<std::chrono::nanoseconds> TimeBetween(const HourMinute& other) const;
  // The same against a given wall-clock instant (the part of its minute already gone is taken off).
  util::Result<std::chrono::nanoseconds> TimeBetweenAt(const HourMinute& other,
                                                       std::chrono::system_clock::time_point now) const;
};

struct Schedule {
  HourMinute DataAvailable;
  HourMinute Deadline;
  util::Result<std::chrono::nanoseconds> AvailableProcessingTime() const;
};

struct Info {
  std::string CompanyName;
  std::int64_t CreationTime = 0;
  std::string Description;
  std::vector<std::string> ICE;
  std::string LatestKey;
  bool Equals(const Info& other) const;
};

struct FTPLocation {
  std::string Server;
  std::string Username;
  std::string Password;
  // Optional pin of the server: SHA-256 of its TLS certificate (hex) or of its SSH host key
  // (Base64); written only when set.
  std::string Fingerprint;
};
struct FTPSLocation : FTPLocation {};
struct SFTPLocation : FTPLocation {};
struct HTTPLocation {
  std::string URL;
  std::string Method;
  std::map<std::string, std::string> Headers;
  std::string Payload;      // bytes
  std::string Fingerprint;  // optional SHA-256 of the server's TLS certificate (hex)
};
struct BucketLocation {
  std::int64_t OrganizationID = 0;
  std::string Bucket;
};
// The decoded source of a location; monostate for "output" and for invalid sources.
using LocationImpl =
    std::variant<std::monostate, FTPLocation, FTPSLocation, SFTPLocation, HTTPLocation, BucketLocation>;

struct Location {
  std::string Name;
  std::string Type;
  std::string Source;  // raw JSON document, kept verbatim
  // Decodes and checks the source by the type.
  std::pair<bool, LocationImpl> VerifySource() const;
  util::Error SetLocationImplementation(const LocationImpl& impl);
  bool Equals(const Location& other) const;
};

struct Input {
  std::string Source;
  std::string Path;
  std::string Table;
  FileDescription Description;
  bool MonitorFile = false;
  bool IgnoreEmpty = false;
  bool ForceExport = false;
};

struct Transformation {
  std::string File;
  std::string QueryFile;
  FileDescription Description;
  std::string Text;  // description
  bool ForceExport = false;
};

struct Aggregation {
  std::string File;
  std::string Function;
  std::vector<std::string> Arguments;
  FileDescription Description;
  std::string Text;  // description
  bool ForceExport = false;
};

struct Download {
  std::string File;
  std::string Source;
  std::string Path;
};

struct CalculationOutput {
  std::string Type;
  std::string File;
  std::string Output;  // raw JSON document, empty when absent
};

struct CsvCalculationOutput {
  FileDescription Description;
};

struct Calculation {
  std::string InputFile;
  std::string ModelFile;
  std::string ModelType;
  std::vector<CalculationOutput> Outputs;
};

struct ExecutableDataSource {
  std::string Alias;
  std::string Table;
};

struct Executable {
  std::string File;
  std::string ExecutableFile;
  FileDescription Description;
  std::string Text;  // description
  std::string Language;
  std::string PipelineDefinitionFile;
  std::string EntryPipeline;
  std::string CutoffDateOverride;
  std::vector<ExecutableDataSource> DataSources;
};

struct Upload {
  std::string File;
  std::string Source;  // destination location
  std::string Path;
};

struct BucketUpload {
  std::string ProjectFile;
  std::string DrilldownFile;
  std::string DrilldownName;
  std::string ForecastFile;
  std::string RawFile;
  std::string ProcessedFile;
  std::string Location;
};

struct File {
  std::string Name;
  std::string Data;  // bytes
  std::int64_t LastModified = 0;
};

struct FileInfo {
  std::string Name;
  std::int64_t LastModified = 0;
};

struct Group {
  std::string ID;
  std::string Name;
  std::vector<std::string> ItemIDs;
};

struct Setup {
  ::setup::Info Info;
  std::vector<Schedule> Schedules;
  std::vector<Location> Locations;
  std::vector<Input> Inputs;
  std::vector<Transformation> Transformations;
  std::vector<Aggregation> Aggregations;
  std::vector<Download> Downloads;
  std::vector<Calculation> Calculations;
  std::vector<Executable> Executables;
  std::vector<Upload> Uploads;
  std::vector<BucketUpload> BucketUploads;
  std::vector<File> Files;
  std::string Path;
  std::vector<Group> InputGroups;
  std::vector<Group> TransformationGroups;

  bool Verify() const;
  // Every location of this setup has an equal one in other (one way).
  bool Equals(const Setup& other) const;
  bool EqualsFull(const Setup& other) const;
  // The bytes of the first embedded file of that name; "file not found in setup: %s".
  util::Result<std::string_view> GetFile(std::string_view name) const;
  util::Error HandleData();
};

// ---- JSON ----
// Encoding throws nlohmann::json exceptions only for invalid raw documents; the
// Encode* helpers turn them into errors.
void to_json(Json& j, const ParsingOptions& v);
void to_json(Json& j, const Column& v);
void to_json(Json& j, const FileDescription& v);
void to_json(Json& j, const HourMinute& v);
void to_json(Json& j, const Schedule& v);
void to_json(Json& j, const Info& v);
void to_json(Json& j, const FTPLocation& v);
void to_json(Json& j, const HTTPLocation& v);
void to_json(Json& j, const BucketLocation& v);
void to_json(Json& j, const Location& v);
void to_json(Json& j, const Input& v);
void to_json(Json& j, const Transformation& v);
void to_json(Json& j, const Aggregation& v);
void to_json(Json& j, const Download& v);
void to_json(Json& j, const CalculationOutput& v);
void to_json(Json& j, const CsvCalculationOutput& v);
void to_json(Json& j, const Calculation& v);
void to_json(Json& j, const ExecutableDataSource& v);
void to_json(Json& j, const Executable& v);
void to_json(Json& j, const Upload& v);
void to_json(Json& j, const BucketUpload& v);
void to_json(Json& j, const File& v);
void to_json(Json& j, const FileInfo& v);
void to_json(Json& j, const Group& v);

// Decoding by the record's field table (record_fields.hpp): unknown keys are ignored, keys
// match without regard to letter case, null leaves the default, a value of the wrong JSON
// type fails.
template <util::fields::Record T>
util::Error FromJson(const Json& j, T& v);
// A JSON array of records; null gives an empty list.
template <typename T>
util::Error FromJsonList(const Json& j, std::vector<T>& out) {
  out.clear();
  if (j.is_null()) return {};
  if (!j.is_array()) return util::Error("json: cannot unmarshal non-array value");
  for (const Json& item : j) {
    T v;
    if (util::Error e = FromJson(item, v)) return e;
    out.push_back(std::move(v));
  }
  return {};
}

// The compact JSON text of a value; an error when it cannot be encoded.
template <typename T>
util::Result<std::string> EncodeCompact(const T& value);
// Both values encode and their compact texts are equal byte for byte.
template <typename A, typename B>
bool EqualsViaJSON(const A& a, const B& b) {
  auto ja = EncodeCompact(a);
  auto jb = EncodeCompact(b);
  return ja && jb && *ja == *jb;
}
// A raw JSON document in compact form; an error when it is not valid JSON.
util::Result<std::string> CompactRaw(std::string_view raw);

}  // namespace setup

#include "setup/record_fields.hpp"
#include "setup/records_decode.hpp"
#include "setup/records_encode.hpp"
