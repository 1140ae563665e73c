/*
 * Checks the legacy model's XML and JSON forms and its query helpers. SampleModel builds one node
 * of each of four kinds. The XML tests encode it byte for byte against a fixture, decode it back
 * and compare whole models, so a change to member order or escaping shows up in both directions.
 * Decode wraps DecodeModel and reports an error without stopping the test. Further tests pin the
 * lenient reader, the error texts of failed reads, formula column extraction, case folding,
 * lookups, naming schemes and the range checks on JSON integers.
 */
#include "legacy/model.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "legacy/model_json.hpp"
#include "legacy/model_xml.hpp"
#include "support/temp_dir.hpp"

namespace legacy {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

// Fills a criterion in member order: the logic operator, then the column as a name and type pair,
// then the compare type and the target values.
XmlCriterion Crit(std::string op, std::string column, std::string type, std::string compare,
                  std::vector<std::string> targets) {
  return XmlCriterion{std::move(op), {std::move(column), std::move(type)}, std::move(compare), std::move(targets)};
}

// A root with a pre-filter, a calculated column, a categorization with dimensions
// and custom categories, and a matrix formula.
XmlModel SampleModel() {
  XmlModel m;
  // Node members in written order: node type, table name, index and the element that holds every
  // kind's part.
  XmlNode root{"Root", "FilteredData", 0, {}};
  root.Element.Criteria = {Crit("AND", "Qty", "Number", "Greater", {"5"})};
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "FilteredData";
  m.Nodes.push_back(root);

  XmlNode calc{"CalculatedColumn", "calculated_Margin", 1, {}};
  auto& cc = calc.Element.CalculatedColumn;
  cc.Name = "Margin";
  // Formula members in the order the XML writes them: name, formula string, expression, and the
  // variable-to-column pairs, here X1 for Sales and X2 for Cost.
  cc.DefaultFormula = {"", "[Sales] - [Cost]", "X1 - X2", {{"X1", "Sales"}, {"X2", "Cost"}}};
  cc.PerCategory = true;
  m.Nodes.push_back(calc);

  XmlNode cat{"Categorization", "categorization_ABC", 2, {}};
  auto& c = cat.Element.Categorization;
  c.Name = "ABC";
  // Each dimension names its column, then a mode, its limits, a naming scheme variant and a
  // priority. The second one's limits mix a large, a tiny and a fractional number, so the
  // byte-exact fixture also fixes how numbers are written.
  c.Dimensions = {{{"Sales", "Number"}, "Percentage", {80, 15, 5}, "_ABC", 1},
                  {{"Qty", "Number"}, "ActualValues", {1000000, 0.000015, 123456.5}, "_XYZ", 2}};
  // The first category has a color, a criterion, a position and the exclude flag set; the JSON
  // test later shows the color as Blue 255, Green 128, Red 0 and the position as X 1, Y 2. The
  // second category leaves every member empty, which pins how empty parts are written.
  c.CustomCategories = {{"New", {255, 128, 0}, {Crit("AND", "Status", "Text", "Equal", {"new"})}, {1, 2}, true},
                        {"Rest", {}, {}, {}, false}};
  m.Nodes.push_back(cat);

  XmlNode mf{"MatrixFormula", "matrixformula_Safety", 3, {}};
  auto& f = mf.Element.MatrixFormula;
  f.Name = "Safety";
  f.MainBucketColumn = "ABC";
  f.Cells = {{"A", "A", "1.5"}};
  f.Type = "SingleDataset";
  f.LabelGroups = {{"G", {{"low", 0.5, {1, 2, 3}}}}};
  m.Nodes.push_back(mf);
  return m;
}

// EXPECT rather than ASSERT: on failure the test goes on with whatever DecodeModel filled in, and
// the message says why.
XmlModel Decode(std::string_view text) {
  XmlModel m;
  util::Error err = DecodeModel(text, m);
  EXPECT_FALSE(err) << err.Message();
  return m;
}

TEST(ModelXml, SampleModelIsWrittenExactlyAndRoundTrips) {
  const std::string expected = testsupport::ReadFile(std::string(OV_FIXTURES_DIR) + "/legacy/model.xml");
  // Guards against comparing the encoded text with an empty expected text.
  ASSERT_FALSE(expected.empty());
  const XmlModel model = SampleModel();
  const std::string text = EncodeModel(model);
  EXPECT_EQ(text, expected);

  // Decoding must restore every member, and encoding the decoded model must give the fixture's
  // bytes again.
  const XmlModel back = Decode(text);
  EXPECT_EQ(back, model);
  EXPECT_EQ(EncodeModel(back), expected);
}

TEST(ModelXml, RootNodeKeepsOnlyItsOwnPart) {
  XmlModel m;
  XmlNode root{"Root", "RawData", 0, {}};
  root.Element.DataTableName = "RawData";
  root.Element.FilteredTableName = "RawData";
  // The second root has an all-default element and writes an empty Element. The first writes its
  // Criteria even though they are empty. Neither writes any other kind's part.
  m.Nodes = {root, XmlNode{"Root", "", 1, {}}};
  EXPECT_EQ(EncodeModel(m),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Nodes>"
            "<Node><NodeType>Root</NodeType><TableName>RawData</TableName><Index>0</Index><Element>"
            "<Criteria></Criteria><DataTableName>RawData</DataTableName><FilteredTableName>RawData</FilteredTableName>"
            "</Element></Node>"
            "<Node><NodeType>Root</NodeType><TableName></TableName><Index>1</Index><Element></Element></Node>"
            "</Nodes>");
  // A model without nodes still gets the declaration and the Nodes wrapper.
  EXPECT_EQ(EncodeModel(XmlModel{}), "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Nodes></Nodes>");
}

TEST(ModelXml, EmptyReportAndCalculatedColumnPartsAndFalsePerCategory) {
  XmlModel m;
  XmlNode report{"Report", "report_R", 0, {}};
  report.Element.Report.Name = "R";
  report.Element.Report.Limit = 10;
  // Negated is written as the attribute value true in lower case, whereas PerCategory below is
  // written as False. The criterion has no column, so no Column element appears for it at all.
  report.Element.Report.CriterionGroups = {{true, {Crit("OR", "", "", "Equal", {})}}};
  m.Nodes.push_back(report);
  XmlNode calc{"CalculatedColumn", "calculated_X", 1, {}};
  calc.Element.CalculatedColumn.Name = "X";
  calc.Element.CalculatedColumn.Column = {"Group", "Text"};
  // A per-value formula keyed "a", with only its formula string set; the default formula stays
  // empty but is still written in full.
  calc.Element.CalculatedColumn.Values = {{"a", {"", "[Q]*2", "", {}}}};
  m.Nodes.push_back(calc);

  const std::string text = EncodeModel(m);
  EXPECT_THAT(text, HasSubstr("<Element><Report><Name>R</Name><Columns></Columns><FixedColumns></FixedColumns>"
                              "<CriterionGroups><Criteria Negated=\"true\"><Criteria><Criterion>"
                              "<LogicOperator>OR</LogicOperator><CompareType>Equal</CompareType><Values></Values>"
                              "</Criterion></Criteria></Criteria></CriterionGroups><Limit>10</Limit>"
                              "<OrderDirection></OrderDirection></Report></Element>"));
  EXPECT_THAT(text, HasSubstr("<Column Name=\"Group\" ColumnType=\"Text\"></Column><DefaultFormula><Formula><Name>"
                              "</Name><FormulaString></FormulaString><FormulaExpression></FormulaExpression><Values>"
                              "</Values></Formula></DefaultFormula><Values><Value Key=\"a\"><Formula><Name></Name>"
                              "<FormulaString>[Q]*2</FormulaString><FormulaExpression></FormulaExpression><Values>"
                              "</Values></Formula></Value></Values><PerCategory>False</PerCategory>"));
  // A criterion without a column reads back with an empty column.
  EXPECT_EQ(Decode(text), m);
}

TEST(ModelXml, UserTextIsEscapedAndNeverRenamed) {
  XmlModel m;
  XmlNode calc{"CalculatedColumn", "calculated_XmlModel", 0, {}};
  // The name holds the model's own type name, markup characters, and tab, newline and carriage
  // return. The table name and the formula containing that type name must come out unchanged.
  calc.Element.CalculatedColumn.Name = "XmlModel <a&b> \"q\" 's'\t\n\r";
  calc.Element.CalculatedColumn.DefaultFormula.FormulaString = "[XmlModel] * 2";
  m.Nodes.push_back(calc);
  const std::string text = EncodeModel(m);
  EXPECT_THAT(text, HasSubstr("<TableName>calculated_XmlModel</TableName>"));
  // Angle brackets and ampersand use named entities, quotes use decimal references, and the three
  // whitespace characters use hex references, so the reader gets them back rather than normalizing
  // them.
  EXPECT_THAT(text, HasSubstr("<Name>XmlModel &lt;a&amp;b&gt; &#34;q&#34; &#39;s&#39;&#x9;&#xA;&#xD;</Name>"));
  EXPECT_THAT(text, HasSubstr("<FormulaString>[XmlModel] * 2</FormulaString>"));
  EXPECT_EQ(Decode(text), m);
}

TEST(ModelXml, CharactersXmlDoesNotAllowBecomeReplacementCharacter) {
  // The literal is split after \x01 because "\x01b" would be read as a single hex escape; the
  // explicit length keeps all three bytes.
  EXPECT_EQ(XmlEscape(std::string("a\x01"
                                  "b",
                                  3)),
            "a\xEF\xBF\xBD"
            "b");
  // A lead byte without its continuation becomes one replacement character, and the following
  // space survives.
  EXPECT_EQ(XmlEscape("bad \xC3 end"), "bad \xEF\xBF\xBD end");
  EXPECT_EQ(XmlEscape("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // a surrogate, byte by byte
  EXPECT_EQ(XmlEscape("\xEF\xBF\xBE"), "\xEF\xBF\xBD");                          // U+FFFE
  EXPECT_EQ(XmlEscape("\xC3\xA9\xF0\x9F\x98\x80"), "\xC3\xA9\xF0\x9F\x98\x80");  // é and an emoji pass
}

TEST(ModelXml, ReaderIsLenient) {
  // The root element is not named Nodes, and unknown elements and attributes are skipped. The
  // second node carries both a CalculatedColumn and a Categorization part, and both are read.
  const XmlModel m = Decode(
      "<?xml version=\"1.0\"?>\n<XmlModel>\n  <Other>x</Other>\n"
      "  <Node extra=\"1\"><NodeType>CalculatedColumn</NodeType><Index> 7 </Index><Unknown/>"
      "<Element><CalculatedColumn><Name> spaced </Name><PerCategory>TRUE</PerCategory></CalculatedColumn>"
      "</Element></Node>\n"
      "  <Node><NodeType>CalculatedColumn</NodeType><Index></Index><Element><CalculatedColumn>"
      "<PerCategory> 1 </PerCategory></CalculatedColumn><Categorization><Dimensions><CategorizationDimension>"
      "<Limits><Value>80</Value><Value/></Limits></CategorizationDimension></Dimensions></Categorization>"
      "</Element></Node>\n</XmlModel>");
  ASSERT_EQ(m.Nodes.size(), 2u);
  // Index is trimmed before parsing, but Name keeps its spaces.
  EXPECT_EQ(m.Nodes[0].Index, 7);
  EXPECT_EQ(m.Nodes[0].Element.CalculatedColumn.Name, " spaced ");
  // Booleans accept TRUE and a padded 1, not only True.
  EXPECT_TRUE(m.Nodes[0].Element.CalculatedColumn.PerCategory);
  EXPECT_EQ(m.Nodes[0].TableName, "");
  // An empty Index reads as 0, and an empty limit Value likewise becomes 0.
  EXPECT_EQ(m.Nodes[1].Index, 0);
  EXPECT_TRUE(m.Nodes[1].Element.CalculatedColumn.PerCategory);
  ASSERT_EQ(m.Nodes[1].Element.Categorization.Dimensions.size(), 1u);
  EXPECT_THAT(m.Nodes[1].Element.Categorization.Dimensions[0].Limits, ElementsAre(80, 0));
}

TEST(ModelXml, ReaderFailures) {
  struct Case {
    std::string text;
    std::string message_part;
    std::size_t nodes_before_fault;
  };
  // Each case gives a text, part of the expected message, and how many nodes DecodeModel has
  // already appended when it stops. In the first case the well-formed first node stays in the
  // model. Refused are yes as a boolean, a decimal comma, an unclosed element, empty input and a
  // declared encoding other than UTF-8.
  const std::vector<Case> cases = {
      {"<Nodes><Node><Index>1</Index></Node><Node><Index>x</Index></Node></Nodes>", "parsing \"x\"", 1},
      {"<Nodes><Node><Element><CalculatedColumn><PerCategory>yes</PerCategory></CalculatedColumn></Element></Node>"
       "</Nodes>",
       "ParseBool", 0},
      {"<Nodes><Node><Element><Categorization><Dimensions><CategorizationDimension><Limits><Value>1,5</Value>"
       "</Limits></CategorizationDimension></Dimensions></Categorization></Element></Node></Nodes>",
       "parsing \"1,5\"", 0},
      {"<Nodes><Node></Nodes>", "XML syntax error", 0},
      {"", "XML", 0},
      {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Nodes></Nodes>", "ISO-8859-1", 0},
  };
  for (const auto& c : cases) {
    XmlModel m;
    util::Error err = DecodeModel(c.text, m);
    ASSERT_TRUE(err) << c.text;
    EXPECT_THAT(err.Message(), HasSubstr(c.message_part)) << c.text;
    EXPECT_EQ(m.Nodes.size(), c.nodes_before_fault) << c.text;
  }
  XmlModel m;
  // The encoding name is matched without regard to case, and a root with another name and no
  // children is no error.
  EXPECT_FALSE(DecodeModel("<?xml version=\"1.0\" encoding=\"utf-8\"?><A></A>", m));
}

TEST(ModelQueries, RequiredColumnsOfFormulaText) {
  struct Case {
    std::string formula;
    std::set<std::string> names;
  };
  // The expected sets show how names are cut: a name starts after the last of a run of '[' and
  // ends at the last ']' before the next '[' or the end, taking the first of a run of ']'. So a
  // stray ']' joins the name, an unclosed '[' gives nothing, '[]' gives an empty name, and the set
  // drops repeats.
  const std::vector<Case> cases = {
      {"[Sales] * 2 + [[Cost]]", {"Sales", "Cost"}},
      {"[A] / [A]", {"A"}},
      {"[A] * 2]", {"A] * 2"}},
      {"no brackets", {}},
      {"[[[Deep]]] + [x", {"Deep"}},
      {"[a [b] c]", {"b] c"}},
      {"[]", {""}},
  };
  for (const auto& c : cases) EXPECT_EQ(GetRequiredColumnsFormulaString(c.formula), c.names) << c.formula;
}

TEST(ModelQueries, RequiredColumnsAndHasColumn) {
  XmlElementTypeCalculatedColumn cc;
  cc.Column = {"Group", "Text"};
  cc.DefaultFormula.FormulaString = "[Sales] * [Qty]";
  cc.Values = {{"x", {"", "[Sales] + [Stock]", "", {}}}};
  // Required columns are the names in the default formula and in every per-value formula, plus the
  // calculated column's own Column name.
  EXPECT_THAT(cc.GetRequiredColumns(), UnorderedElementsAre("Sales", "Qty", "Stock", "Group"));
  // HasColumn compares without regard to case, for formula names and the Column name alike.
  EXPECT_TRUE(cc.HasColumn("stock"));
  EXPECT_TRUE(cc.HasColumn("GROUP"));
  EXPECT_FALSE(cc.HasColumn("Cost"));

  XmlElementTypeMatrixFormula mf;
  mf.MainBucketColumn = "ABC";
  mf.ReplacesColumn = "ABC";
  // Main bucket and replaced column are the same name, and it is listed once.
  EXPECT_THAT(mf.GetRequiredColumns(), ElementsAre("ABC"));
  EXPECT_TRUE(mf.HasColumn("abc"));
  // An empty name matches nothing.
  EXPECT_FALSE(mf.HasColumn(""));

  XmlElementTypeCategorization cat;
  cat.GroupColumn = "Region";
  cat.Dimensions = {{{"Sales", "Number"}, "Percentage", {80, 15, 5}, "_ABC", 0}};
  cat.CustomCategories = {{"N", {}, {Crit("AND", "Straße", "Text", "Equal", {"x"})}, {}, false}};
  EXPECT_TRUE(cat.HasColumn("sales"));
  EXPECT_TRUE(cat.HasColumn("STRASSE") == false);  // simple folding: ß has no one-letter upper form
  EXPECT_TRUE(cat.HasColumn("straße"));
  EXPECT_TRUE(cat.HasColumn("STRAẞE"));  // capital sharp s folds to ß
  // The group column is not among the names HasColumn checks.
  EXPECT_FALSE(cat.HasColumn("Region"));
  EXPECT_TRUE(EqualFold("ÄBC", "äbc"));
  EXPECT_FALSE(EqualFold("abc", "abcd"));
}

TEST(ModelQueries, FoldedKeysAgreeWithEqualFold) {
  // Pairs equal and unequal under simple folding, invalid bytes included (each one U+FFFD).
  const std::vector<std::pair<std::string, std::string>> pairs = {
      {"ÄBC", "äbc"}, {"STRAẞE", "straße"}, {"STRASSE", "straße"}, {"abc", "abcd"},
      {"\xff", "\xfe"},  {"\xff", "\xef\xbf\xbd"}, {"", ""},  {"Σ", "ς"},
  };
  for (const auto& [a, b] : pairs) {
    SCOPED_TRACE(a + " / " + b);
    // For each pair, comparing folded keys must agree with EqualFold. Invalid bytes each fold as
    // the replacement character, so two different invalid bytes compare equal.
    EXPECT_EQ(FoldCase(a) == FoldCase(b), EqualFold(a, b));
  }
  // Folding lowers ASCII letters and Ä and leaves ß as it is.
  EXPECT_EQ(FoldCase("ÄBC Straße"), "äbc straße");
}

TEST(ModelQueries, BlankTexts) {
  // Whitespace beyond ASCII, encoded in UTF-8, counts as blank; an invalid byte or an underscore
  // does not.
  for (const std::string blank : {"", " ", " \t\n", "\xc2\xa0", "\xe2\x80\x83 "}) EXPECT_TRUE(IsBlank(blank)) << blank;
  for (const std::string text : {"a", " a ", "\xff", "_"}) EXPECT_FALSE(IsBlank(text)) << text;
}

TEST(ModelQueries, Lookups) {
  const XmlModel m = SampleModel();
  auto abc = m.GetCategorization("ABC");
  ASSERT_TRUE(abc);
  EXPECT_EQ(abc->Dimensions.size(), 2u);
  // Lookup by categorization name is exact about case, unlike HasColumn, and the error names the
  // missing name.
  auto lower = m.GetCategorization("abc");
  ASSERT_FALSE(lower);
  EXPECT_EQ(lower.error().Message(), "categorization (abc) not found");
  // The sample has one calculated column and one matrix formula, and each getter returns just its
  // kind's element.
  ASSERT_EQ(m.GetColumnFormulas().size(), 1u);
  EXPECT_EQ(m.GetColumnFormulas()[0].Name, "Margin");
  ASSERT_EQ(m.GetMatrixFormulas().size(), 1u);
  EXPECT_EQ(m.GetMatrixFormulas()[0].Name, "Safety");
  EXPECT_TRUE(XmlModel{}.GetColumnFormulas().empty());
}

TEST(ModelQueries, NamingSchemes) {
  struct Case {
    std::string variant;
    int count;
    std::vector<std::string> names;
  };
  // _ABC gives the first count letters and stops at I, so 12 yields nine names. _XYZ ends at Z for
  // counts up to three, yet 5 gives R to V. A zero or negative count gives an empty list, not an
  // error.
  const std::vector<Case> cases = {
      {"_ABC", 3, {"A", "B", "C"}},
      {"_ABC", 12, {"A", "B", "C", "D", "E", "F", "G", "H", "I"}},
      {"_123", 2, {"1", "2"}},
      {"_XYZ", 1, {"Z"}},
      {"_XYZ", 2, {"Y", "Z"}},
      {"_XYZ", 3, {"X", "Y", "Z"}},
      {"_XYZ", 5, {"R", "S", "T", "U", "V"}},
      {"_ABC", 0, {}},
      {"_XYZ", -1, {}},
  };
  for (const auto& c : cases) {
    auto names = GetNamingSchemeCategories(c.variant, c.count);
    ASSERT_TRUE(names) << c.variant;
    EXPECT_EQ(*names, c.names) << c.variant << " " << c.count;
  }
  // The variant is matched with its case, so lower-case _abc is unknown.
  auto bad = GetNamingSchemeCategories("_abc", 3);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Message(), "unknown namingschemevariant: _abc");
}

TEST(ModelJson, MemberNamesAndRoundTrip) {
  const XmlModel model = SampleModel();
  // Conversion to ordered_json keeps member order, so key order can be checked.
  const nlohmann::ordered_json j = model;
  const auto& node = j["Nodes"][2];
  EXPECT_EQ(node.begin().key(), "NodeType");
  const auto& element = node["Element"];
  std::vector<std::string> keys;
  for (auto it = element.begin(); it != element.end(); ++it) keys.push_back(it.key());
  // Every element part is written for every node, in this fixed order, even for a categorization
  // node.
  EXPECT_THAT(keys, ElementsAre("Criteria", "DataTableName", "FilteredTableName", "Categorization", "CalculatedColumn",
                                "Report", "MatrixFormula"));
  // Color members come out as Blue, Green, Red, and the whole category is compared as text.
  EXPECT_EQ(element["Categorization"]["CustomCategories"][0].dump(),
            R"({"Name":"New","Color":{"Blue":255,"Green":128,"Red":0},"Criteria":[{"LogicOperator":"AND",)"
            R"("Column":{"Name":"Status","ColumnType":"Text"},"CompareType":"Equal","Target":["new"]}],)"
            R"("Position":{"X":1,"Y":2},"IsExcludeCategory":true})");
  // Empty criteria are written as an empty array, not null.
  EXPECT_EQ(element["Criteria"], nlohmann::ordered_json::array());
  EXPECT_EQ(j["Nodes"][3]["Element"]["MatrixFormula"]["Type"], "SingleDataset");

  // Dumping and parsing again must give back an equal model.
  auto back = FromJson<XmlModel>(nlohmann::ordered_json::parse(j.dump()));
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(*back, model);
}

TEST(ModelJson, LenientAboutMissingAndNullButNotWrongTypes) {
  // A missing ColumnType becomes empty, a null Target becomes no targets and an unknown member is
  // ignored. A string where Index needs a number still fails.
  auto c = FromJson<XmlCriterion>(nlohmann::ordered_json::parse(
      R"({"LogicOperator":"OR","Column":{"Name":"A"},"CompareType":"Equal","Target":null,"Other":1})"));
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, (XmlCriterion{"OR", {"A", ""}, "Equal", {}}));
  auto bad = FromJson<XmlNode>(nlohmann::ordered_json::parse(R"({"Index":"one"})"));
  EXPECT_FALSE(bad);
}

// Every integer member is range-checked: a number beyond 64 bits is an error naming the
// member, never a wrapped or saturated value.
TEST(ModelJson, IntegersOutOfRangeAreRefused) {
  using Json = nlohmann::ordered_json;
  struct Case {
    const char* json;
    std::string want;  // the error, or empty for success
  };
  // 2^64 − 1 and 9.3e18 are refused while the int64 limits pass, so members hold signed 64-bit
  // values. A fractional index passes, and doubles appear in messages in the form 1e+30.
  const Case cases[] = {
      {R"({"Element":{"Report":{"Limit":1e30}}})", "error decoding JSON :: value 1e+30 out of range for Limit"},
      {R"({"Index":-1e19})", "error decoding JSON :: value -1e+19 out of range for Index"},
      {R"({"Index":18446744073709551615})", "error decoding JSON :: value 18446744073709551615 out of range for Index"},
      {R"({"Element":{"Categorization":{"Dimensions":[{"Priority":9.3e18}]}}})",
       "error decoding JSON :: value 9.3e+18 out of range for Priority"},
      {R"({"Element":{"Categorization":{"CustomCategories":[{"Color":{"Red":-1e300}}]}}})",
       "error decoding JSON :: value -1e+300 out of range for Red"},
      {R"({"Element":{"Categorization":{"CustomCategories":[{"Position":{"Y":1e20}}]}}})",
       "error decoding JSON :: value 1e+20 out of range for Y"},
      {R"({"Index":"one"})", "error decoding JSON :: expected a number for Index, got string"},
      {R"({"Index":-9223372036854775808,"Element":{"Report":{"Limit":9223372036854775807}}})", ""},
      {R"({"Index":2.75})", ""},
  };
  for (const Case& c : cases) {
    auto node = FromJson<XmlNode>(Json::parse(c.json));
    if (c.want.empty()) {
      EXPECT_TRUE(node) << c.json << ": " << node.error().Message();
    } else {
      ASSERT_FALSE(node) << c.json;
      EXPECT_EQ(node.error().Message(), c.want);
    }
  }
  auto node = FromJson<XmlNode>(Json::parse(R"({"Index":2.75,"Element":{"Report":{"Limit":-3}}})"));
  ASSERT_TRUE(node);
  // A fractional index is cut to its integer part, 2.75 to 2, and a negative limit stays negative.
  EXPECT_EQ(node->Index, 2);
  EXPECT_EQ(node->Element.Report.Limit, -3);
  // Readers that catch std::exception (the page's operations) get the same text.
  try {
    XmlNode out;
    // get_to throws instead of returning an error, and its what() text lacks the "error decoding
    // JSON ::" prefix that FromJson's message carries.
    Json::parse(R"({"Index":1e30})").get_to(out);
    ADD_FAILURE() << "no error";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "value 1e+30 out of range for Index");
  }
}

}  // namespace
}  // namespace legacy
