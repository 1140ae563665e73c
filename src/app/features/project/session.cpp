// The session's recent projects and slicer criteria, passed through for the page.

#include "app/session/session.hpp"

#include "app/features/project/project.hpp"

namespace app {

namespace {
// Error that the writers below return when the app has no session store. The readers return an
// empty list instead of failing.
util::Error NoSession() { return util::Error("app not initialized"); }
}  // namespace

// With no session store the page gets an empty list rather than an error.
std::vector<std::string> GetSessionRecentProjectPaths(App& app) {
  auto s = app.Sessions();
  if (!s) return {};
  return s->GetRecentProjectPaths();
}

util::Error RemoveSessionRecentFile(App& app, const std::string& path) {
  // When the app is opened from the configurator, the removal is skipped and reports success, so
  // the stored list stays untouched.
  if (app.IsOpenedFromConfigurator()) return {};
  auto s = app.Sessions();
  if (!s) return NoSession();
  return s->RemoveRecentFilePath(path);
}

util::Error ClearSessionRecentFiles(App& app) {
  if (app.IsOpenedFromConfigurator()) return {};
  auto s = app.Sessions();
  if (!s) return NoSession();
  return s->ClearRecentFiles();
}

// The criteria are stored against the current project's file path, so each project keeps its own
// set. Unlike the readers, this write is not skipped in configurator mode.
util::Error SetFixedSlicerCriteriaInSession(App& app, const std::vector<legacy::XmlCriterion>& criteria) {
  auto s = app.Sessions();
  if (!s) return NoSession();
  return s->SetFixedSlicerCriteria(criteria, app.GetCurrentProjectFilePath());
}

util::Error SetOtherSlicerCriteriaInSession(App& app, const std::vector<legacy::XmlCriterion>& criteria) {
  auto s = app.Sessions();
  if (!s) return NoSession();
  return s->SetOtherSlicerCriteria(criteria, app.GetCurrentProjectFilePath());
}

std::vector<legacy::XmlCriterion> GetFixedSlicerCriteriaFromSession(App& app) {
  // In configurator mode no stored criteria are returned, even if some exist for the current
  // project.
  if (app.IsOpenedFromConfigurator()) return {};
  auto s = app.Sessions();
  if (!s) return {};
  return s->GetFixedSlicerCriteria(app.GetCurrentProjectFilePath());
}

std::vector<legacy::XmlCriterion> GetOtherSlicerCriteriaFromSession(App& app) {
  if (app.IsOpenedFromConfigurator()) return {};
  auto s = app.Sessions();
  if (!s) return {};
  return s->GetOtherSlicerCriteria(app.GetCurrentProjectFilePath());
}

}  // namespace app
