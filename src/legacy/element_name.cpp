/*
 * Checks a new element name in a fixed order and returns the first failure: control bytes, then
 * blank text, then characters the formula language cannot reference.
 */
#include "legacy/element_name.hpp"

#include "legacy/model.hpp"
#include "util/format.hpp"

namespace legacy {

util::Error CheckElementName(std::string_view kind, std::string_view name) {
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return util::Errorf("the name of the %s holds a control character: %q", kind, name);
  }
  // IsBlank also holds for the empty name, and a name made only of tabs has already failed above
  // as a control character.
  if (IsBlank(name)) return util::Errorf("the name of the %s is empty", kind);
  // The formula language cannot reference these.
  if (name.find_first_of("[]`'\"") != std::string_view::npos) {
    return util::Errorf("the name %q cannot be used: names must not contain [, ], `, ' or \"", name);
  }
  return {};
}

}  // namespace legacy
