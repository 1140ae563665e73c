/*
 * Records accumulate as UTF-8 text in a buffer. Flush writes it, re-encoded when an encoder is
 * set, and MaybeFlush does so once it reaches 1 MiB; callers must Flush at the end.
 */
#include "processing/pipeline/csv_out.hpp"

namespace processing {

namespace {
constexpr std::size_t kFlushBytes = 1 << 20;
}

void CsvOut::Record(const std::vector<std::string>& fields) {
  text::AppendCsvRecord(buf_, fields,
                        {.separator = sep_, .crlf = rules_.crlf, .quote_backslash_dot = rules_.quote_backslash_dot});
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
  // Cleared even when the write fails, so a failed chunk is not written again.
  buf_.clear();
  return e;
}

}  // namespace processing
