/*
 * Keeps a stack of pins for each thread, linked through outer_ and topped by t_innermost. Each pin
 * pushes itself when made and restores its outer pin when it ends, so a thread's pins must end in
 * the reverse order of their making. PinnedProject and RepinThread walk the stack for one App;
 * OpenNow empties it while it asks.
 */
#include "app/core/project_pin.hpp"

#include <utility>

namespace app {

namespace {
// The innermost pin of this thread, of any application object.
thread_local ProjectPin* t_innermost = nullptr;
}  // namespace

ProjectPin::ProjectPin(const App& app) : ProjectPin(app, app.Current()) {}

ProjectPin::ProjectPin(const App& app, OpenProject open)
    : app_(&app), open_(std::move(open)), outer_(std::exchange(t_innermost, this)) {}

ProjectPin::~ProjectPin() { t_innermost = outer_; }

const OpenProject* PinnedProject(const App& app) {
  for (const ProjectPin* pin = t_innermost; pin != nullptr; pin = pin->outer_) {
    if (pin->app_ == &app) return &pin->open_;
  }
  return nullptr;
}

OpenProject OpenNow(const App& app) {
  // The application's own answer, past this thread's pins.
  struct Unpinned {
    // With the stack emptied, Current() gives the application's own answer; the destructor
    // restores the stack even when Current() throws.
    ProjectPin* pins = std::exchange(t_innermost, nullptr);
    ~Unpinned() { t_innermost = pins; }
  } unpinned;
  return app.Current();
}

bool StillOpen(const App& app, const OpenProject& open) {
  return open.Project != nullptr && OpenNow(app).Project == open.Project;
}

void RepinThread(const App& app, const OpenProject& open) {
  for (ProjectPin* pin = t_innermost; pin != nullptr; pin = pin->outer_) {
    if (pin->app_ == &app) pin->open_ = open;
  }
}

}  // namespace app
