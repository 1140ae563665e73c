#pragma once

// Rows of an import file, read one at a time, and the shaping every import file gets:
// the header decides the kept columns, rows are padded or cut to them and every cell
// is cut to kMaxCellBytes.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace dataimport {

using Rows = std::vector<std::vector<std::string>>;

inline constexpr std::size_t kMaxCellBytes = 1000;

// Whole records of a text file, cut out by the thread that reads the file, so that the
// rows of each piece can be parsed on another thread.
struct Piece {
  std::string text;
  std::int64_t first_line = 1;  // of the file, counted from 1
};

class PieceSource {
 public:
  enum class Cut {
    kPiece,     // piece holds the next records
    kEnd,       // no records are left
    kRowByRow,  // the next record is too long to cut out: read on with Next
  };
  virtual ~PieceSource() = default;
  // The next records, up to `records` of them or about `bytes` bytes of text, whichever
  // comes first.
  virtual util::Result<Cut> NextPiece(Piece& piece, std::size_t bytes, std::size_t records) = 0;
  // The rows of a piece, as Next would read them, into rows[0..count) (their strings are
  // reused). On a fault the rows before it are kept. Safe on several threads at once.
  virtual util::Error ParsePiece(const Piece& piece, std::vector<std::vector<std::string>>& rows,
                                 std::size_t& count) const = 0;
};

class TableReader {
 public:
  virtual ~TableReader() = default;
  // Reads the next row into row (its strings are reused); false at the end.
  virtual util::Result<bool> Next(std::vector<std::string>& row) = 0;
  // Fields from position n on will not be asked for; a source may skip storing them.
  virtual void KeepFields(std::size_t) {}
  // The reader's rows in pieces, when it can cut its text (from where Next stopped);
  // nothing otherwise.
  virtual PieceSource* Pieces() { return nullptr; }
};

// Cuts text to at most kMaxCellBytes, at a character boundary.
void CutCell(std::string& text);

// The shaped rows of a raw source: the first row is the header, from which only the
// columns with a non-empty name are kept (a leading UTF-8 byte-order mark is removed
// from the first name when strip_bom is set); every row, the header included, holds one
// cell per kept column (missing cells empty) and no cell is longer than kMaxCellBytes.
std::unique_ptr<TableReader> Shape(std::unique_ptr<TableReader> source, bool strip_bom);

// A reader over rows held in memory (the header included when the caller gives one).
std::unique_ptr<TableReader> RowsReader(const Rows& rows);

// Every row of reader, keeping the first limit rows (all with a negative limit). With
// stop_early the reading ends once limit rows are kept; otherwise the rest is still
// read, so that a fault anywhere fails the whole read.
util::Result<Rows> ReadRows(TableReader& reader, std::int64_t limit, bool stop_early);

}  // namespace dataimport
