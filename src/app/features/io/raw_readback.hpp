#pragma once

// The project's own RawData rows as text cells, for a re-import under a changed column
// setup. No value changes on the way: numbers come back in their shortest round-trip
// form without thousand separator, dates as year-month-day.

#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/dataimport/table_reader.hpp"
#include "legacy/model.hpp"
#include "util/error.hpp"

namespace app {

struct RawDataRows {
  std::vector<std::string> header;
  dataimport::Rows rows;
};

// Reads the given import columns of RawData (every column when there is none), in the
// table's order. A text cell of a column whose new type is "Date" must hold an ISO date
// or date-time; anything else fails the read. Stored numbers of a column whose new type
// is "Number" carry decimal as their decimal mark, so that they read back alongside text
// cells written with the project's separators; elsewhere the mark is ".".
util::Result<RawDataRows> ReadRawDataForImport(const OpenProject& open, const std::vector<legacy::XmlColumn>& columns,
                                               std::string_view decimal = ".");

// The UTC day of an ISO date or date-time: "2006-01-02", optionally followed by " " or
// "T", "15:04", optionally ":05" with an optional fraction, and an optional zone
// ("Z", "-07:00" or "-0700"); anything else fails.
util::Result<std::string> IsoDay(std::string_view text);

}  // namespace app
