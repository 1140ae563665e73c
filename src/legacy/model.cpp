/*
 * Compares and folds UTF-8 names without regard to case, using ICU's per-code-point case folding,
 * and answers which columns the model's elements refer to. That covers bracketed names in formula
 * text, the columns a calculated column or matrix formula needs, and whether an element mentions a
 * given name. XmlModel lookups copy out nodes of one type, and naming-scheme variants map to
 * one-character category labels.
 */
#include "legacy/model.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "util/format.hpp"

namespace legacy {

namespace {

// Next code point of a UTF-8 text; an invalid sequence yields one U+FFFD per byte.
UChar32 NextCodePoint(std::string_view s, std::size_t& i) {
  UChar32 c = 0;
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t pos = static_cast<std::int32_t>(i);
  U8_NEXT(p, pos, static_cast<std::int32_t>(s.size()), c);
  i = static_cast<std::size_t>(pos);
  return c < 0 ? 0xFFFD : c;
}

void AddUnique(std::vector<std::string>& out, const std::string& name) {
  if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
}

bool AnyEqualFold(const std::vector<std::string>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return EqualFold(n, name); });
}

}  // namespace

// Folds one code point at a time, so texts match only when they have the same number of code
// points: "Straße" and "STRASSE" differ.
bool EqualFold(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    const UChar32 ca = NextCodePoint(a, i);
    const UChar32 cb = NextCodePoint(b, j);
    if (ca == cb) continue;
    if (u_foldCase(ca, U_FOLD_CASE_DEFAULT) != u_foldCase(cb, U_FOLD_CASE_DEFAULT)) return false;
  }
  // Both texts must be used up: "ab" against "abc" is false.
  return i == a.size() && j == b.size();
}

// Uses the same folding as EqualFold, so FoldCase(a) == FoldCase(b) exactly when EqualFold(a, b).
std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const UChar32 c = u_foldCase(NextCodePoint(s, i), U_FOLD_CASE_DEFAULT);
    char buffer[U8_MAX_LENGTH];
    std::int32_t length = 0;
    U8_APPEND_UNSAFE(buffer, length, c);
    out.append(buffer, static_cast<std::size_t>(length));
  }
  return out;
}

// Empty text counts as blank. Spaces are judged by ICU's White_Space property, so a no-break space
// is blank, while invalid bytes are not.
bool IsBlank(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (!u_isUWhiteSpace(NextCodePoint(s, i))) return false;
  }
  return true;
}

bool XmlCriterion::HasColumn(std::string_view name) const { return EqualFold(Column.Name, name); }

bool XmlCategorizationDimension::HasColumn(std::string_view name) const { return EqualFold(Column.Name, name); }

bool XmlCustomCategory::HasColumn(std::string_view name) const {
  return std::any_of(Criteria.begin(), Criteria.end(), [&](const XmlCriterion& c) { return c.HasColumn(name); });
}

bool XmlElementTypeCategorization::HasColumn(std::string_view name) const {
  for (const auto& category : CustomCategories) {
    if (category.HasColumn(name)) return true;
  }
  for (const auto& dimension : Dimensions) {
    if (dimension.HasColumn(name)) return true;
  }
  return false;
}

// Takes the default formula first, then each value's formula, then the column's own name.
// AddUnique drops only exact repeats, so "Price" and "price" both stay.
std::vector<std::string> XmlElementTypeCalculatedColumn::GetRequiredColumns() const {
  std::vector<std::string> out;
  for (const auto& name : GetRequiredColumnsFormulaString(DefaultFormula.FormulaString)) AddUnique(out, name);
  for (const auto& value : Values) {
    for (const auto& name : GetRequiredColumnsFormulaString(value.Formula.FormulaString)) AddUnique(out, name);
  }
  if (!Column.Name.empty()) AddUnique(out, Column.Name);
  return out;
}

// Rebuilds the list on each call, parsing every formula; the match ignores case.
bool XmlElementTypeCalculatedColumn::HasColumn(std::string_view name) const {
  return AnyEqualFold(GetRequiredColumns(), name);
}

std::vector<std::string> XmlElementTypeMatrixFormula::GetRequiredColumns() const {
  std::vector<std::string> out;
  for (const std::string* name : {&MainBucketColumn, &ForeignBucketColumn, &ReplacesColumn}) {
    if (!name->empty()) AddUnique(out, *name);
  }
  return out;
}

