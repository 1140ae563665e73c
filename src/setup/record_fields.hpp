/*
 * Lists, for each setup record, its JSON keys paired with member pointers, in tuple order. F marks
 * a plain field, Bytes a string stored as Base64 text, and Raw a field kept as the compact text of
 * its raw JSON value. Several keys differ from member names, for example "file_description" maps
 * to Description, "description" to Text, "exec_file" to ExecutableFile and "location" to Upload's
 * Source. The key spellings must match the to_json overloads in records.cpp, which write the same
 * names, or a record will not read back what it writes.
 */
#pragma once
// The field tables of the setup records: their JSON keys, in the order they are decoded.
// Part of records.hpp.

#include <string>
#include <string_view>
#include <tuple>

#include "util/json_fields.hpp"

namespace setup {

// A field of bytes stored as standard Base64 text.
template <typename R>
struct Base64Field {
  // The JSON key as it appears in the document.
  std::string_view json;
  // The member that holds the decoded bytes, not the Base64 text.
  std::string R::*member;
};

// A field kept as the compact text of its raw JSON value. With keep_null a null value is
// kept as "null"; without, it leaves the field as it is.
template <typename R>
struct RawField {
  std::string_view json;
  std::string R::*member;
  // Defaults to false, so a Raw field leaves its member unchanged on null unless asked otherwise.
  bool keep_null = false;
};

template <typename R>
constexpr Base64Field<R> Bytes(std::string_view json, std::string R::*member) {
  // R is deduced from the member pointer, so a table entry needs no explicit template argument.
  return {json, member};
}

template <typename R>
constexpr RawField<R> Raw(std::string_view json, std::string R::*member, bool keep_null) {
  return {json, member, keep_null};
}

}  // namespace setup

