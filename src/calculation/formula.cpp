#include "calculation/formula.hpp"

#include <re2/re2.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "calculation/functions.hpp"
#include "dates/dates.hpp"
#include "util/format.hpp"

namespace calculation {

namespace {

// Replaces non-overlapping occurrences from left to right, and inserted text is never rescanned,
// so "a=b" with "=" replaced by "==" gives "a==b" and stops. An empty pattern returns at once
// because it would match everywhere. An absent pattern returns without copying.
void ReplaceAll(std::string& s, std::string_view from, std::string_view to) {
  if (from.empty() || s.find(from) == std::string::npos) return;
  std::string out;
  out.reserve(s.size() + s.size() / 4);
  std::size_t i = 0;
  while (true) {
    const std::size_t j = s.find(from, i);
    if (j == std::string::npos) break;
    out.append(s, i, j - i);
    out.append(to);
    // Resumes after the match, so "aaa" with "aa" replaced by "b" gives "ba".
    i = j + from.size();
  }
  out.append(s, i, std::string::npos);
  s = std::move(out);
}

// The name itself is the pattern, after the case-insensitive flag.
std::unique_ptr<RE2> CaseInsensitive(std::string_view name) {
  return std::make_unique<RE2>("(?i)" + std::string(name));
}

// One pattern per function name, compiled once.
const std::vector<std::unique_ptr<RE2>>& NamePatterns() {
  // Built on the first call; a function-local static is initialised once even under concurrent
  // calls. Index i corresponds to FunctionNames()[i], which RewriteFormula relies on.
  static const std::vector<std::unique_ptr<RE2>> patterns = [] {
    std::vector<std::unique_ptr<RE2>> v;
    for (std::string_view name : FunctionNames()) v.push_back(CaseInsensitive(name));
    return v;
  }();
  return patterns;
}

util::Error IncompatibleResult(const Value& v) {
  return util::Errorf("unknown value is of incompatible type: %s", ToText(v));
}

// Errors from compilation or evaluation pass through unchanged; a truth value or text result fails
// with the incompatible-type message.
util::Result<double> ToNumber(util::Result<Value> r) {
  if (!r) return util::Fail(r.error());
  if (!r->IsNumber()) return util::Fail(IncompatibleResult(*r));
  return r->number();
}

// Produces slots in the expression's parameter order. A name missing from the map becomes
// Value::Unbound(), which fails evaluation as a parameter not given. Map entries the expression
// never reads are ignored.
std::vector<Value> Bind(const Expression& e, const Parameters& params) {
  std::vector<Value> slots;
  slots.reserve(e.Parameters().size());
  for (const auto& name : e.Parameters()) {
    auto it = params.find(name);
    slots.push_back(it == params.end() ? Value::Unbound() : it->second);
  }
  return slots;
}

// Returns an empty view when s holds only blanks; otherwise " ab \n" gives "ab".
std::string_view TrimBlanks(std::string_view s, std::string_view blanks = " \t\n\r\v\f") {
  const auto b = s.find_first_not_of(blanks);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(blanks) - b + 1);
}

// The text with every character replaced by its simple case folding, so that two texts
// that a case-insensitive pattern matches to each other give the same result.
std::string FoldCase(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    // U8_NEXT advances i past one code point, or past an ill-formed sequence while setting c
    // negative, so start..i always spans the bytes just read.
    U8_NEXT(p, i, n, c);
    if (c < 0) {  // not UTF-8: kept as it is
      out.append(s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    c = u_foldCase(c, U_FOLD_CASE_DEFAULT);
    std::uint8_t buf[U8_MAX_LENGTH];
    std::int32_t len = 0;
    // The buffer holds U8_MAX_LENGTH bytes, the longest encoding of one code point, and len
    // receives how many were written.
    U8_APPEND_UNSAFE(buf, len, c);
    out.append(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(len));
  }
  return out;
}

}  // namespace

// The index keeps the placeholders of different columns distinct. Neither the function-name
// patterns nor the operator rewrites touch underscores, "X" or digits, so a placeholder survives
// until it is restored.
std::string ColumnPlaceholder(std::size_t i) { return util::Format("____X%d____", i); }

std::string CaseInsensitiveReplaceFunction(std::string_view text, std::string_view name) {
  std::string out(text);
  RE2::GlobalReplace(&out, *CaseInsensitive(name), std::string(name));
  return out;
}

std::string RewriteFormula(std::string_view formula, std::span<const std::string> columns) {
  std::string s(formula);
  // Listed columns are hidden first so later steps leave their names alone: a column [a-b] would
  // otherwise end up as (a -b).
  for (std::size_t i = 0; i < columns.size(); ++i) {
    ReplaceAll(s, "[" + columns[i] + "]", ColumnPlaceholder(i));
  }
  // Any bracket still present does not belong to a listed column and becomes a grouping
  // parenthesis.
  std::replace(s.begin(), s.end(), '[', '(');
  std::replace(s.begin(), s.end(), ']', ')');
  const auto& patterns = NamePatterns();
  for (std::size_t i = 0; i < patterns.size(); ++i) {
    // The patterns have no word boundaries, so every case-insensitive occurrence is upper-cased,
    // even inside a longer word: "sqrt(x)" gives "SQRT(x)".
    RE2::GlobalReplace(&s, *patterns[i], std::string(FunctionNames()[i]));
  }
  // The order of these pairs matters. "*" is spaced before "^" becomes " ** ", so the power
  // operator is not split again. "=" becomes "==" first, and "<==" and ">==" then restore "<=" and
  // ">=", so "a=b" ends as "a==b" and "a<=b" as "a<=b". Double quotes become single quotes, the
  // evaluator's text delimiters.
  static constexpr std::pair<std::string_view, std::string_view> kOperators[] = {
      {")", ") "},   {"(", " ("},  {"*", " * "}, {"^", " ** "}, {"=", "=="},  {"<==", "<="},
      {">==", ">="}, {"<>", "!="}, {"\"", "'"},  {"-", " -"},   {"/", " / "},
  };
  for (const auto& [from, to] : kOperators) ReplaceAll(s, from, to);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // Restores each reference as written, then the two replacements below separate references from
    // their neighbours with blanks.
    ReplaceAll(s, ColumnPlaceholder(i), "[" + columns[i] + "]");
  }
  ReplaceAll(s, "[", " [");
  ReplaceAll(s, "]", "] ");
  return s;
}

