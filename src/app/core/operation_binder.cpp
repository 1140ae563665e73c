#include "app/core/operation_binder.hpp"

#include <set>

namespace app {

bool RunsOutsideChanges(std::string_view operation) {
  static const std::set<std::string, std::less<>> outside = {
      // Save, load, close or open another project: they wait for running changes themselves.
      "LoadProjectFile", "UnLoadProjectFile", "SaveProjectFile", "OpenTulxFile", "FileDropHandler", "OpenTulxFromSkylo",
      "SaveTulxFromImport",
      // Answer while a save waits for a running change.
      "SetUnsavedChanges", "CancelGetSimulationData",
      // Dialogs and downloads that only hand a file to the page or to a background update,
      // which passes the gate itself.
      "OpenImportHandler", "ChangeDataFileMenuHandler", "UpdateDataFromFileMenuHandler", "TriggerOpenFromSkyloModal",
      "ImportFromConnectedBucket",
      // The application's state, the session file, the cloud account and the updater.
      "GetCurrentProjectFilePath", "GetExternalApiUrl", "GetVersion", "GetLumexAccessible",
      "GetSessionRecentProjectPaths", "RemoveSessionRecentFile", "ClearSessionRecentFiles",
      "SetFixedSlicerCriteriaInSession", "SetOtherSlicerCriteriaInSession", "GetFixedSlicerCriteriaFromSession",
      "GetOtherSlicerCriteriaFromSession", "CheckForUpdate", "DownloadAndInstallUpdate", "RestartForUpdate",
      "HasAccessKey", "SetAccessKey", "GetCloudAccount", "GetCloudOrganizations", "GetCloudBuckets", "SendFeedback"};
  return outside.contains(operation);
}

}  // namespace app
