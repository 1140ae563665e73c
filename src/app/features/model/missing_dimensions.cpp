// The columns categorizations lost their dimensions to when a data update dropped or
// retyped them: kept in the project's settings until the categorization has dimensions
// again, so that its view can say which column went and whether the data has it now.

#include <algorithm>

#include "app/core/app.hpp"
#include "app/core/settings_access.hpp"
#include "app/features/model/model.hpp"
#include "app/features/views/views.hpp"

namespace app {

// Keeps, per categorization name, a list of column names as one JSON object text under
// kMissingDimensionColumnsKey in the project's settings. Each writer reads the stored text through
// GetMissingDimensionColumns, changes the map, and writes it back whole through Store.
// Categorization and column names are compared with detail::SameColumn. Parsing lets bad text
// through as "nothing noted": malformed JSON, a non-object document, non-array values and
// non-string elements give no entries. TakePresentDimensionColumns works on a map the caller holds
// and stores nothing itself.
MissingDimensionColumns ParseMissingDimensionColumns(std::string_view text) {
  MissingDimensionColumns out;
  if (text.empty()) return out;
  // A document that is not ours names nothing.
  const auto j = nlohmann::json::parse(text, nullptr, false);
  // Parsing with exceptions off yields a discarded value on malformed text, which is not an
  // object, so it also ends here.
  if (!j.is_object()) return out;
  for (const auto& entry : j.items()) {
    if (!entry.value().is_array()) continue;
    for (const auto& c : entry.value()) {
      // The key is only created on a push, so an array holding no strings leaves no entry behind.
      if (c.is_string()) out[entry.key()].push_back(c.get<std::string>());
    }
  }
  return out;
}

namespace {

util::Error Store(App& app, const MissingDimensionColumns& notes) {
  std::string text;
  // An empty map is stored as an empty text rather than "{}". Invalid UTF-8 is replaced on dump
  // instead of throwing.
  if (!notes.empty()) {
    text = nlohmann::ordered_json(notes).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  }
  return UpdateSetting(app, kMissingDimensionColumnsKey, std::move(text));
}

// The entry of a categorization, whatever the letter case of its name.
MissingDimensionColumns::iterator Find(MissingDimensionColumns& notes, const std::string& categorization) {
  // Returns the first entry, in the map's case-sensitive key order, whose name matches ignoring
  // letter case.
  return std::find_if(notes.begin(), notes.end(), [&](const auto& e) { return detail::SameColumn(e.first, categorization); });
}

}  // namespace

util::Result<MissingDimensionColumns> GetMissingDimensionColumns(App& app) {
  auto text = detail::StoredSetting(app, kMissingDimensionColumnsKey);
  if (!text) return util::Fail(text.error());
  // An unset setting reads as "" and so as an empty map.
  return ParseMissingDimensionColumns(text->value_or(""));
}

util::Error noteMissingDimensionColumns(App& app, const MissingDimensionColumns& lost) {
  // Nothing to add: returns without reading or writing the setting.
  if (lost.empty()) return {};
  auto notes = GetMissingDimensionColumns(app);
  if (!notes) return notes.error();
  for (const auto& [categorization, columns] : lost) {
    auto it = Find(*notes, categorization);
    // A new entry takes the caller's spelling, while an existing one keeps its stored spelling.
    auto& listed = it == notes->end() ? (*notes)[categorization] : it->second;
    for (const auto& column : columns) {
      // Skips columns already listed in any letter case: listed {"Sales"} plus lost
      // {"sales","Cost"} gives {"Sales","Cost"}.
      if (std::none_of(listed.begin(), listed.end(), [&](const auto& c) { return detail::SameColumn(c, column); })) {
        listed.push_back(column);
      }
    }
  }
  return Store(app, *notes);
}

util::Result<MissingDimensionColumns> TakePresentDimensionColumns(App& app, MissingDimensionColumns& notes) {
  MissingDimensionColumns present;
  // No notes: returns without reading the state table's columns.
  if (notes.empty()) return present;
  auto columns = getStateTableColumnsWithType(app);
  if (!columns) return util::Fail(columns.error());
  const auto in_data = [&](const std::string& name) {
    return std::any_of(columns->first.begin(), columns->first.end(),
                       [&](const data::ColumnWithType& c) { return detail::SameColumn(c.Name, name); });
  };
  for (auto it = notes.begin(); it != notes.end();) {
    auto& listed = it->second;
    // Present columns move to the front in their order: {"A","B","C"} with only B in the data
    // becomes {"B","A","C"}, with gone at index 1. The result gets {"B"} and the notes keep
    // {"A","C"}.
    const auto gone = std::stable_partition(listed.begin(), listed.end(), [&](const auto& c) { return in_data(c); });
    if (gone != listed.begin()) present[it->first].assign(listed.begin(), gone);
    listed.erase(listed.begin(), gone);
    // An entry with every column present is dropped. erase returns the next iterator, so the loop
    // never steps past a removed entry.
    it = listed.empty() ? notes.erase(it) : std::next(it);
  }
  return present;
}

util::Error removeColumnFromMissingDimensionColumns(App& app, const std::string& name) {
  auto notes = GetMissingDimensionColumns(app);
  if (!notes) return notes.error();
  auto it = Find(*notes, name);
  // No entry for that categorization: nothing is written.
  if (it == notes->end()) return {};
  notes->erase(it);
  return Store(app, *notes);
}

util::Error renameColumnInMissingDimensionColumns(App& app, const std::string& old_name, const std::string& new_name) {
  auto notes = GetMissingDimensionColumns(app);
  if (!notes) return notes.error();
  auto it = Find(*notes, old_name);
  if (it == notes->end()) return {};
  // The list is moved out before the entry is erased. Any entry stored under exactly new_name is
  // then replaced.
  std::vector<std::string> columns = std::move(it->second);
  notes->erase(it);
  (*notes)[new_name] = std::move(columns);
  return Store(app, *notes);
}

}  // namespace app
