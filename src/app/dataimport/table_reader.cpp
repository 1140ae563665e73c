/*
 * Wraps table readers. ShapedReader takes the header row to decide the kept columns, those whose
 * header cell is non-empty, and strips a byte order mark from the first header cell when asked. It
 * then moves the kept fields of every row to the front, cut to kMaxCellBytes, and passes its
 * source's pieces through once the header is read. MemoryReader yields copies of rows held in
 * memory, and ReadRows collects rows from any reader up to a limit.
 */
#include "app/dataimport/table_reader.hpp"

#include <string_view>

#include "text/encoding.hpp"

namespace dataimport {

namespace {

class ShapedReader final : public TableReader, PieceSource {
 public:
  ShapedReader(std::unique_ptr<TableReader> source, bool strip_bom)
      : source_(std::move(source)), strip_bom_(strip_bom) {}

  util::Result<bool> Next(std::vector<std::string>& row) override {
    auto got = source_->Next(row);
    if (!got || !*got) return got;
    if (!header_read_) {
      header_read_ = true;
      if (strip_bom_ && !row.empty() && row[0].starts_with("\xEF\xBB\xBF")) row[0].erase(0, 3);
      for (std::size_t i = 0; i < row.size(); ++i) {
        if (!row[i].empty()) keep_.push_back(i);
      }
      // For example, header "a", "", "b" gives keep_ {0, 2} and KeepFields(3). The header row
      // itself is shaped next.
      source_->KeepFields(keep_.empty() ? 0 : keep_.back() + 1);
    }
    ShapeInPlace(row);
    return true;
  }

  // Pieces once the header has decided the columns.
  PieceSource* Pieces() override { return header_read_ && source_->Pieces() != nullptr ? this : nullptr; }

  util::Result<Cut> NextPiece(Piece& piece, std::size_t bytes, std::size_t records) override {
    return source_->Pieces()->NextPiece(piece, bytes, records);
  }

  util::Error ParsePiece(const Piece& piece, std::vector<std::vector<std::string>>& rows,
                         std::size_t& count) const override {
    util::Error err = source_->Pieces()->ParsePiece(piece, rows, count);
    // Rows parsed before an error are still shaped, and the error is returned after.
    for (std::size_t i = 0; i < count; ++i) ShapeInPlace(rows[i]);
    return err;
  }

 private:
  // The kept fields moved to the front: each kept position is at or after its place, and
  // the positions ascend, so no field is moved twice.
  void ShapeInPlace(std::vector<std::string>& row) const {
    // For example, with keep_ {0, 2}, row {x, y, z} becomes {x, z}. A short row {x, y} becomes {x,
    // ""}: from the first missing field on, the cells are cleared.
    for (std::size_t k = 0; k < keep_.size(); ++k) {
      const std::size_t pos = keep_[k];
      if (pos >= row.size()) {
        row.resize(keep_.size());
        for (; k < keep_.size(); ++k) row[k].clear();
        return;
      }
      if (pos != k) row[k].swap(row[pos]);
      CutCell(row[k]);
    }
    row.resize(keep_.size());
  }

  std::unique_ptr<TableReader> source_;
  bool strip_bom_;
  bool header_read_ = false;
  std::vector<std::size_t> keep_;
};

class MemoryReader final : public TableReader {
 public:
  explicit MemoryReader(const Rows& rows) : rows_(rows) {}
  util::Result<bool> Next(std::vector<std::string>& row) override {
    if (next_ >= rows_.size()) return false;
    row = rows_[next_++];
    return true;
  }

 private:
  // Held by reference: the rows must outlive the reader.
  const Rows& rows_;
  std::size_t next_ = 0;
};

}  // namespace

void CutCell(std::string& text) {
  if (text.size() > kMaxCellBytes) text.resize(text::CutAtCharBoundary(text, kMaxCellBytes));
}

std::unique_ptr<TableReader> Shape(std::unique_ptr<TableReader> source, bool strip_bom) {
  return std::make_unique<ShapedReader>(std::move(source), strip_bom);
}

std::unique_ptr<TableReader> RowsReader(const Rows& rows) { return std::make_unique<MemoryReader>(rows); }

util::Result<Rows> ReadRows(TableReader& reader, std::int64_t limit, bool stop_early) {
  Rows rows;
  std::vector<std::string> row;
  std::int64_t count = 0;
  for (;;) {
    // A negative limit means no limit. Without stop_early, the remaining rows are still read and
    // only counted, so a read error past the limit still fails the call.
    if (stop_early && limit >= 0 && count >= limit) break;
    auto got = reader.Next(row);
    if (!got) return util::Fail(got.error());
    if (!*got) break;
    if (limit < 0 || count < limit) rows.push_back(row);
    ++count;
  }
  return rows;
}

}  // namespace dataimport
