#include "app/dataimport/csv.hpp"

#include <array>
#include <optional>
#include <string_view>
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
// A record that does not end within this much text is read row by row instead (it is
// never held whole).
constexpr std::size_t kMaxPieceBytes = 4 << 20;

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
class CsvRecordReader final : public TableReader, PieceSource {
 public:
  // The records of a file.
  CsvRecordReader(util::File file, std::unique_ptr<text::Decoder> decoder, int delimiter)
      : file_(std::move(file)), decoder_(std::move(decoder)), delim_(delimiter), block_(kReadBlock) {
    InitTables();
  }
  // The records of a piece cut from a file.
  CsvRecordReader(std::string_view text, int delimiter, std::int64_t first_line, std::size_t max_fields)
      : delim_(delimiter),
        text_(text),
        eof_(true),
        max_fields_(max_fields),
        line_(first_line),
        record_line_(first_line) {
    InitTables();
  }

  void KeepFields(std::size_t n) override { max_fields_ = n; }

  PieceSource* Pieces() override { return file_ ? this : nullptr; }

  // Cuts after a line feed outside quotes. Quotes are only counted: the parse of the
  // piece finds what is wrong with them, and up to the first fault every cut is where a
  // record ends.
  util::Result<Cut> NextPiece(Piece& piece, std::size_t bytes, std::size_t records) override {
    std::size_t scanned = 0;  // from pos_
    std::size_t cut = 0;
    std::size_t count = 0;
    std::int64_t lines = 0;
    std::int64_t cut_lines = 0;
    bool quoted = false;
    for (;;) {
      if (pos_ + scanned >= text_.size()) {
        if (!Fill()) {
          if (read_error_) return util::Fail(util::WrapErr(read_error_, "error reading data"));
          cut = text_.size() - pos_;  // the rest of the file
          cut_lines = lines;
          break;
        }
        continue;
      }
      const char c = text_[pos_ + scanned];
      ++scanned;
      if (c == '"') {
        quoted = !quoted;
      } else if (c == '\n') {
        ++lines;
        if (!quoted) {
          cut = scanned;
          cut_lines = lines;
          if (++count >= records) break;
        }
      }
      if (scanned >= bytes && cut > 0) break;  // the piece ends with the last whole record
      if (cut == 0 && scanned >= kMaxPieceBytes) return Cut::kRowByRow;
    }
    if (cut == 0) return Cut::kEnd;
    piece.text.assign(text_.substr(pos_, cut));
    piece.first_line = line_;
    pos_ += cut;
    line_ += cut_lines;
    return Cut::kPiece;
  }

  util::Error ParsePiece(const Piece& piece, std::vector<std::vector<std::string>>& rows,
                         std::size_t& count) const override {
    CsvRecordReader parser(piece.text, delim_, piece.first_line, max_fields_);
    count = 0;
    for (;;) {
      if (count == rows.size()) rows.emplace_back();
      auto got = parser.Next(rows[count]);
      if (!got) return got.error();
      if (!*got) return {};
      ++count;
    }
  }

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

  void InitTables() {
    special_.fill(false);
    for (unsigned char c : {'"', '\n', '\r'}) special_[c] = true;
    if (delim_ >= 0) special_[static_cast<unsigned char>(delim_)] = true;
    quoted_special_.fill(false);
    for (unsigned char c : {'"', '\n', '\r'}) quoted_special_[c] = true;
  }

  // Reads and decodes one block onto the buffer; false on a read fault.
  bool ReadBlock() {
    auto n = file_->ReadFull(block_);
    if (!n) {
      read_error_ = n.error();
      return false;
    }
    const bool last = *n < block_.size();
    decoder_->Decode(std::string_view(block_.data(), *n), last, buffer_);
    if (last) eof_ = true;
    return true;
  }

  // More text after what is left (all of it, when called with everything consumed);
  // false at the end or on a fault.
  bool Fill() {
    if (eof_ || read_error_) return false;
    buffer_.erase(0, pos_);
    pos_ = 0;
    const std::size_t had = buffer_.size();
    while (buffer_.size() == had && !eof_ && ReadBlock()) {
    }
    text_ = buffer_;
    return buffer_.size() > had;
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

  std::optional<util::File> file_;  // none for a piece
  std::unique_ptr<text::Decoder> decoder_;
  int delim_;
  std::vector<char> block_;
  std::array<bool, 256> special_{};
  std::array<bool, 256> quoted_special_{};

  std::string buffer_;     // decoded text read from the file
  std::string_view text_;  // the buffer or the piece; not yet consumed from pos_ on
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
