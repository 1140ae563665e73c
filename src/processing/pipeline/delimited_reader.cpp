/*
 * Raw chunks of 1 MiB are decoded to UTF-8 into buf_, with a UTF-8 BOM stripped. ReadLine hands
 * out each line as a view into buf_ with CR LF reduced to LF. Next splits lines into fields and
 * pulls further lines while a quoted field stays open. A view stays valid only until the next Fill
 * erases the consumed bytes, so Next copies text into its strings before reading on.
 */
#include "processing/pipeline/delimited_reader.hpp"

#include <cstring>

#include "text/encoding.hpp"
#include "text/white_space.hpp"
#include "processing/pipeline/field_values.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

constexpr std::size_t kChunk = 1 << 20;

// ReadLine's lines end in a single "\n", or in nothing at the end of the file.
std::size_t NewlineLength(std::string_view line) { return (!line.empty() && line.back() == '\n') ? 1 : 0; }

}  // namespace

util::Result<Charset> ParseCharset(std::string_view name) {
  if (name == "Windows1252") return Charset::kWindows1252;
  if (name == "UTF-16 LE BOM") return Charset::kUtf16Bom;
  if (name == "UTF-8 BOM") return Charset::kUtf8Bom;
  if (name == "UTF-8" || name.empty()) return Charset::kUtf8;
  return util::Fail(util::Error("unknown charset"));
}

DelimitedReader::DelimitedReader(util::File file, Charset charset, char separator, std::size_t fields)
    : file_(std::move(file)), charset_(charset), sep_(separator), want_(fields) {
  // The UTF-8 charsets need no decoder; their bytes are appended as they are.
  if (charset_ == Charset::kWindows1252) decoder_ = text::NewDecoder(text::Encoding::kWindows1252);
  if (charset_ == Charset::kUtf16Bom) decoder_ = text::NewDecoder(text::Encoding::kUtf16LeBom);
}

DelimitedReader::~DelimitedReader() = default;

util::Error DelimitedReader::Close() { return file_.IsOpen() ? file_.Close() : util::Error(); }

util::Error DelimitedReader::Fill() {
  // Consumed bytes are dropped before new text is appended, so buf_ only holds unread text.
  if (pos_ > 0) {
    buf_.erase(0, pos_);
    pos_ = 0;
  }
  raw_.resize(kChunk);
  auto n = file_.ReadFull(raw_);
  if (!n) return n.error();
  raw_.resize(*n);
  // A short read marks the end of the file. A file of exactly 1 MiB gives a full read first, then
  // an empty read that sets eof_.
  const bool last = *n < kChunk;
  std::string_view in(raw_);
  if (!started_) {
    started_ = true;
    if (charset_ == Charset::kUtf16Bom) {
      // Either byte order of the mark is accepted. A UTF-16 file of fewer than two bytes fails.
      const bool bom = in.size() >= 2 && ((in[0] == '\xFF' && in[1] == '\xFE') || (in[0] == '\xFE' && in[1] == '\xFF'));
      if (!bom) return util::Error("UTF-16 file without a byte-order mark");
    }
    // The UTF-8 mark is stripped only from the very first chunk.
    if (charset_ == Charset::kUtf8Bom && in.substr(0, 3) == "\xEF\xBB\xBF") in.remove_prefix(3);
  }
  if (decoder_) {
    decoder_->Decode(in, last, buf_);
  } else {
    buf_.append(in);
  }
  if (last) eof_ = true;
  return {};
}

util::Result<std::string_view> DelimitedReader::ReadLine() {
  for (;;) {
    const char* start = buf_.data() + pos_;
    const std::size_t avail = buf_.size() - pos_;
    const void* nl = avail ? std::memchr(start, '\n', avail) : nullptr;
    if (nl || eof_) {
      // With buf_ "a;b\r\nc", the newline is at offset 4, so len is 5 and the CR LF is rewritten
      // to give "a;b\n". Next comes "c" at the end of the file, and after that an empty view,
      // which Next takes as the end.
      std::size_t len = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - start) + 1 : avail;
      char* line = buf_.data() + pos_;
      pos_ += len;
      ++line_;
      if (len >= 2 && line[len - 2] == '\r' && line[len - 1] == '\n') {
        line[len - 2] = '\n';
        --len;
      } else if (!nl && len > 0 && line[len - 1] == '\r') {
        --len;
      }
      return std::string_view(line, len);
    }
    if (util::Error e = Fill()) return util::Fail(e);
  }
}

// Next counts physical lines; record_line is the first line of the record and is used in the width
// error.
util::Result<bool> DelimitedReader::Next(std::vector<std::string>& fields) {
  std::size_t count = 0;
  auto field = [&]() -> std::string& {
    if (fields.size() <= count) fields.emplace_back();
    std::string& f = fields[count++];
    f.clear();
    return f;
  };
  std::string_view line;
  for (;;) {
    auto l = ReadLine();
    if (!l) {
      fields.resize(0);
      return util::Fail(l.error());
    }
    if (l->empty()) {
      fields.resize(0);
      return false;
    }
    // A line holding only "\n" is skipped. A line of spaces is not skipped and becomes a record.
    if (l->size() == NewlineLength(*l)) continue;  // empty line
    line = *l;
    break;
  }
  const std::int64_t record_line = line_;
  for (;;) {
    // Leading white space, but never the separator itself.
    for (std::size_t n; !line.empty() && line[0] != sep_ && (n = text::SpaceLength(line)) > 0;) line.remove_prefix(n);
    // An unquoted field runs to the next separator, and quotes inside it are kept. The last field
    // loses its line end.
    if (line.empty() || line[0] != '"') {
      const std::size_t i = line.find(sep_);
      std::string& f = field();
      if (i != std::string_view::npos) {
        f.assign(line.substr(0, i));
        line.remove_prefix(i + 1);
        continue;
      }
      f.assign(line.substr(0, line.size() - NewlineLength(line)));
      break;
    }
    // Quoted field.
    line.remove_prefix(1);
    std::string& f = field();
    bool end_record = false;
    for (;;) {
      const std::size_t i = line.find('"');
      if (i != std::string_view::npos) {
        f.append(line.substr(0, i));
        line.remove_prefix(i + 1);
        // A doubled quote inside a quoted field stands for one quote.
        if (!line.empty() && line[0] == '"') {
          f += '"';
          line.remove_prefix(1);
        } else if (!line.empty() && line[0] == sep_) {
          line.remove_prefix(1);
          break;
        } else if (line.size() == NewlineLength(line)) {
          end_record = true;
          break;
        } else {
          // A quote followed by other text is kept as a literal quote, and the field continues.
          f += '"';
        }
      } else if (!line.empty()) {
        // Without a closing quote on this line, the line is appended together with its "\n" and
        // the next physical line is read, so line breaks inside the field are kept.
        f.append(line);
        auto next = ReadLine();
        if (!next) {
          fields.resize(count);
          return util::Fail(next.error());
        }
        line = *next;
      } else {
        end_record = true;  // end of file inside quotes
        break;
      }
    }
    if (end_record) break;
  }
  fields.resize(count);
  // A width of 0 is fixed by the first record; every later record must match it.
  if (want_ == 0) want_ = count;
  if (count != want_) {
    return util::Fail(util::Errorf("record on line %d: wrong number of fields", record_line));
  }
  return true;
}

}  // namespace processing
