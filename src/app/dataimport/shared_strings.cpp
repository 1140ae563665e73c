#include "app/dataimport/shared_strings.hpp"

#include <algorithm>
#include <cstdint>

#include "app/dataimport/table_reader.hpp"
#include "app/dataimport/workbook.hpp"
#include "app/dataimport/xml_stream.hpp"
#include "util/format.hpp"

namespace dataimport {

namespace {

constexpr std::size_t kBlockBytes = 64 * 1024;
// Raw text kept of one string: enough for kMaxCellBytes after escapes are decoded.
constexpr std::size_t kRawTextCap = kMaxCellBytes * 8;

}  // namespace

const util::Error& ErrSharedStringsLimit() {
  static const util::Error err("the workbook holds more shared strings than can be read");
  return err;
}

// Strings are the text of t elements, directly in si or in a run, never in a phonetic
// run; each completed one goes to the arena.
class SharedStrings::Handler final : public XmlHandler {
 public:
  explicit Handler(SharedStrings& owner) : owner_(owner) {}

  void Start(std::string_view name, const char**) override {
    if (name == "si") {
      current_.clear();
    } else if (name == "rPh") {
      ++in_phonetic_;
    } else if (name == "t") {
      in_text_ = true;
    }
  }
  void End(std::string_view name) override {
    if (name == "si") {
      // Raw text is capped at kRawTextCap while gathered. Escapes are decoded before CutCell, so
      // the cut applies to the decoded text.
      DecodeEscapes(current_, text_);
      CutCell(text_);
      Add(text_);
      // The string looked up is in: the rest of the part waits for a later lookup.
      if (owner_.ends_.size() > owner_.wanted_) pause = true;
    } else if (name == "rPh") {
      --in_phonetic_;
    } else if (name == "t") {
      in_text_ = false;
    }
  }
  void Text(std::string_view text) override {
    // Only text inside t and outside every phonetic run counts; in_phonetic_ is a depth counter,
    // not a flag. Raw text beyond kRawTextCap is dropped.
    if (in_text_ && in_phonetic_ == 0 && current_.size() < kRawTextCap) {
      current_.append(text.substr(0, kRawTextCap - current_.size()));
    }
  }

 private:
  void Add(std::string_view text) {
    const SharedStringLimits& limits = owner_.limits_;
    // Checked before appending: with max_count 16,777,216, the string that would be number
    // 16,777,217 is refused and nothing is added.
    if (owner_.ends_.size() >= limits.max_count) {
      failure = util::Errorf("%w: more than %d strings", ErrSharedStringsLimit(), limits.max_count);
      return;
    }
    if (owner_.bytes_.size() + text.size() > limits.max_bytes) {
      failure = util::Errorf("%w: more than %d bytes of text", ErrSharedStringsLimit(), limits.max_bytes);
      return;
    }
    owner_.bytes_.append(text);
    owner_.ends_.push_back(static_cast<std::uint32_t>(owner_.bytes_.size()));
  }

  SharedStrings& owner_;
  std::string current_;
  std::string text_;
  int in_phonetic_ = 0;
  bool in_text_ = false;
};

SharedStrings::SharedStrings(std::optional<ZipArchive> archive, const SharedStringLimits& limits)
    : archive_(std::move(archive)), limits_(limits) {}

SharedStrings::~SharedStrings() = default;

util::Result<std::unique_ptr<SharedStrings>> SharedStrings::Open(const std::string& path, const std::string& part,
                                                                 const ZipLimits& zip_limits,
                                                                 const SharedStringLimits& limits) {
  // Offsets are 32 bits wide.
  SharedStringLimits capped = limits;
  capped.max_bytes = std::min<std::size_t>(capped.max_bytes, UINT32_MAX);
  // With an empty part name there is no archive and done_ stays true, so every Get reports an
  // invalid index.
  if (part.empty()) return std::unique_ptr<SharedStrings>(new SharedStrings(std::nullopt, capped));
  auto archive = ZipArchive::Open(path, zip_limits);
  if (!archive) return util::Fail(archive.error());
  std::unique_ptr<SharedStrings> strings(new SharedStrings(std::move(*archive), capped));
  // A missing part likewise leaves done_ true and no stream.
  if (!strings->archive_->Has(part)) return strings;
  auto entry = strings->archive_->OpenEntry(part);
  if (!entry) return util::Fail(entry.error());
  strings->entry_.emplace(std::move(*entry));
  strings->handler_ = std::make_unique<Handler>(*strings);
  strings->stream_ = std::make_unique<XmlStream>(*strings->handler_);
  strings->done_ = false;
  return strings;
}

util::Error SharedStrings::ReadMore() {
  // A paused stream still holds unparsed text from block_, so it is resumed before any new block
  // is read over it.
  if (stream_->Paused()) {
    if (util::Error err = stream_->Resume()) return util::WrapErr(err, "error reading shared strings");
  } else {
    block_.resize(kBlockBytes);
    auto n = entry_->Read(block_);
    if (!n) return n.error();
    // A zero-byte read marks the end and is fed as the last piece.
    fed_last_ = *n == 0;
    if (util::Error err = stream_->Feed(std::string_view(block_.data(), *n), fed_last_)) {
      return util::WrapErr(err, "error reading shared strings");
    }
  }
  // If the last feed paused, its remaining text still needs a Resume, so the part is not done yet.
  if (fed_last_ && !stream_->Paused()) {
    // The part is read: it and its buffers go.
    done_ = true;
    stream_.reset();
    entry_.reset();
    block_ = {};
  }
  return {};
}

util::Result<std::string_view> SharedStrings::Get(std::size_t index) {
  // Set before reading, so the Handler pauses just after this string.
  wanted_ = index;
  while (index >= ends_.size() && !done_ && !failure_) failure_ = ReadMore();
  if (index < ends_.size()) {
    // For example, with ends_ {3, 8}, index 1 starts at 3 and is 5 bytes long.
    const std::size_t start = index == 0 ? 0 : ends_[index - 1];
    return std::string_view(bytes_).substr(start, ends_[index] - start);
  }
  if (failure_) return util::Fail(failure_);
  return util::Fail(util::Errorf("invalid shared string index %q", std::to_string(index)));
}

}  // namespace dataimport
