#include "setup/names.hpp"

#include "setup/records.hpp"
#include "util/format.hpp"

namespace setup {

util::Error CheckPathComponent(std::string_view what, std::string_view name) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return util::Errorf("%s is not a plain file name: %q", what, name);
  }
  return {};
}

util::Result<std::string> QuoteIdentifier(std::string_view name) {
  if (name.find('`') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return util::Fail(util::Errorf("name not allowed in SQL: %q", name));
  }
  std::string out = "`";
  out += name;
  out += '`';
  return out;
}

util::Error CheckSetupNames(const Setup& s) {
  for (const File& f : s.Files) {
    if (util::Error e = CheckPathComponent("embedded file", f.Name)) return e;
  }
  for (const Input& i : s.Inputs) {
    if (util::Error e = CheckPathComponent("input table", i.Table)) return e;
    if (i.Source == "output") {
      if (util::Error e = CheckPathComponent("input file", i.Path)) return e;
    }
  }
  for (const Transformation& t : s.Transformations) {
    if (util::Error e = CheckPathComponent("transformation file", t.File)) return e;
  }
  for (const Aggregation& a : s.Aggregations) {
    if (util::Error e = CheckPathComponent("aggregation file", a.File)) return e;
  }
  for (const Download& d : s.Downloads) {
    if (util::Error e = CheckPathComponent("download file", d.File)) return e;
  }
  for (const Executable& x : s.Executables) {
    if (util::Error e = CheckPathComponent("executable file", x.File)) return e;
  }
  for (const Calculation& c : s.Calculations) {
    for (const CalculationOutput& o : c.Outputs) {
      if (util::Error e = CheckPathComponent("calculation output", o.File)) return e;
    }
  }
  for (const Upload& u : s.Uploads) {
    if (util::Error e = CheckPathComponent("upload file", u.File)) return e;
  }
  return {};
}

}  // namespace setup
