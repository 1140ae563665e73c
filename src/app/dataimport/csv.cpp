#include "app/dataimport/csv.hpp"

#include <array>
#include <vector>

#include "text/encoding.hpp"
#include "util/file.hpp"
#include "util/format.hpp"

namespace dataimport {

namespace {

constexpr std::size_t kReadBlock = 64 * 1024;
// Fields are stored up to this size; the shaping cuts them to kMaxCellBytes later
// (the first name may still lose a byte-order mark).
constexpr std::size_t kFieldCap = kMaxCellBytes + 3;

const util::Error& ErrBareQuote() {
  static const util::Error e("bare \" in non-quoted-field");
  return e;
}
const util::Error& ErrQuote() {
  static const util::Error e("extraneous or missing \" in quoted-field");
  return e;
}

// Splits decoded text into records. A record ends at a line feed outside quotes; a
// carriage return before a line feed is dropped, as is one at the very end; empty lines
// are skipped. A double quote may only open a field and, inside a quoted field, either
// close it (before a delimiter or the line end) or be doubled.
class CsvRecordReader final : public TableReader {
 public:
  CsvRecordReader(util::File file, std::unique_ptr<text::Decoder> decoder, int delimiter)
      : file_(std::move(file)), decoder_(std::move(decoder)), delim_(delimiter), block_(kReadBlock) {
    special_.fill(false);
    for (unsigned char c : {'"', '\n', '\r'}) special_[c] = true;
    if (delim_ >= 0) special_[static_cast<unsigned char>(delim_)] = true;
    quoted_special_.fill(false);
    for (unsigned char c : {'"', '\n', '\r'}) quoted_special_[c] = true;
  }

  void KeepFields(std::size_t n) override { max_fields_ = n; }

  util::Result<bool> Next(std::vector<std::string>& record) override {
    record_ = &record;
    count_ = 0;
    in_record_ = false;
    state_ = State::kFieldStart;
    record_line_ = line_;
    for (;;) {
      if (pos_ >= text_.size()) {
        if (!Fill()) {
          if (read_error_) return util::Fail(util::WrapErr(read_error_, "error reading data"));
          return Finish();
        }
        continue;
      }
      switch (state_) {
        case State::kFieldStart: {
          const char c = text_[pos_];
          if (c == '\r') {
            const Cr cr = TakeCr();
            if (cr == Cr::kEnd) return Finish();
            if (cr == Cr::kBeforeLf) continue;
            if (!in_record_) StartRecord();
            Append("\r");
            state_ = State::kUnquoted;
            continue;
          }
          ++pos_;
          ++col_;
          if (!in_record_) {
            if (c == '\n') {
              NewLine();
              record_line_ = line_;
              continue;
            }
            StartRecord();
          }
          if (c == '"') {
            quote_col_ = col_;
            state_ = State::kQuoted;
          } else if (IsDelim(c)) {
            BeginField();
          } else if (c == '\n') {
            NewLine();
            return EndRecord();
          } else {
            Append(std::string_view(&c, 1));
            state_ = State::kUnquoted;
          }
          break;
        }
        case State::kUnquoted: {
          if (!TakeRun(special_)) continue;
          const char c = text_[pos_];
          if (c == '\r') {
            if (TakeCrInField() == Cr::kEnd) return Finish();
            continue;
          }
          ++pos_;
          ++col_;
          if (c == '\n') {
            NewLine();
            return EndRecord();
          }
          if (c == '"') return util::Fail(ParseError(col_, ErrBareQuote()));
          BeginField();  // the delimiter
          state_ = State::kFieldStart;
          break;
        }
        case State::kQuoted: {
          if (!TakeRun(quoted_special_)) continue;
          const char c = text_[pos_];
          if (c == '\r') {
            if (TakeCrInField() == Cr::kEnd) return util::Fail(ParseError(col_ + 1, ErrQuote()));
            continue;
          }
          ++pos_;
          ++col_;
          if (c == '\n') {
            Append("\n");
            NewLine();
          } else {
            quote_col_ = col_;
            state_ = State::kQuoteInQuoted;
          }
          break;
        }
        case State::kQuoteInQuoted: {
          const char c = text_[pos_];
          if (c == '\r') {
            const Cr cr = TakeCr();
            if (cr == Cr::kEnd) return Finish();
            if (cr == Cr::kLone && !read_error_) return util::Fail(ParseError(quote_col_, ErrQuote()));
            continue;
          }
          ++pos_;
          ++col_;
          if (c == '"') {
            Append("\"");
            state_ = State::kQuoted;
          } else if (IsDelim(c)) {
            BeginField();
            state_ = State::kFieldStart;
          } else if (c == '\n') {
            NewLine();
            return EndRecord();
          } else {
            return util::Fail(ParseError(quote_col_, ErrQuote()));
          }
          break;
        }
      }
    }
  }

 private:
  enum class State { kFieldStart, kUnquoted, kQuoted, kQuoteInQuoted };
  enum class Cr { kBeforeLf, kLone, kEnd };

  bool IsDelim(char c) const { return delim_ >= 0 && static_cast<unsigned char>(c) == delim_; }

