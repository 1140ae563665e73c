/*
 * Tests for the simple category model. GetSimpleCategories turns a categorization's dimensions and
 * custom categories into named categories with criteria texts, grid positions and colours.
 * ConvertToSimpleModel turns a data extract into a model whose JSON form and column lookups are
 * checked. Color and Position are round-tripped through JSON bytes.
 */
#include "model/simple_model.hpp"

#include <gtest/gtest.h>

namespace model {
namespace {

// Builds a dimension from a column, a limit type, a limit list and a naming scheme; every other
// field keeps its default.
legacy::XmlCategorizationDimension Dim(const std::string& column, const std::string& type, std::vector<double> limits,
                                       const std::string& scheme) {
  legacy::XmlCategorizationDimension d;
  d.Column.Name = column;
  d.LimitType = type;
  d.Limits = std::move(limits);
  d.NamingSchemeVariant = scheme;
  return d;
}

std::vector<std::string> Names(const std::vector<SimpleCategory>& cats) {
  std::vector<std::string> out;
  for (const auto& c : cats) out.push_back(c.Name);
  return out;
}

TEST(SimpleModel, OneDimensionCategoriesAndTexts) {
  struct Case {
    std::string limit_type;
    std::vector<double> limits;
    std::vector<std::string> texts;
  };
  // Percentage limits give one text per limit. Absolute limits give ">= limit" for every limit
  // except the last, and the final category is "< the second-to-last limit". For example, {1000,
  // 500, 0} gives >= 1000, >= 500 and < 500.
  const Case cases[] = {
      {"Percentage",
       {80, 95, 100},
       {"<b>80%</b> of <br />[Revenue]", "<b>95%</b> of <br />[Revenue]", "<b>100%</b> of <br />[Revenue]"}},
      {"Absolute",
       {1000, 500, 0},
       {"[Revenue]<br /> >= <b>1000</b>", "[Revenue]<br /> >= <b>500</b>", "[Revenue]<br /> < <b>500</b>"}},
      {"Absolute", {12.5, 0.25}, {"[Revenue]<br /> >= <b>12.5</b>", "[Revenue]<br /> < <b>12.5</b>"}},
      // One limit: the only category lies below it (no read before the list).
      {"Absolute", {1e7}, {"[Revenue]<br /> < <b>10000000</b>"}},
  };
  for (const Case& c : cases) {
    legacy::XmlElementTypeCategorization cat;
    cat.Dimensions = {Dim("Revenue", c.limit_type, c.limits, "_ABC")};
    auto got = GetSimpleCategories(cat);
    ASSERT_TRUE(got) << got.error().Message();
    ASSERT_EQ(got->size(), c.texts.size());
    // Colours cycle through these three values by category index, so category 3 would take the
    // first colour again.
    const Color palette[] = {{165, 226, 163}, {246, 221, 29}, {255, 26, 26}};
    for (std::size_t i = 0; i < got->size(); ++i) {
      EXPECT_EQ((*got)[i].Criteria, std::vector<std::string>{c.texts[i]});
      // With one dimension, category i sits at row i, column 0.
      EXPECT_EQ((*got)[i].Pos, (Position{static_cast<std::int64_t>(i), 0}));
      EXPECT_EQ((*got)[i].Colour, palette[i % 3]);
      EXPECT_FALSE((*got)[i].IsCustom);
    }
  }
}

TEST(SimpleModel, TwoDimensionsRowByRowAndCustomCategories) {
  legacy::XmlElementTypeCategorization cat;
  // Two dimensions of three limits each give a 3 by 3 grid, nine categories. Each name joins the
  // first dimension's letter with the second's, and the first dimension's letter changes slowest.
  cat.Dimensions = {Dim("Revenue", "Percentage", {80, 95, 100}, "_ABC"), Dim("Cv", "Absolute", {2, 1, 0}, "_XYZ")};
  legacy::XmlCustomCategory custom;
  custom.Name = "Special";
  custom.Color = {3, 2, 1};  // blue, green, red
  custom.Position = {5, 6};
  custom.Criteria = {{"AND", {"Country", "Text"}, "Equal", {"DE"}},
                     {"OR", {"Segment", "Text"}, "Equal", {"A", "B"}},
                     {"AND", {"Name", "Text"}, "Contains", {"x", "y"}},
                     {"OR", {"Qty", "Number"}, "EqualOrMore", {"5"}}};
  cat.CustomCategories = {custom};
  auto got = GetSimpleCategories(cat);
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(Names(*got), (std::vector<std::string>{"AX", "AY", "AZ", "BX", "BY", "BZ", "CX", "CY", "CZ", "Special"}));
  EXPECT_EQ((*got)[5].Pos, (Position{2, 1}));  // BZ: row of B, column of Z
  EXPECT_EQ((*got)[5].Colour, (Color{255, 26, 26}));
  // The BZ category pairs the 95% text of the first dimension with the "< 1" text of the second.
  // The limits {2, 1, 0} make Z the category below 1.
  EXPECT_EQ((*got)[5].Criteria, (std::vector<std::string>{"<b>95%</b> of <br />[Revenue]", "[Cv]<br /> < <b>1</b>"}));
  const SimpleCategory& s = (*got)[9];
  EXPECT_TRUE(s.IsCustom);
  EXPECT_EQ(s.Pos, (Position{5, 6}));
  // The custom colour given as {3, 2, 1} comes out in reversed order as {1, 2, 3}.
  EXPECT_EQ(s.Colour, (Color{1, 2, 3}));
  // The first criterion shows no connective and OR criteria are prefixed with OR. Several values
  // are listed in parentheses. An operator with no text form, Contains here, becomes a
  // placeholder.
  EXPECT_EQ(s.Criteria, (std::vector<std::string>{"[Country] = DE", "OR [Segment] = (A, B)", "?? unknown criterion ??",
                                                  "OR [Qty] >= 5"}));

  // A third dimension is refused with an error; no partial grid is returned.
  cat.Dimensions.push_back(cat.Dimensions[0]);
  EXPECT_EQ(GetSimpleCategories(cat).error().Message(), "number of dimensions (3) not supported");
}

TEST(SimpleModel, ConversionColumnsAndJson) {
  legacy::DataExtractHolder x;
  x.ColumnNames = {"Item", "Day", "Qty", "Abc", "Value"};
  x.ColumnTypes = {"ID", "Date", "Number", "NewABC", "Calculated"};
  x.Categorization.Name = "ABC";
  x.Categorization.Dimensions = {Dim("Qty", "Percentage", {80, 100}, "_ABC")};
  legacy::XmlElementTypeCalculatedColumn cc;
  cc.Name = "Value";
  cc.Column.Name = "Value";
  cc.DefaultFormula.FormulaString = "[Qty]*2";
  cc.Values = {{"A", {"", "[Qty]*3", "", {}}}};
  x.CalculatedColumns = {cc};
  auto m = ConvertToSimpleModel(x);
  ASSERT_TRUE(m) << m.error().Message();
  const Json j = ToJson(*m);
  // Column types map to lower-case JSON names: ID becomes id and Calculated becomes decimal.
  EXPECT_EQ(j["columns"][0], (Json{{"name", "Item"}, {"type", "id"}}));
  EXPECT_EQ(j["columns"][4]["type"], "decimal");
  EXPECT_EQ(j["categorization_name"], "ABC");
  // The per-category formula of category A appears under value_formulas next to the default
  // formula.
  EXPECT_EQ(
      j["formula_columns"][0].dump(),
      R"({"name":"Value","formula":"[Qty]*2","per_category":false,"target_column":"Value","value_formulas":{"A":"[Qty]*3"}})");
  // Parts of the model that were never set serialize as null or as empty arrays, as checked here.
  EXPECT_TRUE(j["visible_categorizations"].is_null());
  EXPECT_EQ(j["categorizations"], Json::array());
  EXPECT_EQ(j["matrix_formulas"], Json::array());
  EXPECT_EQ(m->GetIdColumn()->second, "Item");
  EXPECT_EQ(m->GetColumnType("Day"), "date");
  // Column type lookup is case-sensitive: "day" finds nothing and returns an empty string.
  EXPECT_EQ(m->GetColumnType("day"), "");

  // Ignore has no mapped type, so conversion fails and names it. After pop_back, five names
  // against four types fail with both counts.
  x.ColumnTypes[2] = "Ignore";
  EXPECT_EQ(ConvertToSimpleModel(x).error().Message(), "can't resolve column type: Ignore");
  x.ColumnTypes.pop_back();
  EXPECT_EQ(ConvertToSimpleModel(x).error().Message(), "names (5) and types (4) doesn't match");
  SimpleModel none;
  EXPECT_EQ(none.GetIdColumn().error().Message(), "ID column not found");
  // A default model has no columns, so GetIdColumn fails and "columns" serializes as null.
  EXPECT_TRUE(ToJson(none)["columns"].is_null());
}

TEST(SimpleModel, ColorAndPositionStoredAsJsonBytes) {
  const Color c{1, 2, 3};
  auto v = c.Value();
  ASSERT_TRUE(v);
  // Value stores a Color as a JSON object string. Scan reads it back from JSON binary bytes, and
  // plain text fails with the text in the message.
  EXPECT_EQ(*v, R"({"r":1,"g":2,"b":3})");
  Color back;
  ASSERT_FALSE(back.Scan(Json::binary(std::vector<std::uint8_t>(v->begin(), v->end()))));
  EXPECT_EQ(back, c);
  EXPECT_EQ(back.Scan(Json("text")).Message(), "Failed to unmarshal Color value:text");
  Position p;
  // A bare number is refused, returning an error that tests true. A JSON object held as bytes
  // fills x and y.
  EXPECT_TRUE(p.Scan(Json(5)));
  const std::string pos = R"({"x":4,"y":7})";
  ASSERT_FALSE(p.Scan(Json::binary(std::vector<std::uint8_t>(pos.begin(), pos.end()))));
  EXPECT_EQ(p, (Position{4, 7}));
}

}  // namespace
}  // namespace model
