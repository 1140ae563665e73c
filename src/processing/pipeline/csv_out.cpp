#include "processing/pipeline/csv_out.hpp"

#include "processing/pipeline/field_values.hpp"

namespace processing {

namespace {
constexpr std::size_t kFlushBytes = 1 << 20;
}

void CsvOut::Record(const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) buf_ += sep_;
    Field(fields[i]);
  }
  buf_ += rules_.crlf ? "\r\n" : "\n";
}

util::Error CsvOut::MaybeFlush() { return buf_.size() >= kFlushBytes ? Flush() : util::Error(); }

util::Error CsvOut::Flush() {
  util::Error e;
  if (rules_.encoder) {
    encoded_.clear();
    e = rules_.encoder->Append(buf_, encoded_);
    if (!e) e = f_.Write(encoded_);
  } else {
    e = f_.Write(buf_);
  }
  buf_.clear();
  return e;
}

bool CsvOut::NeedsQuotes(const std::string& v) const {
  if (v.empty()) return false;
  if (v.find(sep_) != std::string::npos || v.find_first_of("\"\r\n") != std::string::npos) return true;
  if (rules_.quote_backslash_dot && v == "\\.") return true;
  return SpaceLength(v) > 0;
}

void CsvOut::Field(const std::string& v) {
  if (!NeedsQuotes(v)) {
    buf_ += v;
    return;
  }
  buf_ += '"';
  for (std::size_t i = 0; i < v.size(); ++i) {
    const char c = v[i];
    if (c == '"') {
      buf_ += "\"\"";
    } else if (c == '\r' && rules_.crlf) {
      if (i + 1 >= v.size() || v[i + 1] != '\n') buf_ += "\r\n";
    } else if (c == '\n' && rules_.crlf) {
      buf_ += "\r\n";
    } else {
      buf_ += c;
    }
  }
  buf_ += '"';
}

}  // namespace processing
