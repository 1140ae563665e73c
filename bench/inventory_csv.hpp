/*
 * Writes the inventory data set for the import benchmarks and the settings that import it.
 * kColumns gives the twelve column names and import types. ImportSettingsFor pairs them with the
 * CSV shape that Generate writes. Generate writes a header, then one line per row, with every
 * field taken from a single draw of an Rng seeded with a fixed value. The same row count therefore
 * gives the same file, so imports of it can be compared across runs.
 */
#pragma once

// The inventory data set of the import benchmarks: a deterministic delimited file of any
// number of rows over twelve columns of every import type.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "app/dataimport/import_settings.hpp"
#include "bench_support.hpp"
#include "dates/dates.hpp"
#include "legacy/model.hpp"
#include "util/file.hpp"
#include "util/format.hpp"
#include "util/numbers.hpp"

namespace bench {

// The order here must match the field order of the Format call in Generate, because the header and
// the import columns come from this list.
inline const std::vector<legacy::XmlColumn> kColumns = {
    {"ItemNo", "ID"},       {"Description", "Text"}, {"Category", "Text"}, {"Supplier", "Text"},
    {"Brand", "Text"},      {"Units", "Number"},     {"Price", "Number"},  {"Stock", "Number"},
    {"LeadTime", "Number"}, {"Cost", "Number"},      {"LastSale", "Date"}, {"FirstSale", "Date"}};

// The import settings of the generated file, as the import wizard sends them.
inline dataimport::ImportSettings ImportSettingsFor(const std::string& filename, const std::string& thousand_separator) {
  dataimport::ImportSettings settings;
  settings.filename = filename;
  settings.file_type = "CSV";
  settings.encoding = "UTF-8";
  settings.field_delimiter = ",";
  settings.date_format = "yyyy-mm-dd";
  settings.decimal_separator = ".";
  // Only the thousand separator comes from the caller. The other settings match what Generate
  // writes: commas between fields, dots in the fixed-point numbers and yyyy-mm-dd dates.
  settings.thousand_separator = thousand_separator;
  settings.import_columns = kColumns;
  return settings;
}

inline void Generate(const std::filesystem::path& path, long rows) {
  static const char* kWords[] = {"bolt",  "nut",   "washer", "bracket", "hinge", "valve",  "pump",  "filter",
                                 "cable", "relay", "switch", "gasket",  "seal",  "spring", "screw", "clamp"};
  static const char* kCategories[] = {"Hardware", "Hydraulics", "Electrical", "Fasteners", "Tools", "Spare parts"};
  auto out = util::File::Create(path);
  if (!out) bench::Die("create csv", out.error());
  std::string buf;
  // The header joins the column names with commas and leaves no trailing comma.
  for (std::size_t i = 0; i < kColumns.size(); ++i) buf += (i > 0 ? "," : "") + kColumns[i].Name;
  buf += '\n';
  // The seed is fixed, so the row values repeat from run to run.
  Rng rng(20260101);
  const auto first_day = std::chrono::sys_days(std::chrono::year(2019) / 1 / 1);
  for (long i = 0; i < rows; ++i) {
    // Each row uses one 64-bit draw, and each field reads a different shift of it. For example, r
    // = 291 gives kWords[3] "washer", kWords[18 % 16] "nut" and (291 >> 8) % 200 = 1, so the
    // description is "washer nut 1mm".
    const std::uint64_t r = rng.Next();
    // ItemNo is zero-padded to eight digits, as in IT-00000042. Units, Price and Cost are
    // fixed-point numbers with 1, 2 and 2 decimals. LastSale falls within 2500 days of 2019-01-01
    // and FirstSale within 1000 days. No field contains a comma, so nothing needs quoting.
    buf += util::Format("IT-%08d,%s %s %dmm,%s,Supplier %d,Brand %d,%s,%s,%d,%d,%s,%s,%s\n",
                        static_cast<std::int64_t>(i), kWords[r % 16], kWords[(r >> 4) % 16],
                        static_cast<std::int64_t>((r >> 8) % 200), kCategories[(r >> 12) % 6],
                        static_cast<std::int64_t>((r >> 16) % 900), static_cast<std::int64_t>((r >> 26) % 90),
                        util::FormatFixed(static_cast<double>((r >> 20) % 100000) / 10.0, 1),
                        util::FormatFixed(static_cast<double>((r >> 37) % 1000000) / 100.0, 2),
                        static_cast<std::int64_t>((r >> 44) % 5000), static_cast<std::int64_t>((r >> 58) % 60),
                        util::FormatFixed(static_cast<double>((r >> 30) % 100000) / 100.0, 2),
                        dates::FormatIsoDate(first_day + std::chrono::days((r >> 50) % 2500)),
                        dates::FormatIsoDate(first_day + std::chrono::days((r >> 40) % 1000)));
    // Once the buffer passes 1 MiB it is written out and cleared, so memory stays bounded for any
    // row count.
    if (buf.size() > (1 << 20)) {
      if (util::Error e = out->Write(buf)) bench::Die("write csv", e);
      buf.clear();
    }
  }
  // This writes the remainder; when rows is 0 it writes just the header. A failed write or close
  // ends the program through Die.
  if (util::Error e = out->Write(buf)) bench::Die("write csv", e);
  if (util::Error e = out->Close()) bench::Die("write csv", e);
}

}  // namespace bench
