#pragma once

// The project an operation runs on. While a ProjectPin lives, App::Current() on its
// thread answers the project the pin took when the operation began, whatever is opened
// meanwhile, so that no step of an operation reads or writes another project than its
// first. Pins nest (an inner pin keeps the outer's project); a project that the pinned
// thread opens or closes itself replaces the pinned one, so an operation that opens a
// project goes on with the project it opened.
//
//   ProjectPin pin(app);                       // at the start of an operation
//   app.Tasks().Post([&app, open = app.Current()] { ProjectPin pin(app, open); ... });

#include "app/core/app.hpp"

namespace app {

class ProjectPin {
 public:
  // Pins the project open for this thread now.
  explicit ProjectPin(const App& app);
  // Pins a project taken earlier: work an operation hands to another thread.
  ProjectPin(const App& app, OpenProject open);
  ~ProjectPin();
  ProjectPin(const ProjectPin&) = delete;
  ProjectPin& operator=(const ProjectPin&) = delete;

 private:
  friend const OpenProject* PinnedProject(const App& app);
  friend void RepinThread(const App& app, const OpenProject& open);

  const App* app_;
  OpenProject open_;
  ProjectPin* outer_;
};

// The project pinned for app on this thread; null when none is.
const OpenProject* PinnedProject(const App& app);

// The project open in app now, whatever this thread pinned.
OpenProject OpenNow(const App& app);

// Whether open is still the project open in app, whatever this thread pinned: an
// operation that let go of the gate (a download) asks under its change pass before it
// writes what it fetched.
bool StillOpen(const App& app, const OpenProject& open);

// Makes open the project of every pin for app on this thread: the thread opened or
// closed a project itself.
void RepinThread(const App& app, const OpenProject& open);

}  // namespace app
