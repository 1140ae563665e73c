/*
 * Rebuilds the state table from the raw data in four steps that CreateBaseData runs in order,
 * stopping at the first error. PrepareBaseData empties the state table and, for a filtered root,
 * refills the filtered table. CopyBaseData copies the chosen source's rows into the state table.
 * CreateIdIndexes then indexes each ID column, and CheckUniqueIds refuses repeated item keys. Each
 * statement runs through WithBulkSettings with a context that is never cancelled. Two helpers turn
 * canonical date and number texts into a user's format.
 */
#include "processing/base_data.hpp"

#include "dates/dates.hpp"
#include "dbtools/bulk_settings.hpp"
#include "legacy/criteria.hpp"
#include "legacy/project_file.hpp"
#include "legacy/sanitize.hpp"
#include "legacy/tables.hpp"
#include "processing/sql.hpp"
#include "util/format.hpp"

namespace processing {

util::Result<BaseDataSource> PrepareBaseData(legacy::ProjectFile& project, const legacy::XmlNode& root,
                                             const TableNames& names) {
  // Every step here uses a context that is never cancelled, so a started rebuild runs until it
  // ends or until its first error.
  const util::Context& ctx = NeverCancelled();
  // This is an exact comparison, so case matters here. Only a root whose table name equals
  // kFilteredDataTable turns the pre-filter on; any other root copies RawData directly.
  const bool filtered = root.TableName == legacy::kFilteredDataTable;
  // The pre-filter's condition is built before anything is emptied, so that a bad
  // criterion leaves the tables as they were.
  std::string condition;
  if (filtered) {
    auto cond = legacy::GetQueryConditions(root.Element.Criteria);
    if (!cond) return util::Fail(util::Errorf("error getting where clause: %w", cond.error()));
    condition = *cond;
  }

  // Emptying a table reads each of its pages: on a connection with a small cache they
  // pass through instead of all staying in memory.
  auto exec = [&](std::string_view sql) {
    // Each statement gets its own WithBulkSettings scope. An Exec error becomes the lambda's
    // result, and the caller wraps it with the name of the step that failed.
    return dbtools::WithBulkSettings(project.Db, ctx, [&](dbtools::Conn& conn) -> util::Error {
      if (auto r = conn.Exec(ctx, sql); !r) return r.error();
      return {};
    });
  };
  if (util::Error e = exec("DELETE FROM " + QuoteName(names.state))) {
    return util::Fail(util::Errorf("error clearing state data : %w", e));
  }
  // The source columns are the names in RawData's table setup. Both the unfiltered copy and the
  // filtered copy list exactly these columns.
  auto setup = project.ExtractTableSetupTx(ctx, legacy::kRawDataTable);
  if (!setup) return util::Fail(util::Errorf("error getting table setup for rawdata : %w", setup.error()));
  BaseDataSource source{std::string(legacy::kRawDataTable), setup->Names};
  // Without the pre-filter, the rows come straight from RawData and the filtered table is not
  // touched.
  if (!filtered) return source;

  const std::string columns = NameList(source.columns);
  if (util::Error e = exec("DELETE FROM " + QuoteName(names.filtered))) {
    return util::Fail(util::Errorf("error clearing filteredData : %w", e));
  }
  // Rows for which the criteria do not hold, NULL included, survive the filter.
  const std::string copy = util::Format(
      "INSERT INTO %s (%s) SELECT %s FROM `RawData` WHERE (%s) IS NOT TRUE", QuoteName(names.filtered), columns, columns,
      condition);
  // The same column list is used on both sides, so columns match by name. Any other column of the
  // filtered table takes its declared default. A row whose criteria evaluate to false or NULL is
  // copied; a row whose criteria are true is dropped.
  if (util::Error e = exec(copy)) {
    return util::Fail(util::Errorf("error copying data from rawdata to filteredData: %w", e));
  }
  // Later steps, CopyBaseData among them, read the rows from this filtered table instead of
  // RawData.
  source.table = names.filtered;
  return source;
}

namespace {

// True when the state table holds exactly the source's columns, in the same order, as
// both tables define them: the rows can then be copied whole.
bool SameColumns(dbtools::Pool& db, const BaseDataSource& source, const std::string& stateTable) {
  auto state = DefinedColumns(db, stateTable);
  auto from = DefinedColumns(db, source.table);
  // If the column lookup fails for either table, the tables count as different. The only effect is
  // that the copy names its columns instead of using SELECT *.
  return state && from && *state == *from && *from == source.columns;
}

}  // namespace

util::Error CopyBaseData(legacy::ProjectFile& project, const BaseDataSource& source, const TableNames& names) {
  const std::string columns = NameList(source.columns);
  // Tables defined alike take whole rows: SQLite then copies the stored records without
  // reading their values, when the state table has no index yet.
  const std::string sql =
      SameColumns(project.Db, source, names.state)
          ? util::Format("INSERT INTO %s SELECT * FROM %s", QuoteName(names.state), QuoteName(source.table))
          : util::Format("INSERT INTO %s (%s) SELECT %s FROM %s", QuoteName(names.state), columns, columns,
                         QuoteName(source.table));
  // The message says rawdata only when the source is the RawData table itself. Any other source,
  // including a built filtered table, is reported as filteredData.
  return dbtools::WithBulkSettings(project.Db, NeverCancelled(), [&](dbtools::Conn& conn) -> util::Error {
    if (auto r = conn.Exec(NeverCancelled(), sql); !r) {
      return util::Errorf("error copying data from %s to stateTable: %w",
                          source.table == legacy::kRawDataTable ? "rawdata" : "filteredData", r.error());
    }
    return {};
  });
}

// Each ID gives one statement. For an ID whose sanitized name is Item, the index is named
// index_prefix followed by StateTable_Item_ID. Because of "if not exists", running the statements
// again on an indexed table does nothing.
std::vector<std::string> IdIndexStatements(const std::vector<std::string>& ids, const TableNames& names) {
  std::vector<std::string> out;
  for (const auto& id : ids) {
    const std::string name = legacy::SanitizeColumn(id);
    out.push_back(util::Format("create index if not exists %s on %s(`%s`)",
                               QuoteName(names.index_prefix + util::Format("StateTable_%s_ID", name)),
                               QuoteName(names.state), name));
  }
  return out;
}

util::Error CreateIdIndexes(legacy::ProjectFile& project, const TableNames& names) {
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  // All the index statements share one connection. The first failure stops the loop, and indexes
  // made before it stay in place.
  return dbtools::WithBulkSettings(project.Db, NeverCancelled(), [&](dbtools::Conn& conn) -> util::Error {
    for (const auto& index : IdIndexStatements(*ids, names)) {
      if (auto r = conn.Exec(NeverCancelled(), index); !r)
        return util::Errorf("error creating index on stateTable: %w", r.error());
    }
    return {};
  });
}

util::Error CheckUniqueIds(legacy::ProjectFile& project, const TableNames& names) {
  const util::Context& ctx = NeverCancelled();
  auto ids = StateIdColumns(project);
  if (!ids) return ids.error();
  const std::string idList = NameList(*ids);
  // The grouping returns one row for each ID combination that occurs more than once, and the outer
  // COUNT counts those combinations, not rows. For example, key (1,a) three times plus key (2,b)
  // twice gives 2.
  const std::string grouping =
      util::Format("SELECT  %s  FROM %s GROUP BY %s HAVING COUNT(1) > 1", idList, QuoteName(names.state), idList);
  std::int64_t repeated = 0;
  util::Error counted = dbtools::WithBulkSettings(project.Db, ctx, [&](dbtools::Conn& conn) -> util::Error {
    auto count = conn.QueryRow(ctx, util::Format("SELECT COUNT(1) FROM ( %s ) T", grouping));
    if (!count) return count.error();
    // A query that returns no row leaves repeated at 0, so the check passes.
    if (!count->empty()) repeated = (*count)[0].AsInt();
    return {};
  });
  if (counted) return counted;
  if (repeated <= 0) return {};

  const std::string idNames = Join(*ids, ", ");
  auto example = [&]() -> util::Result<std::string> {
    // LIMIT 0,1 fetches the first repeated combination. This query runs on the pool directly,
    // outside the bulk settings.
    auto rows = project.Db.Query(ctx, util::Format("%s LIMIT 0,1", grouping));
    if (!rows) return util::Fail(rows.error());
    if (!rows->Next()) {
      if (util::Error e = rows->Err()) return util::Fail(e);
      return util::Fail(dbtools::ErrNoRows());
    }
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < ids->size(); ++i) {
      auto text = KeyText(*rows, static_cast<int>(i), (*ids)[i]);
      if (!text) return util::Fail(text.error());
      parts.emplace_back(*text);
    }
    // The example key joins the ID texts with "_", so IDs x and y give "x_y". If the example
    // cannot be read, the uniqueness error is still returned, carrying the read failure in place
    // of an example.
    return Join(parts, "_");
  }();
  if (!example) return util::Errorf("ID's are not unique for %s - %w", idNames, example.error());
  return util::Errorf("ID's are not unique for %s - example: %s", idNames, *example);
}

