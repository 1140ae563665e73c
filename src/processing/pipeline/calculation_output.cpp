// The outputs of a calculation node: the packed project copied, or chosen state-table
// columns written as a delimited file.

#include <vector>

#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "processing/base_data.hpp"
#include "processing/pipeline/calculation.hpp"
#include "processing/pipeline/csv_out.hpp"
#include "processing/pipeline/delimited_reader.hpp"
#include "setup/names.hpp"
#include "util/copy_directory.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

constexpr std::string_view kWarningLine = "****************************";

// Maps the description's charset to an encoder. "UTF-8" and an empty charset give no encoder, so
// the UTF-8 text is written unchanged. "Windows1252" is renamed to the encoder's "Windows-1252",
// and the two BOM names are passed through as they are. Any other name is an error that names the
// file.
util::Result<std::optional<text::Encoder>> OutputEncoder(const std::string& file, const std::string& charset) {
  std::string_view name;
  if (charset == "Windows1252") {
    name = "Windows-1252";
  } else if (charset == "UTF-16 LE BOM" || charset == "UTF-8 BOM") {
    name = charset;
  } else if (charset == "UTF-8" || charset.empty()) {
    return std::optional<text::Encoder>();
  } else {
    return util::Fail(util::Errorf("unknown charset for file (%s): %s", file, charset));
  }
  auto e = text::Encoder::For(name);
  if (!e) return util::Fail(e.error());
  return std::optional<text::Encoder>(*e);
}

// A column's own option outranks the description's default. With an empty column DateFormat and a
// default of "dd.mm.yyyy", the default is used.
const std::string& FirstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// The state-table column of each described column (the last match of the sanitised
// names); -1 when there is none.
std::vector<int> ColumnIndexes(const setup::FileDescription& d, const std::vector<std::string>& names) {
  std::vector<int> out;
  for (const setup::Column& c : d.Columns) {
    const std::string want = legacy::SanitizeColumn(c.Name);
    int found = -1;
    // Every name is compared without stopping at the first match, so when two state names sanitise
    // alike the later index wins.
    for (std::size_t j = 0; j < names.size(); ++j) {
      if (legacy::SanitizeColumn(names[j]) == want) found = static_cast<int>(j);
    }
    out.push_back(found);
  }
  return out;
}

// Writes the encoder's start bytes, then a header of the description's names, then one converted
// row per extract record. The values come from the extract's columns, matched by sanitised name.
util::Error WriteRows(ProcessingManager& m, const std::string& extract, const legacy::TableColumns& state,
                      const std::string& file, const setup::CsvCalculationOutput& out, util::File& dest) {
  const setup::FileDescription& d = out.Description;
  auto encoder = OutputEncoder(file, d.Charset);
  if (!encoder) return encoder.error();
  if (*encoder) {
    if (util::Error e = dest.Write((*encoder)->Start())) return e;
  }
  auto in = util::File::Open(extract);
  if (!in) return in.error();
  // Reads the extract with the same format that ExtractStateTable was given: UTF-8 with a BOM and
  // ';' separators. Each record must have exactly as many fields as the state table has columns.
  DelimitedReader reader(std::move(*in), Charset::kUtf8Bom, ';', state.Names.size());
  std::vector<std::string> fields;
  auto first = reader.Next(fields);
  // The extract's header row is consumed here and never copied, because the output writes its own
  // header.
  if (!first) return util::WrapErr(first.error(), "error reading first row with column names");
  if (d.Columns.empty()) {
    m.Log(kWarningLine);
    m.Log("WARNING: No columns in calculation output:", file);
    m.Log(kWarningLine);
    // With no columns, the file holds at most the encoder's start bytes.
    return reader.Close();
  }
  // Only the first byte is used as the separator, so it must be a single ASCII character. A byte
  // of 0x80 or above would be part of a multi-byte UTF-8 sequence.
  if (d.FieldSeparator.empty() || static_cast<unsigned char>(d.FieldSeparator[0]) >= 0x80) {
    return util::Errorf("field separator not usable: %q", d.FieldSeparator);
  }
  CsvOut csv(dest, d.FieldSeparator[0], {.crlf = d.UseCRLF, .quote_backslash_dot = true, .encoder = *encoder});
  std::vector<std::string> record;
  for (const setup::Column& c : d.Columns) record.push_back(c.Name);
  csv.Record(record);
  if (util::Error e = csv.Flush()) return util::WrapErr(e, "error writing column names");

  // Indexes are computed once. An unknown column only fails when a data row arrives, so an extract
  // with no data rows succeeds even with unmatched names.
  const std::vector<int> index = ColumnIndexes(d, state.Names);
  for (;;) {
    auto more = reader.Next(fields);
    if (!more) return util::WrapErr(more.error(), "error reading file (%s)", extract);
    if (!*more) break;
    for (std::size_t i = 0; i < d.Columns.size(); ++i) {
      const setup::Column& c = d.Columns[i];
      if (index[i] < 0) return util::Errorf("column not found in output from project: %s", c.Name);
      const std::string& value = fields[static_cast<std::size_t>(index[i])];
      const std::string& type = state.Types[static_cast<std::size_t>(index[i])];
      // The state table's type, not the description's, decides the conversion.
      if (type == "Date") {
        record[i] = convertLegacyDate(value, FirstNonEmpty(c.Options.DateFormat, d.DefaultParsingOptions.DateFormat));
      } else if (type == "Number") {
        record[i] = convertLegacyNumber(
            value, FirstNonEmpty(c.Options.DecimalSeparator, d.DefaultParsingOptions.DecimalSeparator));
      } else {
        record[i] = value;
      }
    }
    csv.Record(record);
    // Flushes only once the buffer is large; the final Flush writes the rest.
    if (util::Error e = csv.MaybeFlush()) return util::WrapErr(e, "error writing values to row");
  }
  if (util::Error e = csv.Flush()) return util::WrapErr(e, "error flushing data to file");
  if (util::Error e = reader.Close()) return util::WrapErr(e, "error closing file");
  return {};
}

}  // namespace