bool XmlElementTypeMatrixFormula::HasColumn(std::string_view name) const {
  return AnyEqualFold(GetRequiredColumns(), name);
}

// Returns a copy of the first categorization with exactly this name, compared case-sensitively,
// unlike HasColumn.
util::Result<XmlElementTypeCategorization> XmlModel::GetCategorization(std::string_view name) const {
  for (const auto& node : Nodes) {
    if (node.NodeType == kNodeTypeCategorization && node.Element.Categorization.Name == name) {
      return node.Element.Categorization;
    }
  }
  return util::Fail(util::Errorf("categorization (%s) not found", name));
}

std::vector<XmlElementTypeCalculatedColumn> XmlModel::GetColumnFormulas() const {
  std::vector<XmlElementTypeCalculatedColumn> out;
  for (const auto& node : Nodes) {
    if (node.NodeType == kNodeTypeCalculatedColumn) out.push_back(node.Element.CalculatedColumn);
  }
  return out;
}

std::vector<XmlElementTypeMatrixFormula> XmlModel::GetMatrixFormulas() const {
  std::vector<XmlElementTypeMatrixFormula> out;
  for (const auto& node : Nodes) {
    if (node.NodeType == kNodeTypeMatrixFormula) out.push_back(node.Element.MatrixFormula);
  }
  return out;
}

namespace {

// Replaces non-overlapping matches from the left: replacing "[[" with "[" in "[[[" gives "[[",
// because the first match consumes two brackets.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  out.append(text, pos, std::string::npos);
  text = std::move(out);
}

}  // namespace

std::set<std::string> GetRequiredColumnsFormulaString(std::string_view formula) {
  std::string text(formula);
  // Repeats until no doubled bracket is left, so a run of any length shrinks to one bracket:
  // "[[[[Price]]]]" becomes "[Price]".
  while (text.find("[[") != std::string::npos || text.find("]]") != std::string::npos) {
    ReplaceAll(text, "[[", "[");
    ReplaceAll(text, "]]", "]");
  }
  // Matches of \[([^\[]*)\] from left to right: from an opening bracket up to the
  // last closing bracket before the next opening bracket.
  std::set<std::string> names;
  std::size_t pos = 0;
  while (true) {
    // In "[a] + [b]" the first match is "a", and the search goes on after its ']'. In "[a [b]" no
    // ']' comes before the second '[', so the search moves there and finds "b". "[]" adds the
    // empty name.
    const std::size_t open = text.find('[', pos);
    if (open == std::string::npos) break;
    const std::size_t next_open = text.find('[', open + 1);
    const std::size_t limit = next_open == std::string::npos ? text.size() : next_open;
    // close is the last ']' before limit, so "[a] x] y" yields "a] x".
    const std::size_t close = text.rfind(']', limit - 1);
    if (close == std::string::npos || close <= open) {
      if (next_open == std::string::npos) break;
      pos = next_open;
      continue;
    }
    std::string_view inner(text.data() + open + 1, close - open - 1);
    while (!inner.empty() && inner.back() == ']') inner.remove_suffix(1);
    names.emplace(inner);
    pos = close + 1;
  }
  return names;
}

// count is clamped to 0..9 labels. _XYZ with a count of 3 or less takes the last letters, so 3
// gives X, Y, Z while 4 gives R, S, T, U. A negative count gives an empty list.
util::Result<std::vector<std::string>> GetNamingSchemeCategories(std::string_view variant, int count) {
  std::string_view alphabet;
  bool from_end = false;
  if (variant == "_ABC") {
    alphabet = "ABCDEFGHI";
  } else if (variant == "_123") {
    alphabet = "123456789";
  } else if (variant == "_XYZ") {
    alphabet = "RSTUVWXYZ";
    from_end = count <= 3;
  } else {
    return util::Fail(util::Errorf("unknown namingschemevariant: %s", variant));
  }
  const std::size_t n = static_cast<std::size_t>(std::clamp(count, 0, 9));
  const std::size_t start = from_end ? alphabet.size() - n : 0;
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) out.emplace_back(1, alphabet[start + i]);
  return out;
}

}  // namespace legacy
