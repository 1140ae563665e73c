/*
 * Converts the raw text of each delimited field into the string the loader binds, following
 * per-column rules worked out once from a file description. ColumnRules resolves each column's
 * kind, separators and two date layouts, taking column options over description defaults.
 * ParseFieldValue then applies one rule to one field, writing into a buffer the caller reuses.
 * Dates that cannot be parsed fall back to the epoch date and empty numbers become "0", so
 * converting a field never reports an error.
 */
#include "processing/pipeline/field_values.hpp"

#include <chrono>

#include "dates/dates.hpp"
#include "text/white_space.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// The search resumes after the inserted text, so replaced text is never matched again: "MMMM" with
// "MM" -> "M" gives "MM".
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
  std::size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

const std::string& FirstNonEmpty(const std::string& a, const std::string& b) { return a.empty() ? b : a; }

// True for text made only of '-', '0' and '/', such as "0000-00-00"; ParseDateValue maps such
// values to the epoch date.
bool OnlyZeroDate(std::string_view v) {
  for (char c : v) {
    if (c != '-' && c != '0' && c != '/') return false;
  }
  return true;
}

}  // namespace

util::Result<std::vector<ColumnRule>> ColumnRules(const setup::FileDescription& d) {
  std::vector<ColumnRule> rules;
  for (const setup::Column& c : d.Columns) {
    ColumnRule r;
    // Several configured types share one parsing kind; the first unknown type fails the whole
    // list.
    if (c.Type == "id" || c.Type == "text" || c.Type == "categorization") {
      r.kind = ColumnRule::Kind::kText;
    } else if (c.Type == "date") {
      r.kind = ColumnRule::Kind::kDate;
    } else if (c.Type == "timestamp") {
      r.kind = ColumnRule::Kind::kTimestamp;
    } else if (c.Type == "decimal" || c.Type == "calculated") {
      r.kind = ColumnRule::Kind::kDecimal;
    } else if (c.Type == "ignore") {
      r.kind = ColumnRule::Kind::kIgnore;
    } else {
      return util::Fail(util::Errorf("unknown data type (%s)", c.Type));
    }
    // Separators and both layouts are filled for every kind, even kinds that never read them.
    r.decimal_separator = FirstNonEmpty(c.Options.DecimalSeparator, d.DefaultParsingOptions.DecimalSeparator);
    r.thousand_separator = FirstNonEmpty(c.Options.ThousandSeparator, d.DefaultParsingOptions.ThousandSeparator);
    const std::string& format = FirstNonEmpty(c.Options.DateFormat, d.DefaultParsingOptions.DateFormat);
    r.date_layout = dates::GetDateParseFormat(format);
    // The retry layout comes from the format with its doubled day and month letters made single,
    // so "dd/MM/yyyy" retries as "d/M/yyyy".
    r.date_layout_retry = dates::GetDateParseFormat(ReplaceAll(ReplaceAll(format, "MM", "M"), "dd", "d"));
    rules.push_back(std::move(r));
  }
  return rules;
}

std::string ParseDateValue(std::string_view value, const ColumnRule& rule) {
  // Empty and all-zero values, and any value that neither layout parses, become the epoch date
  // instead of an error.
  if (value.empty() || OnlyZeroDate(value)) return "1970-01-01";
  auto t = dates::Parse(rule.date_layout, value);
  if (!t) t = dates::Parse(rule.date_layout_retry, value);
  if (!t) return "1970-01-01";
  return dates::Format(*t, dates::kIsoDate);
}

namespace {

// The number rule into out, reusing its storage.
void DecimalInto(std::string_view value, const ColumnRule& rule, std::string& out) {
  // Cleared first because callers reuse the same buffer from row to row.
  out.clear();
  if (value.empty()) {
    // An empty number is stored as zero.
    out = "0";
    return;
  }
  const std::string& thousand = rule.thousand_separator;
  if (thousand.empty()) {
    out.assign(value);
  } else {
    // Every occurrence of the thousands separator is dropped, including multi-character
    // separators.
    for (std::size_t pos = 0; pos < value.size();) {
      if (value.compare(pos, thousand.size(), thousand) == 0) {
        pos += thousand.size();
      } else {
        out += value[pos++];
      }
    }
  }
  // Only the first decimal separator becomes '.': with thousands "." and decimal ",", "1.234,5"
  // becomes "1234,5" and then "1234.5". The result is not checked to be numeric.
  if (!rule.decimal_separator.empty()) {
    const std::size_t at = out.find(rule.decimal_separator);
    if (at != std::string::npos) out.replace(at, rule.decimal_separator.size(), ".");
  }
}

bool Digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The common ISO layout without the general parser: true when value is a valid date.
bool IsoDateInto(std::string_view value, std::string& out) {
  // The value must be exactly ten characters, with dashes at positions 4 and 7 and digits
  // everywhere else.
  if (value.size() != 10 || value[4] != '-' || value[7] != '-' || !Digits(value.substr(0, 4)) ||
      !Digits(value.substr(5, 2)) || !Digits(value.substr(8, 2))) {
    return false;
  }
  const int y = (value[0] - '0') * 1000 + (value[1] - '0') * 100 + (value[2] - '0') * 10 + (value[3] - '0');
  const unsigned m = static_cast<unsigned>((value[5] - '0') * 10 + (value[6] - '0'));
  const unsigned d = static_cast<unsigned>((value[8] - '0') * 10 + (value[9] - '0'));
  // Calendar check: month 13 or a February 30 fails here and leaves out untouched, so the general
  // parser takes over.
  if (!std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(m), std::chrono::day(d)).ok()) return false;
  out.assign(value);
  return true;
}

}  // namespace

std::string ParseDecimalValue(std::string_view value, const ColumnRule& rule) {
  std::string out;
  DecimalInto(value, rule, out);
  return out;
}

void ParseFieldValue(std::string_view field, const ColumnRule& rule, std::string& out) {
  // Surrounding white space is trimmed for every kind before the rule is applied.
  std::string_view v = text::TrimSpace(field);
  switch (rule.kind) {
    case ColumnRule::Kind::kText: {
      // This second pass also drops NUL characters at either end of text values.
      auto cut = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0'; };
      while (!v.empty() && cut(v.front())) v.remove_prefix(1);
      while (!v.empty() && cut(v.back())) v.remove_suffix(1);
      out.assign(v);
      return;
    }
    case ColumnRule::Kind::kDate:
      // The fast path runs only when the layout is the ISO one; otherwise, or when the date is
      // invalid, the general parse with its fallbacks runs.
      if (rule.date_layout == dates::kIsoDate && IsoDateInto(v, out)) return;
      out = ParseDateValue(v, rule);
      return;
    case ColumnRule::Kind::kTimestamp:
      // Timestamps keep only the date part and always get midnight.
      out = util::Format("%s 00:00:00", ParseDateValue(v, rule));
      return;
    case ColumnRule::Kind::kDecimal:
      DecimalInto(v, rule, out);
      return;
    case ColumnRule::Kind::kIgnore:
      // Ignored columns get an empty value; the loader skips them before calling here.
      out.clear();
      return;
  }
}

}  // namespace processing
