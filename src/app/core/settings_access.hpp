#pragma once

// Helpers shared by the operations that read a view document, follow a column through
// it and write it back.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "legacy/model.hpp"

namespace app::detail {

// The stored text of a setting: nullopt without an open project, the empty text when
// the key is absent.
util::Result<std::optional<std::string>> StoredSetting(App& app, std::string_view key);

// Column names are compared under simple Unicode case folding.
inline bool SameColumn(std::string_view a, std::string_view b) { return legacy::EqualFold(a, b); }

// Puts the new name in place of a matching field; true when it matched.
inline bool RenameField(std::string& field, const std::string& old_name, const std::string& new_name) {
  if (!SameColumn(field, old_name)) return false;
  field = new_name;
  return true;
}

// Empties a matching field; true when it matched.
inline bool ClearField(std::string& field, const std::string& name) {
  if (!SameColumn(field, name)) return false;
  field.clear();
  return true;
}

}  // namespace app::detail
