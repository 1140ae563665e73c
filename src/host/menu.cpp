/*
 * Builds menu trees, renders them as JSON whose item ids are index paths, resolves such ids back
 * to items, and makes copies with chosen text items disabled.
 */
#include "host/menu.hpp"

#include <charconv>

namespace host {

std::string Accelerator::Text() const {
  std::string out;
  for (const auto& m : modifiers) {
    // Known modifiers get their display spelling and others pass as given: key "S" with
    // {"cmdorctrl", "shift"} gives "CmdOrCtrl+Shift+S".
    if (m == "cmdorctrl")
      out += "CmdOrCtrl+";
    else if (m == "shift")
      out += "Shift+";
    else if (m == "alt")
      out += "Alt+";
    else
      out += m + "+";
  }
  return out + key;
}

Accelerator CmdOrCtrl(std::string key) { return Accelerator{std::move(key), {"cmdorctrl"}}; }

Menu& Menu::Text(std::string label, std::function<void()> click, std::optional<Accelerator> accel, bool disabled) {
  MenuItem item;
  item.label = std::move(label);
  item.click = std::move(click);
  item.accelerator = std::move(accel);
  item.disabled = disabled;
  items.push_back(std::move(item));
  return *this;
}

Menu& Menu::Separator() {
  MenuItem item;
  item.type = MenuItemType::Separator;
  items.push_back(std::move(item));
  return *this;
}

Menu& Menu::Sub(std::string label, Menu submenu) {
  MenuItem item;
  item.label = std::move(label);
  item.type = MenuItemType::Submenu;
  // Submenus are shared by pointer, so copying a Menu copies the pointer, not the subtree.
  item.submenu = std::make_shared<Menu>(std::move(submenu));
  items.push_back(std::move(item));
  return *this;
}

namespace {

Json ItemsToJson(const Menu& menu, const std::string& prefix) {
  Json items = Json::array();
  for (size_t i = 0; i < menu.items.size(); ++i) {
    const MenuItem& it = menu.items[i];
    // The third item of the second top-level submenu gets id "1.2".
    std::string id = prefix.empty() ? std::to_string(i) : prefix + "." + std::to_string(i);
    Json j = Json::object();
    j["id"] = id;
    switch (it.type) {
      case MenuItemType::Separator:
        j["type"] = "separator";
        break;
      case MenuItemType::Submenu:
        j["type"] = "submenu";
        break;
      case MenuItemType::Text:
        j["type"] = "text";
        break;
    }
    j["label"] = it.label;
    // Every item carries all six fields; a missing accelerator is null and an item without a
    // submenu has an empty items array.
    j["accelerator"] = it.accelerator ? Json(it.accelerator->Text()) : Json(nullptr);
    j["disabled"] = it.disabled;
    j["items"] = it.submenu ? ItemsToJson(*it.submenu, id) : Json::array();
    items.push_back(std::move(j));
  }
  return items;
}

}  // namespace

Json MenuToJson(const Menu& menu) { return Json{{"items", ItemsToJson(menu, "")}}; }

const MenuItem* FindItem(const Menu& menu, std::string_view id) {
  const Menu* current = &menu;
  const MenuItem* found = nullptr;
  // Each dot-separated part indexes the current level: "1.2" takes items[1], then items[2] of its
  // submenu. An empty id, an empty part ("1." or ".1"), a non-digit, an index past the end or a
  // step below an item without a submenu all give nullptr.
  while (!id.empty()) {
    if (!current) return nullptr;
    size_t dot = id.find('.');
    std::string_view part = id.substr(0, dot);
    size_t index = 0;
    auto [p, ec] = std::from_chars(part.data(), part.data() + part.size(), index);
    if (ec != std::errc() || p != part.data() + part.size() || index >= current->items.size()) return nullptr;
    found = &current->items[index];
    current = found->submenu.get();
    if (dot == std::string_view::npos) break;
    id.remove_prefix(dot + 1);
    if (id.empty()) return nullptr;
  }
  return found;
}

Menu DisableItems(const Menu& menu, const std::set<std::string, std::less<>>& labels) {
  Menu out = menu;
  for (MenuItem& item : out.items) {
    if (item.type == MenuItemType::Text && labels.contains(item.label)) item.disabled = true;
    // The copy still shares the given submenus, so each is replaced by a fresh disabled copy
    // rather than edited in place. A submenu item whose label matches stays enabled; only text
    // items can be disabled.
    if (item.submenu) item.submenu = std::make_shared<Menu>(DisableItems(*item.submenu, labels));
  }
  return out;
}

}  // namespace host
