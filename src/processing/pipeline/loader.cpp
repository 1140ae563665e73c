/*
 * Loads a delimited file into a SQLite table described by a file description. CreateTable drops
 * and recreates the table, with one column per non-ignored column, plus a unique joined key column
 * when there are two or more id columns. InjectInputFileWithoutCreatingTable then reads records,
 * converts their fields with the column rules and inserts them in one transaction through a single
 * reused prepared statement. The two must agree on column order and count, and both derive them
 * from the same description and IdPositions. The returned count includes the header line.
 */
#include "processing/pipeline/loader.hpp"

#include <sqlite3.h>

#include "legacy/sanitize.hpp"
#include "processing/pipeline/delimited_reader.hpp"
#include "processing/pipeline/field_values.hpp"
#include "setup/names.hpp"
#include "util/format.hpp"

namespace processing {

namespace {

// With two or more id columns, each id column loses its unique constraint, which moves to the
// joined key column.
util::Result<std::string> SqlType(const std::string& type, bool shared_key) {
  if (type == "id") return std::string(shared_key ? "varchar(255)" : "varchar(255) unique");
  if (type == "text" || type == "categorization") return std::string("varchar(255)");
  if (type == "date") return std::string("date");
  if (type == "decimal" || type == "calculated") return std::string("decimal");
  return util::Fail(util::Errorf("unknown data type (%s)", type));
}

std::string FieldList(const std::vector<std::string>& fields) {
  std::string out = "[";
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ' ';
    out += fields[i];
  }
  out += ']';
  return out;
}

// Only the first byte separates fields; quote, line-break and non-ASCII bytes are refused.
util::Result<char> Separator(const setup::FileDescription& d) {
  if (d.FieldSeparator.empty()) return util::Fail(util::Error("the field separator is empty"));
  const char c = d.FieldSeparator[0];
  if (static_cast<unsigned char>(c) >= 0x80 || c == '"' || c == '\n' || c == '\r') {
    return util::Fail(util::Errorf("field separator not usable: %q", d.FieldSeparator));
  }
  return c;
}

}  // namespace

std::vector<int> IdPositions(const std::vector<setup::Column>& columns) {
  std::vector<int> out;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (columns[i].Type == "id") out.push_back(static_cast<int>(i));
  }
  return out;
}

util::Error CreateTable(dbtools::Pool& db, const std::string& table, const std::vector<setup::Column>& columns) {
  const bool shared_key = IdPositions(columns).size() >= 2;
  std::string defs;
  std::string key_name;
  for (const setup::Column& c : columns) {
    if (c.Type == "ignore") continue;
    auto type = SqlType(c.Type, shared_key);
    if (!type) return type.error();
    if (!defs.empty()) defs += ',';
    defs += util::Format("`%s` %s", legacy::SanitizeColumn(c.Name), *type);
    // The key column name joins the raw id names with '_' before sanitizing: ids "a" and "b" give
    // the column `a_b`.
    if (c.Type == "id") key_name += (key_name.empty() ? "" : "_") + c.Name;
  }
  if (shared_key) defs += util::Format(",`%s` varchar(255) unique", legacy::SanitizeColumn(key_name));
  auto quoted = setup::QuoteIdentifier(table);
  if (!quoted) return quoted.error();
  const util::Context ctx = util::Context::Background();
  // Dropping first means every load starts from an empty table with the current schema.
  const std::string drop = util::Format("drop table if exists %s", *quoted);
  const std::string create = util::Format("create table %s (%s)", *quoted, defs);
  // The error message quotes both statements, whichever one failed.
  if (auto r = db.Exec(ctx, drop); !r)
    return util::WrapErr(r.error(), "error running query (%s)", drop + "; " + create);
  if (auto r = db.Exec(ctx, create); !r) {
    return util::WrapErr(r.error(), "error running query (%s)", drop + "; " + create);
  }
  return {};
}

util::Result<std::int64_t> InjectInputFile(dbtools::Pool& db, const std::string& path, const std::string& table,
                                           std::int64_t limit, const setup::FileDescription& d) {
  if (util::Error e = CreateTable(db, table, d.Columns)) return util::Fail(e);
  return InjectInputFileWithoutCreatingTable(db, path, table, limit, d, IdPositions(d.Columns));
}

