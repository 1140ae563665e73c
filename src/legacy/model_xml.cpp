/*
 * Writes the model as XML text and reads it back with pugixml. EncodeModel walks every node with
 * XmlBuilder, emitting the root criteria and table names and then all four kind parts, whatever
 * the NodeType. It then deletes by plain text replacement the blocks still at their defaults and
 * capitalizes PerCategory. DecodeModel goes the other way: ParseXmlDocument checks syntax,
 * encoding and root, then ReadNode and the Read helpers fill each record. Readers treat a missing
 * element or attribute as empty text, which the ParseXml helpers turn into 0 or false, so stripped
 * blocks read back as default records and only malformed numbers or booleans give errors.
 */
#include "legacy/model_xml.hpp"

#include <array>
#include <cstring>

#include "util/format.hpp"
#include "util/numbers.hpp"

namespace legacy {

namespace {

// Booleans are written in lower case. ParseXmlBool accepts these spellings and also the
// capitalized ones EncodeModel produces for PerCategory.
std::string_view Bool(bool b) { return b ? "true" : "false"; }
std::string Int(std::int64_t v) { return std::to_string(v); }

// The empty-reference string in kEmptyBlocks must match the exact text XmlBuilder::Empty produces
// here. If it does not, default column references and the blocks that contain them are no longer
// stripped.
void WriteColumn(XmlBuilder& out, const XmlColumn& column) {
  out.Empty("Column", {{"Name", column.Name}, {"ColumnType", column.ColumnType}});
}

void WriteColor(XmlBuilder& out, const XmlColor& color) {
  const std::string blue = Int(color.Blue);
  const std::string green = Int(color.Green);
  const std::string red = Int(color.Red);
  out.Empty("Color", {{"Blue", blue}, {"Green", green}, {"Red", red}});
}

// The wrapper is emitted even for an empty list, because ReadCriteria looks for Criterion children
// inside Criteria children of the parent.
void WriteCriteria(XmlBuilder& out, const std::vector<XmlCriterion>& criteria) {
  out.Open("Criteria");
  for (const auto& c : criteria) WriteCriterion(out, c);
  out.Close("Criteria");
}

// Formula values are attribute pairs on empty Value elements, which ReadFormula reads back through
// the Key and Value attributes.
void WriteFormula(XmlBuilder& out, const XmlFormula& formula) {
  out.Open("Formula");
  out.Element("Name", formula.Name);
  out.Element("FormulaString", formula.FormulaString);
  out.Element("FormulaExpression", formula.FormulaExpression);
  out.Open("Values");
  for (const auto& v : formula.Values) out.Empty("Value", {{"Key", v.Key}, {"Value", v.Value}});
  out.Close("Values");
  out.Close("Formula");
}

void WriteCategorization(XmlBuilder& out, const XmlElementTypeCategorization& cat) {
  out.Open("Categorization");
  out.Element("Name", cat.Name);
  out.Open("Dimensions");
  for (const auto& d : cat.Dimensions) {
    out.Open("CategorizationDimension");
    WriteColumn(out, d.Column);
    out.Element("LimitType", d.LimitType);
    out.Open("Limits");
    // Each limit is its own Value element holding FormatShortest text, and ReadCategorization
    // parses that text back with ParseXmlFloat.
    for (double limit : d.Limits) out.Element("Value", util::FormatShortest(limit));
    out.Close("Limits");
    out.Element("NamingSchemeVariant", d.NamingSchemeVariant);
    out.Element("Priority", Int(d.Priority));
    out.Close("CategorizationDimension");
  }
  out.Close("Dimensions");
  out.Open("CustomCategories");
  for (const auto& c : cat.CustomCategories) {
    // IsExcludeCategory travels as an attribute of CustomCategory, not as a child element, and the
    // reader looks for it there.
    out.Open("CustomCategory", {{"IsExcludeCategory", Bool(c.IsExcludeCategory)}});
    out.Element("Name", c.Name);
    WriteColor(out, c.Color);
    WriteCriteria(out, c.Criteria);
    const std::string x = Int(c.Position.X);
    const std::string y = Int(c.Position.Y);
    out.Empty("Position", {{"X", x}, {"Y", y}});
    out.Close("CustomCategory");
  }
  out.Close("CustomCategories");
  out.Element("GroupColumn", cat.GroupColumn);
  out.Close("Categorization");
}

void WriteCalculatedColumn(XmlBuilder& out, const XmlElementTypeCalculatedColumn& cc) {
  out.Open("CalculatedColumn");
  out.Element("Name", cc.Name);
  out.Element("TemplateName", cc.TemplateName);
  WriteColumn(out, cc.Column);
  out.Open("DefaultFormula");
  WriteFormula(out, cc.DefaultFormula);
  out.Close("DefaultFormula");
  out.Open("Values");
  for (const auto& v : cc.Values) {
    out.Open("Value", {{"Key", v.Key}});
    WriteFormula(out, v.Formula);
    out.Close("Value");
  }
  out.Close("Values");
  // Lower case here; the stored text spells this element "True"/"False" (see EncodeModel).
  out.Element("PerCategory", Bool(cc.PerCategory));
  out.Close("CalculatedColumn");
}

void WriteReport(XmlBuilder& out, const XmlElementTypeReport& report) {
  out.Open("Report");
  out.Element("Name", report.Name);
  out.Open("Columns");
  for (const auto& c : report.Columns) WriteColumn(out, c);
  out.Close("Columns");
  out.Open("FixedColumns");
  for (const auto& c : report.FixedColumns) WriteColumn(out, c);
  out.Close("FixedColumns");
  out.Open("CriterionGroups");
  for (const auto& g : report.CriterionGroups) {
    // Each group becomes a Criteria element carrying Negated, and WriteCriteria nests a second
    // Criteria inside it. This gives CriterionGroups, Criteria, Criteria, Criterion, the double
    // level that ReadReport expects.
    out.Open("Criteria", {{"Negated", Bool(g.Negated)}});
    WriteCriteria(out, g.Criteria);
    out.Close("Criteria");
  }
  out.Close("CriterionGroups");
  out.Element("Limit", Int(report.Limit));
  out.Element("OrderDirection", report.OrderDirection);
  // The report's own column comes after the lists as a direct child of Report. The Column elements
  // in Columns and FixedColumns are not direct children, so node.child("Column") on read finds
  // only this one.
  WriteColumn(out, report.Column);
  out.Close("Report");
}

void WriteMatrixFormula(XmlBuilder& out, const XmlElementTypeMatrixFormula& mf) {
  out.Open("MatrixFormula");
  out.Element("Name", mf.Name);
  out.Element("ReplacesColumn", mf.ReplacesColumn);
  out.Element("ForeignBucketID", mf.ForeignBucketID);
  out.Element("ForeignBucketColumn", mf.ForeignBucketColumn);
  out.Element("MainBucketColumn", mf.MainBucketColumn);
  out.Open("ForeignPriority");
  for (const auto& p : mf.ForeignPriority) out.Element("Value", p);
  out.Close("ForeignPriority");
  out.Open("Cells");
  for (const auto& c : mf.Cells) {
    out.Empty("Cell", {{"MainCategory", c.MainCategory}, {"ForeignCategory", c.ForeignCategory}, {"Value", c.Value}});
  }
  out.Close("Cells");
  out.Element("UseOwnDrilldown", Bool(mf.UseOwnDrilldown));
  // Type is the only element left out when empty, which is why the empty MatrixFormula block in
  // kEmptyBlocks has no Type. A set Type keeps that block from matching.
  if (!mf.Type.empty()) out.Element("Type", mf.Type);
  out.Open("LabelGroups");
  for (const auto& g : mf.LabelGroups) {
    out.Open("LabelGroup", {{"Name", g.Name}});
    for (const auto& l : g.Labels) {
      const std::string min = util::FormatShortest(l.MinValue);
      // Labels sit directly under their LabelGroup with no wrapper list, and the reader iterates
      // them the same way.
      out.Open("Label", {{"Name", l.Name}, {"MinValue", min}});
      WriteColor(out, l.Color);
      out.Close("Label");
    }
    out.Close("LabelGroup");
  }
  out.Close("LabelGroups");
  out.Close("MatrixFormula");
}

// Every node gets all parts regardless of NodeType. EncodeModel later strips the parts still at
// their default text.
void WriteNode(XmlBuilder& out, const XmlNode& node) {
  out.Open("Node");
  out.Element("NodeType", node.NodeType);
  out.Element("TableName", node.TableName);
  out.Element("Index", Int(node.Index));
  out.Open("Element");
  WriteCriteria(out, node.Element.Criteria);
  out.Element("DataTableName", node.Element.DataTableName);
  out.Element("FilteredTableName", node.Element.FilteredTableName);
  WriteCategorization(out, node.Element.Categorization);
  WriteCalculatedColumn(out, node.Element.CalculatedColumn);
  WriteReport(out, node.Element.Report);
  WriteMatrixFormula(out, node.Element.MatrixFormula);
  out.Close("Element");
  out.Close("Node");
}

// Replaces non-overlapping matches from left to right into a fresh string, so inserted text is
// never searched again; for example, "aaa" with "aa" replaced by "b" gives "ba". With no match it
// returns before copying anything. `from` must be non-empty, because an empty pattern is found
// again at the same position and the loop does not advance.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::size_t hit = text.find(from);
  if (hit == std::string::npos) return;
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (hit != std::string::npos) {
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
    hit = text.find(from, pos);
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

// The empty parts of node kinds a node does not use, removed in this order (the
// calculated-column and report blocks contain the empty column reference).
constexpr std::array<std::string_view, 6> kEmptyBlocks = {
    "<Criteria></Criteria><DataTableName></DataTableName><FilteredTableName></FilteredTableName>",
    "<Categorization><Name></Name><Dimensions></Dimensions><CustomCategories></CustomCategories>"
    "<GroupColumn></GroupColumn></Categorization>",
    "<CalculatedColumn><Name></Name><TemplateName></TemplateName><Column Name=\"\" ColumnType=\"\"></Column>"
    "<DefaultFormula><Formula><Name></Name><FormulaString></FormulaString><FormulaExpression></FormulaExpression>"
    "<Values></Values></Formula></DefaultFormula><Values></Values><PerCategory>false</PerCategory></CalculatedColumn>",
    "<Report><Name></Name><Columns></Columns><FixedColumns></FixedColumns><CriterionGroups></CriterionGroups>"
    "<Limit>0</Limit><OrderDirection></OrderDirection><Column Name=\"\" ColumnType=\"\"></Column></Report>",
    "<Column Name=\"\" ColumnType=\"\"></Column>",
    "<MatrixFormula><Name></Name><ReplacesColumn></ReplacesColumn><ForeignBucketID></ForeignBucketID>"
    "<ForeignBucketColumn></ForeignBucketColumn><MainBucketColumn></MainBucketColumn><ForeignPriority>"
    "</ForeignPriority><Cells></Cells><UseOwnDrilldown>false</UseOwnDrilldown><LabelGroups></LabelGroups>"
    "</MatrixFormula>",
};

// ---- reading ----

std::string_view TrimBlanks(std::string_view s) {
  // Trims ASCII white space only, so " 12\n" becomes "12". A text of nothing but blanks gives an
  // empty view, which the ParseXml helpers read as 0 or false.
  constexpr std::string_view kBlanks = " \t\n\r\v\f";
  const auto b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

// A missing child is a null pugixml node, and XmlNodeText finds no text under it. An absent
// element therefore reads as an empty string instead of failing.
std::string ChildText(const pugi::xml_node& parent, const char* name) { return XmlNodeText(parent.child(name)); }
// pugixml gives an empty string as the value of a missing attribute, so an absent attribute reads
// as empty text.
std::string Attr(const pugi::xml_node& node, const char* name) { return node.attribute(name).value(); }

// A missing or blank integer child reads as 0 through ParseXmlInt; only text that is not a number
// is an error.
util::Error ChildInt(const pugi::xml_node& parent, const char* name, std::int64_t& out) {
  return ParseXmlInt(XmlNodeText(parent.child(name)), out);
}
util::Error ChildBool(const pugi::xml_node& parent, const char* name, bool& out) {
  return ParseXmlBool(XmlNodeText(parent.child(name)), out);
}
util::Error AttrInt(const pugi::xml_node& node, const char* name, std::int64_t& out) {
  return ParseXmlInt(node.attribute(name).value(), out);
}

// Every `item` element inside every `list` child of parent, in document order.
template <typename F>
util::Error ForEachItem(const pugi::xml_node& parent, const char* list, const char* item, F&& f) {
  // Scans every list child, not just the first, so two sibling Values lists are concatenated. The
  // first error the callback returns stops the walk and is passed back unchanged.
  for (pugi::xml_node l = parent.child(list); l; l = l.next_sibling(list)) {
    for (pugi::xml_node i = l.child(item); i; i = i.next_sibling(item)) {
      if (util::Error err = f(i)) return err;
    }
  }
  return {};
}

void ReadColumn(const pugi::xml_node& node, XmlColumn& column) {
  column.Name = Attr(node, "Name");
  column.ColumnType = Attr(node, "ColumnType");
}

// Reads Blue, Green, then Red, and stops at the first malformed attribute. The components read
// before it stay set.
util::Error ReadColor(const pugi::xml_node& node, XmlColor& color) {
  if (util::Error err = AttrInt(node, "Blue", color.Blue)) return err;
  if (util::Error err = AttrInt(node, "Green", color.Green)) return err;
  return AttrInt(node, "Red", color.Red);
}

// Appends to out without clearing it. The caller passes the element that holds the Criteria
// wrapper, not the wrapper itself.
util::Error ReadCriteria(const pugi::xml_node& parent, std::vector<XmlCriterion>& out) {
  return ForEachItem(parent, "Criteria", "Criterion", [&](const pugi::xml_node& n) {
    XmlCriterion c;
    if (util::Error err = ReadCriterion(n, c)) return err;
    out.push_back(std::move(c));
    return util::Error();
  });
}

// Values are appended, so a Formula with several Values lists collects all of them.
util::Error ReadFormula(const pugi::xml_node& node, XmlFormula& f) {
  f.Name = ChildText(node, "Name");
  f.FormulaString = ChildText(node, "FormulaString");
  f.FormulaExpression = ChildText(node, "FormulaExpression");
  return ForEachItem(node, "Values", "Value", [&](const pugi::xml_node& n) {
    f.Values.push_back({Attr(n, "Key"), Attr(n, "Value")});
    return util::Error();
  });
}

util::Error ReadCategorization(const pugi::xml_node& node, XmlElementTypeCategorization& cat) {
  cat.Name = ChildText(node, "Name");
  // A dimension with a malformed limit or priority aborts the whole categorization, and dimensions
  // read before it stay in cat.
  if (util::Error err = ForEachItem(node, "Dimensions", "CategorizationDimension", [&](const pugi::xml_node& n) {
        XmlCategorizationDimension d;
        ReadColumn(n.child("Column"), d.Column);
        d.LimitType = ChildText(n, "LimitType");
        if (util::Error err = ForEachItem(n, "Limits", "Value", [&](const pugi::xml_node& v) {
              double limit = 0;
              if (util::Error e = ParseXmlFloat(XmlNodeText(v), limit)) return e;
              d.Limits.push_back(limit);
              return util::Error();
            })) {
          return err;
        }
        d.NamingSchemeVariant = ChildText(n, "NamingSchemeVariant");
        if (util::Error err = ChildInt(n, "Priority", d.Priority)) return err;
        cat.Dimensions.push_back(std::move(d));
        return util::Error();
      })) {
    return err;
  }
  if (util::Error err = ForEachItem(node, "CustomCategories", "CustomCategory", [&](const pugi::xml_node& n) {
        XmlCustomCategory c;
        // A missing IsExcludeCategory attribute is empty text and so reads as false.
        if (util::Error e = ParseXmlBool(n.attribute("IsExcludeCategory").value(), c.IsExcludeCategory)) return e;
        c.Name = ChildText(n, "Name");
        if (util::Error e = ReadColor(n.child("Color"), c.Color)) return e;
        if (util::Error e = ReadCriteria(n, c.Criteria)) return e;
        // A missing Position leaves both coordinates at 0, because AttrInt sees empty text.
        const pugi::xml_node pos = n.child("Position");
        if (util::Error e = AttrInt(pos, "X", c.Position.X)) return e;
        if (util::Error e = AttrInt(pos, "Y", c.Position.Y)) return e;
        cat.CustomCategories.push_back(std::move(c));
        return util::Error();
      })) {
    return err;
  }
  cat.GroupColumn = ChildText(node, "GroupColumn");
  return {};
}

util::Error ReadCalculatedColumn(const pugi::xml_node& node, XmlElementTypeCalculatedColumn& cc) {
  cc.Name = ChildText(node, "Name");
  cc.TemplateName = ChildText(node, "TemplateName");
  ReadColumn(node.child("Column"), cc.Column);
  // Every Formula child under DefaultFormula is read into the same DefaultFormula. With several of
  // them, the last one's texts win and their Values accumulate.
  if (util::Error err = ForEachItem(node, "DefaultFormula", "Formula",
                                    [&](const pugi::xml_node& n) { return ReadFormula(n, cc.DefaultFormula); })) {
    return err;
  }
  if (util::Error err = ForEachItem(node, "Values", "Value", [&](const pugi::xml_node& n) {
        XmlAdvancedFormulaValue v;
        v.Key = Attr(n, "Key");
        // A Value without a Formula child reads as an empty formula rather than as an error.
        if (util::Error e = ReadFormula(n.child("Formula"), v.Formula)) return e;
        cc.Values.push_back(std::move(v));
        return util::Error();
      })) {
    return err;
  }
  // PerCategory accepts the capitalized True/False that EncodeModel writes as well as the
  // lower-case forms.
  return ChildBool(node, "PerCategory", cc.PerCategory);
}

util::Error ReadReport(const pugi::xml_node& node, XmlElementTypeReport& r) {
  r.Name = ChildText(node, "Name");
  // Builds a callback that appends each Column to the given list. It holds a reference to that
  // list, so it must run while r is alive, as it does here.
  auto columns = [](std::vector<XmlColumn>& out) {
    return [&out](const pugi::xml_node& n) {
      XmlColumn c;
      ReadColumn(n, c);
      out.push_back(std::move(c));
      return util::Error();
    };
  };
  // The return values are ignored because these callbacks never fail.
  ForEachItem(node, "Columns", "Column", columns(r.Columns));
  ForEachItem(node, "FixedColumns", "Column", columns(r.FixedColumns));
  // Each Criteria child of CriterionGroups is one group. ReadCriteria then looks one level deeper,
  // for the inner Criteria wrapper that WriteReport nests.
  if (util::Error err = ForEachItem(node, "CriterionGroups", "Criteria", [&](const pugi::xml_node& n) {
        XmlCriterionGroup g;
        if (util::Error e = ParseXmlBool(n.attribute("Negated").value(), g.Negated)) return e;
        if (util::Error e = ReadCriteria(n, g.Criteria)) return e;
        r.CriterionGroups.push_back(std::move(g));
        return util::Error();
      })) {
    return err;
  }
  // A stripped Report block leaves no Limit element, which reads as 0, the same value the stripped
  // block held.
  if (util::Error err = ChildInt(node, "Limit", r.Limit)) return err;
  r.OrderDirection = ChildText(node, "OrderDirection");
  ReadColumn(node.child("Column"), r.Column);
  return {};
}

util::Error ReadMatrixFormula(const pugi::xml_node& node, XmlElementTypeMatrixFormula& mf) {
  mf.Name = ChildText(node, "Name");
  mf.ReplacesColumn = ChildText(node, "ReplacesColumn");
  mf.ForeignBucketID = ChildText(node, "ForeignBucketID");
  mf.ForeignBucketColumn = ChildText(node, "ForeignBucketColumn");
  mf.MainBucketColumn = ChildText(node, "MainBucketColumn");
  // ForeignPriority values keep document order, and each text is taken as it is, including any
  // surrounding white space.
  ForEachItem(node, "ForeignPriority", "Value", [&](const pugi::xml_node& n) {
    mf.ForeignPriority.push_back(XmlNodeText(n));
    return util::Error();
  });
  ForEachItem(node, "Cells", "Cell", [&](const pugi::xml_node& n) {
    mf.Cells.push_back({Attr(n, "MainCategory"), Attr(n, "ForeignCategory"), Attr(n, "Value")});
    return util::Error();
  });
  // A missing UseOwnDrilldown reads as false.
  if (util::Error err = ChildBool(node, "UseOwnDrilldown", mf.UseOwnDrilldown)) return err;
  mf.Type = ChildText(node, "Type");
  return ForEachItem(node, "LabelGroups", "LabelGroup", [&](const pugi::xml_node& n) {
    XmlMatrixFormulaLabelGroup g;
    g.Name = Attr(n, "Name");
    // A bad MinValue or colour in any label aborts the whole list of label groups. Groups read
    // before it stay in mf.
    for (pugi::xml_node l = n.child("Label"); l; l = l.next_sibling("Label")) {
      XmlMatrixFormulaLabel label;
      label.Name = Attr(l, "Name");
      if (util::Error e = ParseXmlFloat(l.attribute("MinValue").value(), label.MinValue)) return e;
      if (util::Error e = ReadColor(l.child("Color"), label.Color)) return e;
      g.Labels.push_back(std::move(label));
    }
    mf.LabelGroups.push_back(std::move(g));
    return util::Error();
  });
}

// A missing Element child makes element a null node, so every part below reads as empty or zero.
util::Error ReadNode(const pugi::xml_node& node, XmlNode& out) {
  out.NodeType = ChildText(node, "NodeType");
  out.TableName = ChildText(node, "TableName");
  if (util::Error err = ChildInt(node, "Index", out.Index)) return err;
  const pugi::xml_node element = node.child("Element");
  XmlElement& e = out.Element;
  if (util::Error err = ReadCriteria(element, e.Criteria)) return err;
  e.DataTableName = ChildText(element, "DataTableName");
  e.FilteredTableName = ChildText(element, "FilteredTableName");
  if (util::Error err = ReadCategorization(element.child("Categorization"), e.Categorization)) return err;
  if (util::Error err = ReadCalculatedColumn(element.child("CalculatedColumn"), e.CalculatedColumn)) return err;
  if (util::Error err = ReadReport(element.child("Report"), e.Report)) return err;
  return ReadMatrixFormula(element.child("MatrixFormula"), e.MatrixFormula);
}

// Compares case-insensitively for ASCII letters only; it is used for the declared encoding name.
// "UTF-8" equals "utf-8", while "utf8" does not.
bool EqualsAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Target values become Value elements inside a Values wrapper, in list order.
void WriteCriterion(XmlBuilder& out, const XmlCriterion& criterion) {
  out.Open("Criterion");
  out.Element("LogicOperator", criterion.LogicOperator);
  WriteColumn(out, criterion.Column);
  out.Element("CompareType", criterion.CompareType);
  out.Open("Values");
  for (const auto& t : criterion.Target) out.Element("Value", t);
  out.Close("Values");
  out.Close("Criterion");
}

// The criterion column has the same Column form used elsewhere. An empty column stripped by
// kEmptyBlocks therefore reads back with an empty Name and ColumnType.
util::Error ReadCriterion(const pugi::xml_node& node, XmlCriterion& criterion) {
  criterion.LogicOperator = ChildText(node, "LogicOperator");
  ReadColumn(node.child("Column"), criterion.Column);
  criterion.CompareType = ChildText(node, "CompareType");
  return ForEachItem(node, "Values", "Value", [&](const pugi::xml_node& n) {
    criterion.Target.push_back(XmlNodeText(n));
    return util::Error();
  });
}

std::string EncodeModel(const XmlModel& model) {
  XmlBuilder out;
  out.Raw(kXmlDeclaration);
  out.Open("Nodes");
  for (const auto& node : model.Nodes) WriteNode(out, node);
  out.Close("Nodes");
  std::string text = out.Take();
  // Stripping runs over the whole text in kEmptyBlocks order. A default calculated-column block
  // still contains <PerCategory>false</PerCategory> at this point, so the capitalization below
  // must come afterwards or that block would never match.
  for (std::string_view block : kEmptyBlocks) ReplaceAll(text, block, "");
  // Only PerCategory is capitalized; other booleans such as UseOwnDrilldown and IsExcludeCategory
  // stay in lower case.
  ReplaceAll(text, "<PerCategory>false</PerCategory>", "<PerCategory>False</PerCategory>");
  ReplaceAll(text, "<PerCategory>true</PerCategory>", "<PerCategory>True</PerCategory>");
  return text;
}

// Node elements are taken from whatever the root element is called, without checking its name.
// Nodes are appended to model.Nodes, and on an error the nodes read before the failing one stay
// there.
util::Error DecodeModel(std::string_view text, XmlModel& model) {
  pugi::xml_document doc;
  if (util::Error err = ParseXmlDocument(text, doc)) return err;
  const pugi::xml_node root = doc.document_element();
  for (pugi::xml_node n = root.child("Node"); n; n = n.next_sibling("Node")) {
    XmlNode node;
    if (util::Error err = ReadNode(n, node)) return err;
    model.Nodes.push_back(std::move(node));
  }
  return {};
}

util::Error ParseXmlDocument(std::string_view text, pugi::xml_document& doc) {
  // parse_ws_pcdata keeps text that is only white space, so a name of a single space reads back as
  // a space, not as empty. parse_declaration keeps the declaration node for the encoding check
  // below.
  constexpr unsigned kOptions = pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_declaration;
  // The buffer is always parsed as UTF-8. A declaration naming another encoding is rejected
  // afterwards rather than converted.
  const pugi::xml_parse_result result = doc.load_buffer(text.data(), text.size(), kOptions, pugi::encoding_utf8);
  if (!result) {
    return util::Errorf("XML syntax error at offset %d: %s", static_cast<std::int64_t>(result.offset),
                        result.description());
  }
  // Only a declaration naming an encoding other than UTF-8, in any letter case, is refused; a
  // declaration with no encoding attribute passes.
  for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() != pugi::node_declaration) continue;
    const std::string_view encoding = n.attribute("encoding").value();
    if (!encoding.empty() && !EqualsAsciiFold(encoding, "utf-8")) {
      return util::Errorf("encoding %q declared but not supported", encoding);
    }
  }
  // A document that parses but holds no element at all is refused here.
  if (!doc.document_element()) return util::Error("XML document has no root element");
  return {};
}

// Joins only the direct text and CDATA children, so "a<![CDATA[b]]>c" gives "abc", while text
// inside nested child elements is skipped. A null node gives an empty string.
std::string XmlNodeText(const pugi::xml_node& node) {
  std::string out;
  for (pugi::xml_node c = node.first_child(); c; c = c.next_sibling()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// Blank or missing text means false. Otherwise the trimmed text must match one of the listed
// spellings exactly, so " True " is true but "yes" or "tRUE" is an error carrying ErrSyntax. out
// is left unchanged on error.
util::Error ParseXmlBool(std::string_view text, bool& out) {
  const std::string_view t = TrimBlanks(text);
  if (t.empty()) {
    out = false;
    return {};
  }
  static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "True", "TRUE"};
  static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "false", "False", "FALSE"};
  for (auto v : kTrue) {
    if (t == v) {
      out = true;
      return {};
    }
  }
  for (auto v : kFalse) {
    if (t == v) {
      out = false;
      return {};
    }
  }
  return util::Error(util::Format("strconv.ParseBool: parsing %q: invalid syntax", t), util::ErrSyntax());
}

// Blank text gives 0. Other text goes to util::ParseInt after trimming, and out changes only when
// parsing succeeds.
util::Error ParseXmlInt(std::string_view text, std::int64_t& out) {
  const std::string_view t = TrimBlanks(text);
  if (t.empty()) {
    out = 0;
    return {};
  }
  auto v = util::ParseInt(t);
  if (!v) return v.error();
  out = *v;
  return {};
}

// Works like ParseXmlInt but for doubles: blank text gives 0.0, and a parse error leaves out
// unchanged.
util::Error ParseXmlFloat(std::string_view text, double& out) {
  const std::string_view t = TrimBlanks(text);
  if (t.empty()) {
    out = 0;
    return {};
  }
  auto v = util::ParseFloat(t);
  if (!v) return v.error();
  out = *v;
  return {};
}

}  // namespace legacy
