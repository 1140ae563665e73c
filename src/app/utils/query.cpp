/*
 * Converts single database values into native destinations through the Scan overloads, and runs
 * the queries whose rows the fetch helpers in query.hpp read. TypeText and AsString feed both
 * error builders: Unsupported for values that have no reading, and Conversion for text that fails
 * to parse. NULL reads only into Value and Discard here; the other overloads refuse it.
 * QueryContext swaps in a new result set only after the pool succeeds, and Close releases it;
 * ErrNoResultSet is the one shared error the fetch helpers return when no rows are held.
 */
#include "app/utils/query.hpp"

#include "util/format.hpp"
#include "util/numbers.hpp"

namespace utils {

namespace {

// The name shown for a value's type in error messages; the final return covers any type value
// outside the five cases.
std::string_view TypeText(const dbtools::Value& v) {
  switch (v.type()) {
    case dbtools::Value::Type::Null:
      return "NULL";
    case dbtools::Value::Type::Integer:
      return "int64";
    case dbtools::Value::Type::Real:
      return "float64";
    case dbtools::Value::Type::Text:
      return "string";
    case dbtools::Value::Type::Blob:
      return "[]uint8";
  }
  return "value";
}

// NULL gets the short "converting NULL to <dst>" message; any other type gets the longer one
// naming its type and the destination.
util::Error Unsupported(const dbtools::Value& v, std::string_view dst) {
  if (v.IsNull()) return util::Errorf("converting NULL to %s is unsupported", dst);
  return util::Errorf("unsupported Scan, storing driver.Value type %s into type %s", TypeText(v), dst);
}

// The text form of a value as a reader of text sees it: integers in decimal, reals in
// their shortest form ("2.5", "1e+20"), text and bytes as they are.
std::string AsString(const dbtools::Value& v) {
  // Reals use their shortest text, so 2.5 gives "2.5" rather than "2.500000". Null and Blob fall
  // through to AsText.
  switch (v.type()) {
    case dbtools::Value::Type::Integer:
      return std::to_string(v.AsInt());
    case dbtools::Value::Type::Real:
      return util::FormatShortest(v.AsReal());
    default:
      return v.AsText();
  }
}

// The message names the value's type, its text form (through %q) and the destination, and wraps
// the parse error with %w so the cause stays reachable.
util::Error Conversion(const dbtools::Value& v, std::string_view dst, const util::Error& cause) {
  return util::Errorf("converting driver.Value type %s (%q) to a %s: %w", TypeText(v), AsString(v), dst, cause);
}

}  // namespace

// A function-local static, built on first call and returned by reference, so every caller gets the
// same object.
const util::Error& ErrNoResultSet() {
  static const util::Error e("no result set: run QueryContext first");
  return e;
}

// Copies the value as it is, NULL included, and never fails.
util::Error Scan(const dbtools::Value& v, dbtools::Value& dst) {
  dst = v;
  return {};
}

// Accepts every value, NULL included, and keeps nothing.
util::Error Scan(const dbtools::Value&, Discard&) { return {}; }

// Numbers read through AsString, so the integer 3 becomes "3" and the real 2.5 becomes "2.5".
util::Error Scan(const dbtools::Value& v, std::string& dst) {
  if (v.IsNull()) return Unsupported(v, "string");
  dst = AsString(v);
  return {};
}

util::Error Scan(const dbtools::Value& v, double& dst) {
  switch (v.type()) {
    case dbtools::Value::Type::Null:
      return Unsupported(v, "float64");
    case dbtools::Value::Type::Integer:
      dst = static_cast<double>(v.AsInt());
      return {};
    case dbtools::Value::Type::Real:
      dst = v.AsReal();
      return {};
    default: {
      // Text and Blob are parsed: "1e3" gives 1000, while "abc" gives a Conversion error and
      // leaves dst unchanged.
      auto r = util::ParseFloat(v.AsText());
      if (!r) return Conversion(v, "float64", r.error());
      dst = *r;
      return {};
    }
  }
}

util::Error Scan(const dbtools::Value& v, std::int64_t& dst) {
  switch (v.type()) {
    case dbtools::Value::Type::Null:
      return Unsupported(v, "int64");
    case dbtools::Value::Type::Integer:
      dst = v.AsInt();
      return {};
    default: {
      // Reals also go through their text here, so 2.5 becomes "2.5", which does not parse as an
      // integer and is refused.
      auto r = util::ParseInt(AsString(v));
      if (!r) return Conversion(v, "int64", r.error());
      dst = *r;
      return {};
    }
  }
}

util::Error Scan(const dbtools::Value& v, bool& dst) {
  if (v.IsNull()) return Unsupported(v, "bool");
  if (v.type() == dbtools::Value::Type::Integer) {
    // Only the integers 0 and 1 read as bool; 2 or -1 give "invalid syntax".
    if (v.AsInt() == 0 || v.AsInt() == 1) {
      dst = v.AsInt() == 1;
      return {};
    }
    return Conversion(v, "bool", util::Error("invalid syntax"));
  }
  std::string t = v.AsText();
  // Only these exact spellings are accepted; "yes" or "TrUe" fall through to the error below.
  if (t == "1" || t == "t" || t == "T" || t == "TRUE" || t == "true" || t == "True") {
    dst = true;
    return {};
  }
  if (t == "0" || t == "f" || t == "F" || t == "FALSE" || t == "false" || t == "False") {
    dst = false;
    return {};
  }
  return Conversion(v, "bool", util::Error("invalid syntax"));
}

util::Error Query::QueryContext(const util::Context& ctx, std::string_view sql, dbtools::Args args) {
  auto rows = pool_.Query(ctx, sql, args);
  // Returns before touching rows_, so a failed query keeps the result set held before.
  if (!rows) return rows.error();
  // Resetting first releases the old result set before the new one is stored.
  rows_.reset();
  rows_.emplace(std::move(*rows));
  return {};
}

util::Error Query::Close() {
  // A second Close, or a Close with no query run, does nothing and succeeds.
  if (!rows_) return {};
  rows_->Close();
  rows_.reset();
  return {};
}

}  // namespace utils
