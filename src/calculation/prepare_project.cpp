/*
 * Builds a prepared formula for an open legacy project. It reads the import and file dates from
 * the project settings and the column list from the state table, and keeps day one or an empty
 * list wherever a read fails.
 */
#include "calculation/prepare_project.hpp"

#include <map>
#include <optional>
#include <string>

#include "legacy/project_file.hpp"
#include "legacy/tables.hpp"
#include "util/context.hpp"

namespace calculation {

namespace {

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// A setting by key; keys are matched without regard to letter case.
std::optional<std::string_view> Setting(const std::map<std::string, std::string>& settings, std::string_view key) {
  // An exact key match is tried first. Only when it misses does the loop compare keys without
  // regard to case, returning the first match in map order, so "importeddatetime" finds a setting
  // stored as "ImportedDateTime".
  if (auto it = settings.find(std::string(key)); it != settings.end()) return it->second;
  for (const auto& [k, v] : settings) {
    if (EqualFoldAscii(k, key)) return v;
  }
  return std::nullopt;
}

}  // namespace

PreparedFormula PrepareFormulaLegacy(std::string_view formula, legacy::ProjectFile& project) {
  DateTime importDate = DayOne();
  DateTime fileDate = DayOne();
  if (auto settings = project.GetAllSettingsTx(util::Context::Background())) {
    importDate = SettingDateOrDayOne(Setting(*settings, "ImportedDateTime"));
    fileDate = SettingDateOrDayOne(Setting(*settings, "ImportedFileModifiedDateTime"));
  }
  std::vector<std::string> columns;
  if (auto all = project.GetAllColumns(legacy::kStateTable)) columns = std::move(*all);
  return PrepareFormula(formula, importDate, fileDate, columns);
}

}  // namespace calculation
