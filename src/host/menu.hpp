#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/json.hpp"

namespace host {

// A key plus modifiers. "cmdorctrl" is Ctrl on Linux; "shift" and "alt" are
// the others. The key is one character or a key name ("F5").
struct Accelerator {
  std::string key;
  std::vector<std::string> modifiers;

  // "CmdOrCtrl+S"-style text.
  std::string Text() const;
};

// CmdOrCtrl plus a key.
Accelerator CmdOrCtrl(std::string key);

enum class MenuItemType { Text, Separator, Submenu };

struct Menu;

// One menu item. A new tree is built for every change; items are never
// changed in place once installed.
struct MenuItem {
  std::string label;
  MenuItemType type = MenuItemType::Text;
  std::optional<Accelerator> accelerator;
  bool disabled = false;
  std::shared_ptr<Menu> submenu;
  std::function<void()> click;  // empty: an item without action
};

struct Menu {
  std::vector<MenuItem> items;

  // Appends a text item (chaining helpers for building trees).
  Menu& Text(std::string label, std::function<void()> click = {}, std::optional<Accelerator> accel = std::nullopt,
             bool disabled = false);
  Menu& Separator();
  Menu& Sub(std::string label, Menu submenu);
};

// The menu as JSON for the page: {"items":[{"id","label","type","accelerator",
// "disabled","items"}]}; ids are paths of indices ("0.2.1") that FindItem
// resolves back to an item.
Json MenuToJson(const Menu& menu);
// A copy of the menu whose text items with one of the labels are disabled, at any depth.
Menu DisableItems(const Menu& menu, const std::set<std::string, std::less<>>& labels);
const MenuItem* FindItem(const Menu& menu, std::string_view id);

}  // namespace host