util::Error CreateBaseData(legacy::ProjectFile& project, legacy::XmlNode root) {
  auto source = PrepareBaseData(project, root);
  if (!source) return source.error();
  // The ID indexes are made only after the copy, so the rows go in without index upkeep. The
  // uniqueness query then runs against the indexed table.
  if (util::Error e = CopyBaseData(project, *source)) return e;
  if (util::Error e = CreateIdIndexes(project)) return e;
  return CheckUniqueIds(project);
}

std::string convertLegacyDate(std::string_view value, std::string_view dateFormat) {
  // A value already in the canonical format is returned unchanged, even when it is empty or
  // unreadable.
  if (dateFormat == "yyyy-mm-dd") return std::string(value);
  if (value.empty()) return {};
  auto t = dates::Parse(dates::GetDateParseFormat("yyyy-mm-dd"), value);
  // A value that does not parse as yyyy-mm-dd gives "".
  if (!t) return {};
  return dates::Format(*t, dates::GetDateParseFormat(dateFormat));
}

std::string convertLegacyNumber(std::string_view value, std::string_view decimalSeparator) {
  if (value.empty()) return "0";
  if (decimalSeparator == ".") return std::string(value);
  std::string out;
  // Each '.' becomes the whole separator text. For example, "3.5" with "," gives "3,5". Other
  // characters, including any other separators already present, are copied as they are.
  for (char c : value) {
    if (c == '.') {
      out += decimalSeparator;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace processing