namespace util::fields {

template <>
struct Describe<setup::ParsingOptions> {
  using R = setup::ParsingOptions;
  // to_json omits any of these three keys whose value is empty.
  static constexpr auto kFields = std::make_tuple(F("decimal_separator", &R::DecimalSeparator),
                                                  F("thousand_separator", &R::ThousandSeparator),
                                                  F("date_format", &R::DateFormat));
};

template <>
struct Describe<setup::Column> {
  using R = setup::Column;
  // The "parsing_options" key maps to Options, a nested ParsingOptions described above.
  static constexpr auto kFields = std::make_tuple(F("name", &R::Name), F("type", &R::Type),
                                                  F("parsing_options", &R::Options),
                                                  F("description", &R::Description));
};

template <>
struct Describe<setup::FileDescription> {
  using R = setup::FileDescription;
  // to_json writes "use_crlf" only when it is true.
  static constexpr auto kFields =
      std::make_tuple(F("field_separator", &R::FieldSeparator),
                      F("default_parsing_options", &R::DefaultParsingOptions), F("columns", &R::Columns),
                      F("charset", &R::Charset), F("use_crlf", &R::UseCRLF));
};

template <>
struct Describe<setup::HourMinute> {
  using R = setup::HourMinute;
  static constexpr auto kFields = std::make_tuple(F("hour", &R::Hour), F("minute", &R::Minute));
};

template <>
struct Describe<setup::Schedule> {
  using R = setup::Schedule;
  static constexpr auto kFields =
      std::make_tuple(F("data_available", &R::DataAvailable), F("deadline", &R::Deadline));
};

template <>
struct Describe<setup::Info> {
  using R = setup::Info;
  // "latest_key" is read here, but Info::Equals does not compare it.
  static constexpr auto kFields =
      std::make_tuple(F("company_name", &R::CompanyName), F("creation_time", &R::CreationTime),
                      F("description", &R::Description), F("ice", &R::ICE), F("latest_key", &R::LatestKey));
};

template <>
struct Describe<setup::FTPLocation> {
  using R = setup::FTPLocation;
  // FTPS and SFTP locations use this table through their FTPLocation base.
  static constexpr auto kFields = std::make_tuple(F("server", &R::Server), F("username", &R::Username),
                                                  F("password", &R::Password),
                                                  F("fingerprint", &R::Fingerprint));
};

template <>
struct Describe<setup::HTTPLocation> {
  using R = setup::HTTPLocation;
  // Payload goes through Bytes, so the JSON holds Base64 text and the member holds raw bytes;
  // to_json encodes it back the same way.
  static constexpr auto kFields =
      std::make_tuple(F("url", &R::URL), F("method", &R::Method), F("headers", &R::Headers),
                      setup::Bytes("payload", &R::Payload), F("fingerprint", &R::Fingerprint));
};

template <>
struct Describe<setup::BucketLocation> {
  using R = setup::BucketLocation;
  static constexpr auto kFields = std::make_tuple(F("organization_id", &R::OrganizationID), F("bucket", &R::Bucket));
};

template <>
struct Describe<setup::Location> {
  using R = setup::Location;
  // keep_null is true, so a null source becomes the text "null". VerifySource then decodes that
  // text according to Type, and SetLocationImplementation writes "null" for a location with no
  // implementation.
  static constexpr auto kFields =
      std::make_tuple(F("name", &R::Name), F("type", &R::Type), setup::Raw("source", &R::Source, true));
};

template <>
struct Describe<setup::Input> {
  using R = setup::Input;
  static constexpr auto kFields =
      std::make_tuple(F("source", &R::Source), F("path", &R::Path), F("table", &R::Table),
                      F("file_description", &R::Description), F("monitor_file", &R::MonitorFile),
                      F("ignore_empty_file", &R::IgnoreEmpty), F("force_export", &R::ForceExport));
};

template <>
struct Describe<setup::Transformation> {
  using R = setup::Transformation;
  // Description holds the file layout and Text the free description.
  static constexpr auto kFields =
      std::make_tuple(F("file", &R::File), F("query_file", &R::QueryFile), F("file_description", &R::Description),
                      F("description", &R::Text), F("force_export", &R::ForceExport));
};

template <>
struct Describe<setup::Aggregation> {
  using R = setup::Aggregation;
  static constexpr auto kFields =
      std::make_tuple(F("file", &R::File), F("function", &R::Function), F("arguments", &R::Arguments),
                      F("file_description", &R::Description), F("description", &R::Text),
                      F("force_export", &R::ForceExport));
};

template <>
struct Describe<setup::Download> {
  using R = setup::Download;
  static constexpr auto kFields = std::make_tuple(F("file", &R::File), F("source", &R::Source), F("path", &R::Path));
};

template <>
struct Describe<setup::CalculationOutput> {
  using R = setup::CalculationOutput;
  // keep_null is false, so a null output leaves Output empty. CheckSetupNames skips empty outputs,
  // and to_json omits them.
  static constexpr auto kFields =
      std::make_tuple(F("type", &R::Type), F("file", &R::File), setup::Raw("output", &R::Output, false));
};

template <>
struct Describe<setup::CsvCalculationOutput> {
  using R = setup::CsvCalculationOutput;
  // Only the file description is read from a csv calculation output.
  static constexpr auto kFields = std::make_tuple(F("file_description", &R::Description));
};

template <>
struct Describe<setup::Calculation> {
  using R = setup::Calculation;
  static constexpr auto kFields = std::make_tuple(F("input_file", &R::InputFile), F("model_file", &R::ModelFile),
                                                  F("model_type", &R::ModelType), F("outputs", &R::Outputs));
};

template <>
struct Describe<setup::ExecutableDataSource> {
  using R = setup::ExecutableDataSource;
  static constexpr auto kFields = std::make_tuple(F("alias", &R::Alias), F("table", &R::Table));
};

template <>
struct Describe<setup::Executable> {
  using R = setup::Executable;
  // DataSources is a list of alias and table pairs.
  static constexpr auto kFields = std::make_tuple(
      F("file", &R::File), F("exec_file", &R::ExecutableFile), F("file_description", &R::Description),
      F("description", &R::Text), F("language", &R::Language),
      F("pipeline_definition_file", &R::PipelineDefinitionFile), F("entry_pipeline", &R::EntryPipeline),
      F("cutoff_date_override", &R::CutoffDateOverride), F("data_sources", &R::DataSources));
};

template <>
struct Describe<setup::Upload> {
  using R = setup::Upload;
  // The key "location" fills Source, matching the to_json for Upload.
  static constexpr auto kFields = std::make_tuple(F("file", &R::File), F("location", &R::Source), F("path", &R::Path));
};

template <>
struct Describe<setup::BucketUpload> {
  using R = setup::BucketUpload;
  // The key "location" fills the member named Location.
  static constexpr auto kFields =
      std::make_tuple(F("project_file", &R::ProjectFile), F("drilldown_file", &R::DrilldownFile),
                      F("drilldown_name", &R::DrilldownName), F("forecast_file", &R::ForecastFile),
                      F("raw_file", &R::RawFile), F("processed_file", &R::ProcessedFile),
                      F("location", &R::Location));
};

template <>
struct Describe<setup::FileInfo> {
  using R = setup::FileInfo;
  static constexpr auto kFields = std::make_tuple(F("name", &R::Name), F("last_modified", &R::LastModified));
};

template <>
struct Describe<setup::Group> {
  using R = setup::Group;
  static constexpr auto kFields = std::make_tuple(F("id", &R::ID), F("name", &R::Name), F("item_ids", &R::ItemIDs));
};

}  // namespace util::fields