// Opens the packed project with its temporary directory in the run folder. It extracts the state
// table to a temporary file with ';', '.' and "yyyy-mm-dd", then writes the rows to the run
// folder's file. The destination is created even when the description has no columns, yet none is
// returned then.
util::Result<std::optional<std::string>> WriteCsvCalculationOutput(ProcessingManager& m,
                                                                   const std::filesystem::path& packed,
                                                                   const std::string& file,
                                                                   const setup::CsvCalculationOutput& out) {
  if (util::Error e = setup::CheckPathComponent("calculation output", file)) return util::Fail(e);
  auto project = legacy::OpenWithTempDir(packed, m.Directory());
  if (!project) return util::Fail(util::WrapErr(project.error(), "error opening project file: %s", packed.string()));
  struct Drop {
    legacy::ProjectFile& p;
    bool done = false;
    ~Drop() {
      if (!done) (void)p.Delete();
    }
  } drop{**project};

  auto tmp = m.tmpProvider->GetTempFileName();
  if (!tmp) return util::Fail(util::WrapErr(tmp.error(), "error creating temporary file for project state table"));
  struct Remove {
    std::filesystem::path p;
    ~Remove() {
      std::error_code ec;
      std::filesystem::remove(p, ec);
    }
  } remove{*tmp};
  auto state = (*project)->ExtractStateTable(tmp->string(), legacy::CsvFormat{";", ".", "yyyy-mm-dd"});
  if (!state) {
    return util::Fail(util::WrapErr(state.error(), "error extracting state table from project %s", packed.string()));
  }
  const std::string path = m.FileInDirectory(file);
  auto dest = util::File::Create(path, 0600);
  if (!dest) return util::Fail(dest.error());
  util::Error err = WriteRows(m, tmp->string(), *state, file, out, *dest);
  (void)dest->Close();
  if (err) return util::Fail(err);
  // Set before the explicit Delete so that a failing Delete is reported once and is not repeated
  // by the destructor.
  drop.done = true;
  if (util::Error e = (*project)->Delete()) return util::Fail(util::WrapErr(e, "error deleting project file"));
  if (out.Description.Columns.empty()) return std::optional<std::string>();
  return std::optional<std::string>(path);
}

util::Error CopyProjectCalculationOutput(ProcessingManager& m, const std::filesystem::path& packed,
                                         const std::string& file) {
  // The name is checked as a single path component before the raw copy into the run folder.
  if (util::Error e = setup::CheckPathComponent("calculation output", file)) return e;
  return util::CopyFileRaw(packed, m.FileInDirectory(file));
}

}  // namespace processing