PreparedFormula PrepareFormula(std::string_view formula, DateTime importDate, DateTime fileDate,
                               std::span<const std::string> columns) {
  PreparedFormula p;
  // The table is created first and kept in p.functions, so the table the expression refers to
  // lives as long as any copy of the result.
  p.functions = StandardFunctions(importDate, fileDate);
  p.text = RewriteFormula(formula, columns);
  p.expression = Expression::Compile(p.text, *p.functions);
  return p;
}

DateTime SettingDateOrDayOne(std::optional<std::string_view> setting) {
  if (!setting) return DayOne();
  auto t = dates::Parse(dates::kSettingsDateTime, *setting);
  if (!t) return DayOne();
  return DateTime(*t);
}

const std::vector<std::string>& PreparedFormula::Parameters() const {
  // A default-constructed PreparedFormula has no expression, so it reports no parameters instead
  // of dereferencing null.
  static const std::vector<std::string> kNone;
  return expression ? expression->Parameters() : kNone;
}

util::Result<double> PreparedFormula::Evaluate(std::span<const Value> slots) const {
  if (!expression) return util::Fail(util::Error("formula is not prepared"));
  return ToNumber(expression->Evaluate(slots));
}

util::Result<double> CalculateFormula(const PreparedFormula& formula, std::span<const Value> slots) {
  return formula.Evaluate(slots);
}

util::Result<double> CalculateFormula(const PreparedFormula& formula, const Parameters& params) {
  // With no expression there is nothing to bind; the empty span reaches Evaluate, which returns
  // the not-prepared error.
  if (!formula.expression) return formula.Evaluate({});
  return formula.Evaluate(Bind(*formula.expression, params));
}

util::Result<double> CalculateFormula(std::string_view rewritten, const Parameters& params,
                                      const FunctionTable& functions) {
  // A compile error is stored in the expression and returned by Evaluate, so it surfaces here as
  // an ordinary failure.
  auto e = Expression::Compile(rewritten, functions);
  return ToNumber(e->Evaluate(Bind(*e, params)));
}

