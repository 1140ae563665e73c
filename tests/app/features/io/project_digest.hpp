#pragma once

// The contents of every table of the open project (schema and rows, in a fixed order), to show
// that a refused or failed operation left the project as it was.

#include <algorithm>
#include <string>
#include <vector>

#include "app/core/app.hpp"

namespace apptest {

inline std::string ProjectDigest(app::App& app) {
  auto open = app.Current();
  if (!open.Project) return "no project";
  std::vector<std::pair<std::string, std::string>> tables;
  {
    auto rows = open.Project->Db.Query(open.projectCtx,
                                       "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name");
    if (!rows) return "error: " + rows.error().Message();
    while (rows->Next()) tables.emplace_back(rows->Text(0), rows->Text(1));
  }
  std::string all;
  for (const auto& [name, sql] : tables) {
    all += name + "\n" + sql + "\n";
    auto rows = open.Project->Db.Query(open.projectCtx, "SELECT * FROM `" + name + "`");
    if (!rows) return "error: " + rows.error().Message();
    std::vector<std::string> lines;
    while (rows->Next()) {
      std::string line;
      for (int i = 0; i < rows->ColumnCount(); ++i) {
        line += rows->IsNull(i) ? std::string("\x01") : rows->Text(i);
        line += '\x1f';
      }
      lines.push_back(std::move(line));
    }
    std::sort(lines.begin(), lines.end());
    for (const auto& l : lines) all += l + "\n";
  }
  return all;
}

}  // namespace apptest
