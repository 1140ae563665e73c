// The project feature's page operations.

#include "app/core/operation_binder.hpp"
#include "app/features/model/edit.hpp"
#include "app/features/project/project.hpp"
#include "legacy/model_json.hpp"

namespace app {

// Each call below registers one page operation under the quoted name; the individual bind calls
// are not checked here, and the binder's error is read once, after all of them have run.
util::Error BindProjectOperations(host::Dispatcher& dispatcher, App& app) {
  // Member pointers of App and free functions whose first parameter is App& (as declared in
  // project.hpp) are both bound through this one binder, which is given app.
  OperationBinder bind(dispatcher, app);

  // State.
  bind("SetUnsavedChanges", &App::SetUnsavedChanges);
  bind("GetCurrentProjectFilePath", &App::GetCurrentProjectFilePath);
  bind("GetExternalApiUrl", &App::GetExternalApiUrl);
  bind("GetVersion", &App::GetVersion);
  bind("GetLumexAccessible", &App::GetLumexAccessible);

  // Session.
  bind("GetSessionRecentProjectPaths", GetSessionRecentProjectPaths);
  bind("RemoveSessionRecentFile", RemoveSessionRecentFile);
  bind("ClearSessionRecentFiles", ClearSessionRecentFiles);
  bind("SetFixedSlicerCriteriaInSession", SetFixedSlicerCriteriaInSession);
  bind("SetOtherSlicerCriteriaInSession", SetOtherSlicerCriteriaInSession);
  bind("GetFixedSlicerCriteriaFromSession", GetFixedSlicerCriteriaFromSession);
  bind("GetOtherSlicerCriteriaFromSession", GetOtherSlicerCriteriaFromSession);

  // Project lifecycle.
  bind("LoadProjectFile", &App::LoadProjectFile);
  bind("UnLoadProjectFile", &App::UnLoadProjectFile);
  bind("SaveProjectFile", &App::SaveProjectFile);
  bind("OpenTulxFile", &App::OpenTulxFile);
  bind("FileDropHandler", &App::FileDropHandler);

  // Settings and column names.
  bind("GetSettings", GetSettings);
  // UpdateSetting is wrapped rather than bound directly so that the write runs inside
  // RunModelEdit. The lambda keeps a reference to app, which is one reason app must outlive the
  // dispatcher.
  bind("UpdateSetting", [&app](std::string key, host::Json value) {
    return RunModelEdit<util::Error>(app, [&] { return UpdateSetting(app, key, value); });
  });
  bind("ValidateNewColumnName", ValidateNewColumnName);

  // Updates and the cloud access key.
  bind("CheckForUpdate", CheckForUpdate);
  bind("DownloadAndInstallUpdate", DownloadAndInstallUpdate);
  bind("RestartForUpdate", RestartForUpdate);
  bind("HasAccessKey", HasAccessKey);
  bind("SetAccessKey", SetAccessKey);
  // Reports whatever error the binder collected while registering the operations above, or none.
  return bind.Error();
}

}  // namespace app
