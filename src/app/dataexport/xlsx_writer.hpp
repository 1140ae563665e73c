#pragma once

// Export of rows to a workbook with one sheet "Data": a bold header row, then one row
// per data row, written in constant memory.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/dataexport/cells.hpp"
#include "app/dataimport/progress.hpp"
#include "legacy/model.hpp"
#include "util/error.hpp"

namespace dataexport {

// Limits of a workbook sheet: the header takes the first of its 1,048,576 rows.
inline constexpr std::int64_t kMaxXLSXRows = 1'048'575;
inline constexpr std::size_t kMaxXLSXColumns = 16'384;
inline constexpr std::size_t kMaxXLSXTextChars = 32'767;

inline constexpr std::string_view kCreator = "Ombrel Vexlor";

// Refuses rows that do not fit a sheet: more than kMaxXLSXRows rows, more than
// kMaxXLSXColumns columns, or a text (a column name included) longer than
// kMaxXLSXTextChars characters. Callers check before an export starts.
util::Error CheckXLSXLimits(const std::vector<nlohmann::ordered_json>& rows,
                            const std::vector<legacy::XmlColumn>& columns);
// The same refusals for rows counted beforehand, without their texts: those are checked
// while writing.
util::Error CheckXLSXSize(std::int64_t rows, const std::vector<legacy::XmlColumn>& columns);

// Writes the workbook to path, in a new file beside it that replaces path once
// complete: a failed export leaves no partial file. The limits are checked again
// while writing.
util::Error WriteXLSX(RowSource& rows, const std::vector<legacy::XmlColumn>& columns, const std::string& path,
                      const dataimport::Progress& progress = {});
// Checks the limits first.
util::Error WriteXLSX(const std::vector<nlohmann::ordered_json>& rows, const std::vector<legacy::XmlColumn>& columns,
                      const std::string& path, const dataimport::Progress& progress = {});

}  // namespace dataexport
