/*
 * Converts the legacy data extract (column names and types, the active and named categorizations,
 * calculated columns and matrix formulas) into a SimpleModel and serialises it to JSON.
 * ConvertToSimpleModel drives the conversion: column types are mapped, categories are generated
 * from dimension limits and naming schemes plus custom categories, and each gets criteria text.
 * Matrix formulas are copied field by field. In the JSON some empty lists become null and others
 * []. Color and Position also write themselves as JSON text and read it back from a stored binary
 * value.
 */
#include "model/simple_model.hpp"

#include <charconv>
#include <functional>

#include "util/format.hpp"

namespace model {

namespace {

// Generated categories take colours from this palette by index modulo three; custom categories
// keep their own colour.
const Color kPalette[] = {{165, 226, 163}, {246, 221, 29}, {255, 26, 26}};

// The shortest plain decimal that reads back as the same value (80, 12.5; no exponent).
std::string Plain(double v) {
  // Fixed notation of the largest double needs over 300 digits, so the buffer always fits. Without
  // a precision, to_chars gives the shortest round-trip form: 80.0 gives "80" and 12.5 gives
  // "12.5".
  char buf[512];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string Join(const std::vector<std::string>& values) {
  std::string out;
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? ", " : "") + values[i];
  return out;
}

std::string CustomCriterion(const XmlCriterion& c) {
  // The first form is for one target, the second for several; only Equal and NotEqual have a list
  // form. For example, "AND", column Price, Equal, targets {"1","2"} gives "AND [Price] = (1, 2)".
  static const std::map<std::string, std::pair<const char*, const char*>> forms = {
      {"Equal", {"%s [%s] = %s", "%s [%s] = (%s)"}},
      {"NotEqual", {"%s [%s] != %s", "%s [%s] != (%s)"}},
      {"Contains", {"%s [%s] contains %s", nullptr}},
      {"DoesNotContain", {"%s [%s] doesn't contain %s", nullptr}},
      {"EndsWith", {"%s [%s] ends with %s", nullptr}},
      {"DoesNotEndWith", {"%s [%s] doesn't end with %s", nullptr}},
      {"StartsWith", {"%s [%s] starts with %s", nullptr}},
      {"DoesNotStartWith", {"%s [%s] doesn't start with %s", nullptr}},
      {"EqualOrLess", {"%s [%s] <= %s", nullptr}},
      {"EqualOrMore", {"%s [%s] >= %s", nullptr}},
      {"Greater", {"%s [%s] > %s", nullptr}},
      {"Less", {"%s [%s] < %s", nullptr}},
  };
  auto it = forms.find(c.CompareType);
  if (it != forms.end()) {
    if (c.Target.size() == 1) return util::Format(it->second.first, c.LogicOperator, c.Column.Name, c.Target[0]);
    if (c.Target.size() >= 2 && it->second.second) {
      return util::Format(it->second.second, c.LogicOperator, c.Column.Name, Join(c.Target));
    }
  }
  // Reached for an unknown compare type, an empty target list, or several targets for a type
  // without a list form.
  return "?? unknown criterion ??";
}

// ListOrNull turns an empty vector into JSON null, while List always yields an array, possibly
// empty.
template <typename T, typename F>
Json ListOrNull(const std::vector<T>& v, F f) {
  if (v.empty()) return nullptr;
  Json a = Json::array();
  for (const T& x : v) a.push_back(f(x));
  return a;
}

template <typename T, typename F>
Json List(const std::vector<T>& v, F f) {
  Json a = Json::array();
  for (const T& x : v) a.push_back(f(x));
  return a;
}

Json CategoryJson(const SimpleCategory& c) {
  Json j;
  j["name"] = c.Name;
  j["position"] = ToJson(c.Pos);
  j["color"] = ToJson(c.Colour);
  j["criteria"] = List(c.Criteria, [](const std::string& s) { return Json(s); });
  j["is_custom_category"] = c.IsCustom;
  j["description"] = c.Description;
  return j;
}

Json MatrixJson(const SimpleMatrixFormula& f) {
  Json j;
  j["name"] = f.Name;
  j["type"] = f.Type;
  j["replaces_column"] = f.ReplacesColumn;
  j["main_bucket_column"] = f.MainBucketColumn;
  j["foreign_bucket_column"] = f.ForeignBucketColumn;
  j["foreign_bucket_id"] = f.ForeignBucketID;
  j["foreign_priority"] = ListOrNull(f.ForeignPriority, [](const std::string& s) { return Json(s); });
  j["use_own_drilldown"] = f.UseOwnDrilldown;
  j["cells"] = List(f.Cells, [](const SimpleMatrixFormulaCell& c) {
    return Json{{"main_category", c.MainCategory}, {"foreign_category", c.ForeignCategory}, {"value", c.Value}};
  });
  j["label_groups"] = List(f.LabelGroups, [](const SimpleMatrixFormulaLabelGroup& g) {
    Json group;
    group["name"] = g.Name;
    group["labels"] = List(g.Labels, [](const SimpleMatrixFormulaLabel& l) {
      return Json{{"name", l.Name}, {"min_value", l.MinValue}, {"color", ToJson(l.Colour)}};
    });
    return group;
  });
  return j;
}

util::Error ScanInto(const Json& stored, const char* what, const std::function<util::Error(const Json&)>& decode) {
  // Only a binary value holding JSON text is decoded. Anything else fails with the value in the
  // message: a string as it is, other values dumped.
  if (!stored.is_binary()) {
    return util::Errorf("Failed to unmarshal %s value:%s", what,
                        stored.is_string() ? stored.get<std::string>() : stored.dump());
  }
  const auto& bytes = stored.get_binary();
  try {
    // Parse errors and type errors thrown while decoding become an Error carrying the exception's
    // message.
    return decode(Json::parse(bytes.begin(), bytes.end()));
  } catch (const std::exception& e) {
    return util::Error(e.what());
  }
}

util::Error ReadInt(const Json& j, const char* key, std::int64_t& out) {
  auto it = j.find(key);
  // A missing or null key leaves the field untouched, so {"r":1} changes only Red.
  if (it == j.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return util::Errorf("json: cannot unmarshal value of field %s into int64", key);
  out = it->get<std::int64_t>();
  return {};
}

}  // namespace

// The stored form is the dumped JSON of the matching ToJson, which is what Scan reads back.
util::Result<std::string> Color::Value() const { return ToJson(*this).dump(); }
util::Result<std::string> Position::Value() const { return ToJson(*this).dump(); }

util::Error Color::Scan(const Json& stored) {
  return ScanInto(stored, "Color", [this](const Json& j) -> util::Error {
    if (!j.is_object()) return util::Error("json: cannot unmarshal non-object value into Color");
    for (auto [key, field] : {std::pair{"r", &Red}, {"g", &Green}, {"b", &Blue}}) {
      if (util::Error e = ReadInt(j, key, *field)) return e;
    }
    return {};
  });
}

util::Error Position::Scan(const Json& stored) {
  return ScanInto(stored, "Position", [this](const Json& j) -> util::Error {
    if (!j.is_object()) return util::Error("json: cannot unmarshal non-object value into Position");
    for (auto [key, field] : {std::pair{"x", &X}, {"y", &Y}}) {
      if (util::Error e = ReadInt(j, key, *field)) return e;
    }
    return {};
  });
}

Json ToJson(const Color& c) { return Json{{"r", c.Red}, {"g", c.Green}, {"b", c.Blue}}; }
Json ToJson(const Position& p) { return Json{{"x", p.X}, {"y", p.Y}}; }

std::map<std::string, std::string> SimpleModel::GetColumnTypeMap() const {
  std::map<std::string, std::string> out;
  // A repeated column name keeps the type of its last occurrence.
  for (const SimpleColumn& c : Columns) out[c.Name] = c.DataType;
  return out;
}

std::string SimpleModel::GetColumnType(const std::string& name) const {
  for (const SimpleColumn& c : Columns) {
    if (c.Name == name) return c.DataType;
  }
  // Returns an empty string when no column has that name.
  return "";
}

util::Result<std::pair<int, std::string>> SimpleModel::GetIdColumn() const {
  for (std::size_t i = 0; i < Columns.size(); ++i) {
    // The first column whose mapped type is "id" wins; its index counts from zero.
    if (Columns[i].DataType == "id") return std::pair<int, std::string>{static_cast<int>(i), Columns[i].Name};
  }
  return util::Fail(util::Error("ID column not found"));
}

util::Result<std::vector<SimpleColumn>> ConvertLegacyColumns(const std::vector<std::string>& names,
                                                             const std::vector<std::string>& types) {
  // Names and types pair up by position, so lists of unequal length are rejected before any
  // mapping.
  if (names.size() != types.size()) {
    return util::Fail(util::Errorf("names (%d) and types (%d) doesn't match", names.size(), types.size()));
  }
  static const std::map<std::string, std::string> simple = {{"ID", "id"},
                                                            {"Date", "date"},
                                                            {"Text", "text"},
                                                            {"NewABC", "categorization"},
                                                            {"OldABC", "categorization"},
                                                            {"Number", "decimal"},
                                                            {"Calculated", "decimal"}};
  std::vector<SimpleColumn> out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    auto it = simple.find(types[i]);
    // One unknown legacy type fails the whole list. Both ABC types map to "categorization", and
    // Number and Calculated both map to "decimal".
    if (it == simple.end()) return util::Fail(util::Errorf("can't resolve column type: %s", types[i]));
    out.push_back({names[i], it->second});
  }
  return out;
}

std::string DimensionCriterion(std::size_t i, const XmlCategorizationDimension& d) {
  const std::string& column = d.Column.Name;
  if (d.LimitType == "Percentage") {
    // "%%" writes a literal percent sign; an index beyond the limits gets an empty value.
    return util::Format("<b>%s%%</b> of <br />[%s]", i < d.Limits.size() ? Plain(d.Limits[i]) : "", column);
  }
  // For Limits {100, 50}, i = 0 gives "[c]<br /> >= <b>100</b>" and i = 1 gives "[c]<br /> <
  // <b>100</b>".
  if (i + 1 == d.Limits.size()) {
    // The last category lies below the limit before it; with a single limit there is
    // none, and the category holds whatever is below that one limit.
    const double below = i > 0 ? d.Limits[i - 1] : d.Limits[i];
    return util::Format("[%s]<br /> < <b>%s</b>", column, Plain(below));
  }
  return util::Format("[%s]<br /> >= <b>%s</b>", column, i < d.Limits.size() ? Plain(d.Limits[i]) : "");
}

std::vector<std::string> CustomCriteria(const XmlCustomCategory& c) {
  std::vector<std::string> out;
  for (const XmlCriterion& cr : c.Criteria) out.push_back(CustomCriterion(cr));
  // The first criterion has nothing before it, so its leading logic word is dropped: "AND [Price]
  // > 5" becomes "[Price] > 5".
  if (!out.empty()) {
    if (out[0].starts_with("AND ")) out[0].erase(0, 4);
    if (out[0].starts_with("OR ")) out[0].erase(0, 3);
  }
  return out;
}

util::Result<std::vector<SimpleCategory>> GetSimpleCategories(const XmlElementTypeCategorization& c) {
  std::vector<SimpleCategory> out;
  const auto& dims = c.Dimensions;
  // More than two dimensions fail; with none, only the custom categories are returned.
  if (dims.size() > 2) return util::Fail(util::Errorf("number of dimensions (%d) not supported", dims.size()));
  std::vector<std::vector<std::string>> names;
  for (const auto& d : dims) {
    // Each dimension's category names come from its naming scheme and its limit count.
    auto n = legacy::GetNamingSchemeCategories(d.NamingSchemeVariant, static_cast<int>(d.Limits.size()));
    if (!n) return util::Fail(n.error());
    names.push_back(*n);
  }
  if (dims.size() == 1) {
    for (std::size_t i = 0; i < names[0].size(); ++i) {
      out.push_back({names[0][i],
                     {static_cast<std::int64_t>(i), 0},
                     kPalette[i % 3],
                     {DimensionCriterion(i, dims[0])},
                     false,
                     ""});
    }
  } else if (dims.size() == 2) {
    for (std::size_t i = 0; i < names[0].size(); ++i) {
      for (std::size_t j = 0; j < names[1].size(); ++j) {
        // Names are joined first-dimension first: {"A","B"} with {"X","Y"} give AX, AY, BX, BY.
        // The second dimension sets x and the colour, the first sets y.
        out.push_back({names[0][i] + names[1][j],
                       {static_cast<std::int64_t>(j), static_cast<std::int64_t>(i)},
                       kPalette[j % 3],
                       {DimensionCriterion(i, dims[0]), DimensionCriterion(j, dims[1])},
                       false,
                       ""});
      }
    }
  }
  // Custom categories always follow the generated ones, with their stored position and colour.
  for (const XmlCustomCategory& cc : c.CustomCategories) {
    out.push_back({cc.Name,
                   {cc.Position.X, cc.Position.Y},
                   {cc.Color.Red, cc.Color.Green, cc.Color.Blue},
                   CustomCriteria(cc),
                   true,
                   ""});
  }
  return out;
}

std::vector<SimpleMatrixFormula> GetSimpleMatrixFormulas(const std::vector<XmlElementTypeMatrixFormula>& formulas) {
  std::vector<SimpleMatrixFormula> out;
  for (const auto& f : formulas) {
    SimpleMatrixFormula s{f.Name,
                          f.Type,
                          f.ReplacesColumn,
                          f.MainBucketColumn,
                          f.ForeignBucketColumn,
                          f.ForeignBucketID,
                          f.ForeignPriority,
                          f.UseOwnDrilldown,
                          {},
                          {}};
    for (const auto& c : f.Cells) s.Cells.push_back({c.MainCategory, c.ForeignCategory, c.Value});
    for (const auto& g : f.LabelGroups) {
      SimpleMatrixFormulaLabelGroup group{g.Name, {}};
      for (const auto& l : g.Labels)
        group.Labels.push_back({l.Name, l.MinValue, {l.Color.Red, l.Color.Green, l.Color.Blue}});
      s.LabelGroups.push_back(group);
    }
    out.push_back(s);
  }
  return out;
}

util::Result<SimpleModel> ConvertToSimpleModel(const legacy::DataExtractHolder& extract) {
  SimpleModel m;
  auto columns = ConvertLegacyColumns(extract.ColumnNames, extract.ColumnTypes);
  if (!columns) return util::Fail(columns.error());
  m.Columns = *columns;
  auto active = GetSimpleCategories(extract.Categorization);
  if (!active) return util::Fail(active.error());
  m.Categorization = *active;
  // When the categorization has no name of its own, the extract's active categorization name is
  // used.
  m.CategorizationName =
      extract.Categorization.Name.empty() ? extract.ActiveCategorization : extract.Categorization.Name;
  for (const auto& cc : extract.CalculatedColumns) {
    FormulaColumn f{cc.Name, cc.DefaultFormula.FormulaString, cc.PerCategory, cc.Column.Name, {}};
    // A repeated key keeps the formula of its last value.
    for (const auto& v : cc.Values) f.ValueFormulas[v.Key] = v.Formula.FormulaString;
    m.FormulaColumns.push_back(f);
  }
  for (const auto& c : extract.Categorizations) {
    auto cats = GetSimpleCategories(c.Categorization);
    if (!cats) return util::Fail(cats.error());
    m.Categorizations.push_back({c.Name, *cats});
  }
  // Any failing step above fails the whole conversion. VisibleCategorizations is never filled
  // here, so it serialises as null.
  m.MatrixFormulas = GetSimpleMatrixFormulas(extract.MatrixFormulas);
  return m;
}

Json ToJson(const SimpleColumn& c) { return Json{{"name", c.Name}, {"type", c.DataType}}; }

Json ToJson(const SimpleModel& m) {
  Json j;
  // columns, categorization, formula_columns and visible_categorizations become null when empty;
  // categorizations and matrix_formulas become [].
  j["columns"] = ListOrNull(m.Columns, [](const SimpleColumn& c) { return ToJson(c); });
  j["categorization_name"] = m.CategorizationName;
  j["categorization"] = ListOrNull(m.Categorization, CategoryJson);
  j["formula_columns"] = ListOrNull(m.FormulaColumns, [](const FormulaColumn& f) {
    // value_formulas is always an object, even when there are no per-key formulas.
    Json v = Json::object();
    for (const auto& [k, formula] : f.ValueFormulas) v[k] = formula;
    return Json{{"name", f.Name},
                {"formula", f.DefaultFormula},
                {"per_category", f.PerCategory},
                {"target_column", f.TargetColumn},
                {"value_formulas", v}};
  });
  j["categorizations"] = List(m.Categorizations, [](const SimpleCategorization& c) {
    Json cj;
    cj["name"] = c.Name;
    cj["categorization"] = List(c.Categorization, CategoryJson);
    return cj;
  });
  j["visible_categorizations"] = ListOrNull(m.VisibleCategorizations, [](const std::string& s) { return Json(s); });
  j["matrix_formulas"] = List(m.MatrixFormulas, MatrixJson);
  return j;
}

}  // namespace model