util::Result<std::int64_t> InjectInputFileWithoutCreatingTable(dbtools::Pool& db, const std::string& path,
                                                               const std::string& table, std::int64_t limit,
                                                               const setup::FileDescription& d,
                                                               const std::vector<int>& id_positions) {
  auto file = util::File::Open(path);
  if (!file) return util::Fail(util::Errorf("error opening file (%s): %w", path, file.error()));
  auto charset = ParseCharset(d.Charset);
  if (!charset) return util::Fail(util::Errorf("unknown charset for file (%s): %s", path, d.Charset));
  auto sep = Separator(d);
  if (!sep) return util::Fail(sep.error());
  // An unknown type fails the first data row, not an empty file.
  auto rules = ColumnRules(d);
  auto quoted = setup::QuoteIdentifier(table);
  if (!quoted) return util::Fail(quoted.error());

  DelimitedReader reader(std::move(*file), *charset, *sep, d.Columns.size());
  const util::Context ctx = util::Context::Background();
  auto tx = db.Begin(ctx);
  if (!tx) return util::Fail(util::Errorf("error beginning transaction: %w", tx.error()));

  std::size_t value_count = 0;
  // One placeholder per non-ignored column, plus one for the joined key, matching CreateTable; two
  // id columns and one ignored column give "?,?,?".
  if (rules) {
    for (const ColumnRule& r : *rules) value_count += r.kind == ColumnRule::Kind::kIgnore ? 0 : 1;
  }
  const bool joined_key = id_positions.size() >= 2;
  if (joined_key) ++value_count;
  std::string marks;
  for (std::size_t i = 0; i < value_count; ++i) marks += i ? ",?" : "?";
  const std::string insert = util::Format("insert into %s values (%s)", *quoted, marks);
  // This placeholder error stands until the statement is prepared on the first data row; prepared
  // records whether Finalize is needed.
  util::Result<dbtools::Stmt> stmt = util::Fail(util::Error());
  bool prepared = false;

  std::vector<std::string> fields;
  std::vector<std::string> texts(d.Columns.size());
  std::string key;
  std::int64_t counter = 0;
  for (;;) {
    auto more = reader.Next(fields);
    // The cap is tested after reading the next record; counter includes the header, so a limit of
    // 1000 stops after 1000 data rows.
    if (limit > 0 && counter > limit) break;
    if (!more) {
      tx->Rollback();
      return util::Fail(util::Errorf("error reading file (%s): %w (%v)", path, more.error(), FieldList(fields)));
    }
    if (!*more) break;
    // Record 0 is the header and is never inserted; a failed rule list therefore only fails once a
    // data row exists.
    if (counter > 0) {
      if (!rules) {
        tx->Rollback();
        return util::Fail(util::Errorf("error parsing line (%d) of file (%s): %w", counter, path, rules.error()));
      }
      std::size_t bound = 0;
      if (!prepared) {
        stmt = tx->Prepare(insert);
        if (!stmt) {
          tx->Rollback();
          return util::Fail(util::Errorf("error running insert query in line (%d): %w", counter, stmt.error()));
        }
        prepared = true;
      }
      sqlite3_stmt* h = stmt->Handle();
      // Reset ends the previous step so the statement can be bound again for this row.
      sqlite3_reset(h);
      for (std::size_t i = 0; i < fields.size(); ++i) {
        if ((*rules)[i].kind == ColumnRule::Kind::kIgnore) continue;
        ParseFieldValue(fields[i], (*rules)[i], texts[i]);
        // Bind indexes start at 1 and count only non-ignored columns; with SQLITE_STATIC, SQLite
        // reads texts in place, and those buffers are only rewritten on the next row after the
        // step.
        sqlite3_bind_text(h, static_cast<int>(++bound), texts[i].data(), static_cast<int>(texts[i].size()),
                          SQLITE_STATIC);
      }
      if (joined_key) {
        key.clear();
        for (std::size_t k = 0; k < id_positions.size(); ++k) {
          const auto pos = static_cast<std::size_t>(id_positions[k]);
          if (k > 0) key += '_';
          // The key joins parsed values in id order, so "7" and "x" give "7_x"; a position outside
          // texts adds only its separator.
          if (pos < texts.size()) key += texts[pos];
        }
        sqlite3_bind_text(h, static_cast<int>(++bound), key.data(), static_cast<int>(key.size()), SQLITE_STATIC);
      }
      // Values are bound as text; the column's declared type decides how they are stored.
      if (sqlite3_step(h) != SQLITE_DONE) {
        // The message is taken from the connection before Finalize and Rollback run.
        util::Error e(sqlite3_errmsg(tx->Handle()), sqlite3_extended_errcode(tx->Handle()));
        stmt->Finalize();
        tx->Rollback();
        return util::Fail(util::Errorf("error running insert query in line (%d): %w", counter, e));
      }
    }
    ++counter;
  }
  // Reached both at end of file and on the row cap; in both cases the rows read so far are
  // committed.
  if (prepared) stmt->Finalize();
  if (util::Error e = reader.Close()) {
    tx->Rollback();
    return util::Fail(util::Errorf("error closing file (%s): %w", path, e));
  }
  if (util::Error e = tx->Commit()) return util::Fail(util::Errorf("error committing transaction: %w", e));
  return counter;
}

// Any failure, whether an unquotable name, a missing table or a query error, reads as false.
bool TableExistAndIsNotEmpty(dbtools::Pool& db, const std::string& table) {
  auto quoted = setup::QuoteIdentifier(table);
  if (!quoted) return false;
  auto row = db.QueryRow(util::Context::Background(), util::Format("select count(*) from %s", *quoted));
  return row && !row->empty() && (*row)[0].AsInt() > 0;
}

}  // namespace processing