  // Appends the characters up to the next one in stop to the field; false when the
  // text ran out before one.
  bool TakeRun(const std::array<bool, 256>& stop) {
    const auto* p = reinterpret_cast<const unsigned char*>(text_.data());
    std::size_t j = pos_;
    const std::size_t n = text_.size();
    while (j < n && !stop[p[j]]) ++j;
    Append(std::string_view(text_).substr(pos_, j - pos_));
    col_ += static_cast<std::int64_t>(j - pos_);
    pos_ = j;
    return pos_ < n;
  }

  // TakeCr inside a field, where a lone carriage return is data.
  Cr TakeCrInField() {
    const Cr cr = TakeCr();
    if (cr == Cr::kLone) Append("\r");
    return cr;
  }

  // Consumes the carriage return at pos_ and tells what follows it: a line feed (left
  // in place), anything else, or the end of the text.
  Cr TakeCr() {
    ++pos_;
    if (pos_ >= text_.size() && !Fill()) return read_error_ ? Cr::kLone : Cr::kEnd;
    if (text_[pos_] == '\n') return Cr::kBeforeLf;
    ++col_;
    return Cr::kLone;
  }

  bool Fill() {
    if (eof_ || read_error_) return false;
    text_.erase(0, pos_);
    pos_ = 0;
    while (text_.empty()) {
      auto n = file_.ReadFull(block_);
      if (!n) {
        read_error_ = n.error();
        return false;
      }
      const bool last = *n < block_.size();
      decoder_->Decode(std::string_view(block_.data(), *n), last, text_);
      if (last) {
        eof_ = true;
        break;
      }
    }
    return !text_.empty();
  }

  void NewLine() {
    ++line_;
    col_ = 0;
  }

  void StartRecord() {
    in_record_ = true;
    record_line_ = line_;
    BeginField();
  }

  void BeginField() {
    std::vector<std::string>& record = *record_;
    if (count_ < max_fields_) {
      if (count_ < record.size()) {
        record[count_].clear();
      } else {
        record.emplace_back();
      }
      field_ = &record[count_];
    } else {
      discard_.clear();
      field_ = &discard_;
    }
    ++count_;
  }

  void Append(std::string_view bytes) {
    if (field_->size() >= kFieldCap) return;
    field_->append(bytes.substr(0, kFieldCap - field_->size()));
  }

  util::Result<bool> EndRecord() {
    record_->resize(std::min(count_, max_fields_));
    return true;
  }

  // End of the text: a record in progress ends here unless a quote is still open.
  util::Result<bool> Finish() {
    if (!in_record_) return false;
    if (state_ == State::kQuoted) return util::Fail(ParseError(col_ + 1, ErrQuote()));
    in_record_ = false;
    return EndRecord();
  }

  util::Error ParseError(std::int64_t column, const util::Error& cause) const {
    util::Error err = record_line_ != line_
                          ? util::Errorf("record on line %d; parse error on line %d, column %d: %w", record_line_,
                                         line_, column, cause)
                          : util::Errorf("parse error on line %d, column %d: %w", line_, column, cause);
    return util::WrapErr(err, "error reading data");
  }

  util::File file_;
  std::unique_ptr<text::Decoder> decoder_;
  int delim_;
  std::vector<char> block_;
  std::array<bool, 256> special_{};
  std::array<bool, 256> quoted_special_{};

  std::string text_;  // decoded text not yet consumed from pos_ on
  std::size_t pos_ = 0;
  bool eof_ = false;
  util::Error read_error_;

  State state_ = State::kFieldStart;
  bool in_record_ = false;
  std::vector<std::string>* record_ = nullptr;
  std::size_t count_ = 0;
  std::size_t max_fields_ = static_cast<std::size_t>(-1);
  std::string* field_ = nullptr;
  std::string discard_;
  std::int64_t line_ = 1;
  std::int64_t col_ = 0;
  std::int64_t record_line_ = 1;
  std::int64_t quote_col_ = 0;
};

// The delimiter is the first byte of the text; a byte beyond ASCII matches nothing.
util::Result<int> DelimiterByte(std::string_view delimiter) {
  if (delimiter.empty()) return util::Fail(util::Error("empty field delimiter"));
  const auto b = static_cast<unsigned char>(delimiter[0]);
  if (b == '"' || b == '\r' || b == '\n' || b == 0) {
    return util::Fail(util::Errorf("invalid field delimiter (%q)", delimiter.substr(0, 1)));
  }
  return b < 0x80 ? static_cast<int>(b) : -1;
}

}  // namespace

util::Result<std::unique_ptr<TableReader>> OpenCSV(const std::string& path, std::string_view delimiter,
                                                   std::string_view encoding) {
  auto file = util::File::Open(path);
  if (!file) return util::Fail(util::WrapErr(file.error(), "error opening file (%s)", path));
  auto enc = text::ParseEncoding(encoding);
  if (!enc) return util::Fail(util::WrapErr(enc.error(), "error getting reader with encoding"));
  auto delim = DelimiterByte(delimiter);
  if (!delim) return util::Fail(util::WrapErr(delim.error(), "error getting reader with encoding"));
  auto records = std::make_unique<CsvRecordReader>(std::move(*file), text::NewDecoder(*enc), *delim);
  return Shape(std::move(records), true);
}

util::Result<Rows> ParseCSV(const std::string& path, std::string_view delimiter, std::string_view encoding,
                            std::int64_t limit) {
  auto reader = OpenCSV(path, delimiter, encoding);
  if (!reader) return util::Fail(reader.error());
  return ReadRows(**reader, limit, false);
}

}  // namespace dataimport
