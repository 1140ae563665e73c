#pragma once

// A read operation's pass at the gate, reading the open project in one transaction: every
// statement of the thread sees the project as one snapshot, so no read meets a change
// half made. A thread that already holds a pass (a read, a change or a switch) adds nothing:
// it reads as its outer pass does.
//
//   const ReadPass read(app);  // for the whole read

#include <memory>

#include "app/core/app.hpp"

namespace app {

class ReadPass {
 public:
  explicit ReadPass(App& app);
  ~ReadPass();
  ReadPass(const ReadPass&) = delete;
  ReadPass& operator=(const ReadPass&) = delete;

 private:
  struct Snapshot;
  bool nested_;  // the thread held a pass already
  ChangeGate::Pass pass_;
  std::unique_ptr<Snapshot> snapshot_;  // ended before the pass
};

}  // namespace app
