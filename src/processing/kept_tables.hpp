#pragma once

// The tables an evaluation rewrites, kept whole until it has finished. Begin moves each
// table aside (a rename, which copies nothing) and puts an empty table of the same
// definition and indexes in its place; the evaluation fills the new ones. Commit drops
// the kept tables once the evaluation succeeded; Restore (or the destructor, when neither
// ran) puts them back, so a failed evaluation leaves the last complete results.
//
//   auto kept = processing::KeptTables::Begin(project, {"StateTable", "calculated_Margin"});
//   if (util::Error err = Evaluate()) { (void)kept->Restore(); return err; }
//   (void)kept->Commit();

#include <string>
#include <vector>

#include "legacy/project_file.hpp"
#include "util/error.hpp"

namespace processing {

class KeptTables {
 public:
  // Tables that do not exist, or that have triggers, are left where they are.
  static util::Result<KeptTables> Begin(legacy::ProjectFile& project, const std::vector<std::string>& tables);

  KeptTables(KeptTables&& other) noexcept;
  KeptTables& operator=(KeptTables&&) = delete;
  KeptTables(const KeptTables&) = delete;
  KeptTables& operator=(const KeptTables&) = delete;
  ~KeptTables();

  util::Error Commit();
  util::Error Restore();

  // The name a table is kept under.
  static std::string KeptName(const std::string& table);

 private:
  struct Kept {
    std::string table;
    std::vector<std::string> indexes;  // their CREATE statements
  };
  explicit KeptTables(legacy::ProjectFile* project) : project_(project) {}

  legacy::ProjectFile* project_;
  std::vector<Kept> kept_;
  bool done_ = false;
};

}  // namespace processing