util::Result<bool> CalculateBooleanFormula(std::string_view condition) {
  // With an empty table every bare word names a parameter, and every slot is Unbound, so any
  // parameter reference fails. Only constants and operators can succeed: "3 > 2" gives true, "5"
  // gives true, and "0" and "-1" give false.
  static const FunctionTable kNoFunctions;
  auto e = Expression::Compile(condition, kNoFunctions);
  std::vector<Value> slots(e->Parameters().size(), Value::Unbound());
  auto r = e->Evaluate(slots);
  if (!r) return util::Fail(r.error());
  if (r->IsBool()) return r->boolean();
  if (r->IsNumber()) return r->number() > 0;
  return util::Fail(IncompatibleResult(*r));
}

util::Error TestFormula(std::string_view formula) {
  if (formula.size() > kMaxExpressionLength) {
    return util::Errorf("formula is too long: %d characters, at most %d are allowed", formula.size(),
                        kMaxExpressionLength);
  }
  // Column references: "[" and at least one character up to the nearest "]".
  static const RE2 kColumnRef(R"(\[(.+?)\])");
  std::vector<std::string> columns;
  std::unordered_map<std::string, std::size_t> index;
  {
    re2::StringPiece input(formula.data(), formula.size());
    std::string name;
    // The lazy .+? stops at the first "]", so "[a]+[b]" yields a and b. Each trimmed name is kept
    // once, in order of first appearance, and index maps it to its position.
    while (RE2::FindAndConsume(&input, kColumnRef, &name)) {
      std::string trimmed(TrimBlanks(name));
      if (index.try_emplace(trimmed, columns.size()).second) columns.push_back(std::move(trimmed));
    }
  }
  // Columns passed straight to DAYS: DAYS ( [ name ] ) with optional blanks, any letter
  // case, the name's included: DAYS([a]) makes a column written [A] a date as well.
  std::unordered_set<std::string> daysNames;  // case-folded
  {
    static const RE2 kDaysRef(R"((?i)\bDAYS\s*\(\s*\[([^\]]*)\]\s*\))");
    const re2::StringPiece text(formula.data(), formula.size());
    re2::StringPiece m[2];
    std::size_t from = 0;  // every start is tried, so a reference inside another still counts
    // Matching restarts one character after the start of each match rather than after its end, so
    // overlapping references are also found.
    while (from < text.size() && kDaysRef.Match(text, from, text.size(), RE2::UNANCHORED, m, 2)) {
      // Trims only the characters RE2's \s covers, then folds case so the comparison below ignores
      // letter case.
      daysNames.insert(FoldCase(TrimBlanks(std::string_view(m[1].data(), m[1].size()), " \t\n\f\r")));  // \s
      from = static_cast<std::size_t>(m[0].data() - text.data()) + 1;
    }
  }
  std::unordered_set<std::string> daysColumns;
  if (!daysNames.empty()) {
    for (const auto& name : columns) {
      // Stores the column's own spelling, because slots are looked up by the names the expression
      // reports.
      if (daysNames.contains(FoldCase(name))) daysColumns.insert(name);
    }
  }
  // Columns passed to DAYS receive this fixed date-time so DAYS has a date-time to convert.
  const Value testDate = Value::Date(DateTime(std::chrono::sys_days(std::chrono::year(2020) / 1 / 1)));
  // The test table lets IF and the date functions run without row data; the shared pointer stays
  // alive for all of this call, beyond e's use.
  const auto functions = TestFunctions();
  const auto e = Expression::Compile(RewriteFormula(formula, columns), *functions);
  std::vector<Value> slots;
  slots.reserve(e->Parameters().size());
  for (const auto& name : e->Parameters()) {
    // A bracketed name gets 1 or the date. Any other parameter, such as a bare word that names no
    // function, stays Unbound and is reported as missing.
    if (!index.contains(name))
      slots.push_back(Value::Unbound());
    else
      slots.push_back(daysColumns.contains(name) ? testDate : Value::Number(1));
  }
  auto r = e->Evaluate(slots);
  if (!r) return r.error();
  return {};
}

}  // namespace calculation
