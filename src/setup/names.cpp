/*
 * Validates the setup names that a run later uses as file names in its folder or as SQL
 * identifiers. Small checks (plain path component, reserved run-file name, back-quote or NUL) are
 * combined by CheckRunFile and CheckColumns. CheckSetupNames then walks the setup's sections in a
 * fixed order and returns the first error. QuoteIdentifier uses the same breaker test, so any name
 * that CheckRunFile accepts with table set can be quoted.
 */
#include "setup/names.hpp"

#include <array>

#include "setup/records.hpp"
#include "util/format.hpp"

namespace setup {

namespace {

// A back-quote would close the identifier that QuoteIdentifier opens.
bool HasSqlBreaker(std::string_view name) {
  return name.find('`') != std::string_view::npos || name.find('\0') != std::string_view::npos;
}

// A name that the run writes into its folder and that may also name a table.
util::Error CheckRunFile(std::string_view what, std::string_view name, bool table) {
  // The path check runs first, so "a/b.output" is reported as not a plain file name rather than as
  // reserved.
  if (util::Error e = CheckPathComponent(what, name)) return e;
  if (ReservedRunFileName(name)) return util::Errorf("%s uses a name the run keeps for itself: %q", what, name);
  // Downloads pass table as false, so their file names may contain a back-quote.
  if (table && HasSqlBreaker(name)) return util::Errorf("%s is not allowed as a table name: %q", what, name);
  return {};
}

util::Error CheckColumns(std::string_view what, std::string_view owner, const FileDescription& d) {
  for (const Column& c : d.Columns) {
    // The error is wrapped with the kind and owner, for example "input sales".
    if (util::Error e = CheckColumnName(c.Name)) return util::WrapErr(e, "%s %s", what, owner);
  }
  return {};
}

}  // namespace

util::Error CheckPathComponent(std::string_view what, std::string_view name) {
  // Only exact "." and ".." are refused; "..." or "a.b" pass.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return util::Errorf("%s is not a plain file name: %q", what, name);
  }
  return {};
}

util::Result<std::string> QuoteIdentifier(std::string_view name) {
  if (HasSqlBreaker(name)) return util::Fail(util::Errorf("name not allowed in SQL: %q", name));
  // No escaping is needed because back-quotes are refused above.
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

bool ReservedRunFileName(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kDatabase = {"input.db", "input.db-journal", "input.db-wal",
                                                                "input.db-shm"};
  for (std::string_view d : kDatabase) {
    if (name == d) return true;
  }
  // This is a suffix match, so "x.output", "report_payload.json" and ".output" itself are all
  // reserved.
  return name.ends_with(".output") || name.ends_with("_payload.json");
}

util::Error CheckColumnName(std::string_view name) {
  if (HasSqlBreaker(name)) return util::Errorf("column name not allowed: %q", name);
  return {};
}

util::Error CheckSetupNames(const Setup& s) {
  for (const File& f : s.Files) {
    if (util::Error e = CheckPathComponent("embedded file", f.Name)) return e;
  }
  for (const Input& i : s.Inputs) {
    if (util::Error e = CheckRunFile("input table", i.Table, true)) return e;
    // The path is checked only for sources named "output"; paths of other sources are not checked
    // here.
    if (i.Source == "output") {
      if (util::Error e = CheckPathComponent("input file", i.Path)) return e;
    }
    if (util::Error e = CheckColumns("input", i.Table, i.Description)) return e;
  }
  for (const Transformation& t : s.Transformations) {
    if (util::Error e = CheckRunFile("transformation file", t.File, true)) return e;
    if (util::Error e = CheckColumns("transformation", t.File, t.Description)) return e;
  }
  for (const Aggregation& a : s.Aggregations) {
    if (util::Error e = CheckRunFile("aggregation file", a.File, true)) return e;
    if (util::Error e = CheckColumns("aggregation", a.File, a.Description)) return e;
  }
  for (const Download& d : s.Downloads) {
    if (util::Error e = CheckRunFile("download file", d.File, false)) return e;
  }
  for (const Executable& x : s.Executables) {
    if (util::Error e = CheckRunFile("executable file", x.File, true)) return e;
    if (util::Error e = CheckColumns("executable", x.File, x.Description)) return e;
  }
  for (const Calculation& c : s.Calculations) {
    for (const CalculationOutput& o : c.Outputs) {
      // Only csv outputs are also checked as table names.
      if (util::Error e = CheckRunFile("calculation output", o.File, o.Type == "csv")) return e;
      if (o.Type != "csv" || o.Output.empty()) continue;
      // An output that does not decode fails its node later, with the node's own message.
      CsvCalculationOutput csv;
      try {
        // FromJson returns a true value on failure.
        if (FromJson(Json::parse(o.Output), csv)) continue;
      } catch (const std::exception&) {
        continue;
      }
      if (util::Error e = CheckColumns("calculation output", o.File, csv.Description)) return e;
    }
  }
  for (const Upload& u : s.Uploads) {
    // This is only a path-component check, so a reserved name such as "input.db" is accepted for
    // an upload.
    if (util::Error e = CheckPathComponent("upload file", u.File)) return e;
  }
  return {};
}

}  // namespace setup
