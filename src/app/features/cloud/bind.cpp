// The cloud feature's page operations.

#include "app/core/operation_binder.hpp"
#include "app/features/cloud/cloud.hpp"

namespace app {

// Each operation is bound under the name the page calls it by. The binder's error is read only
// once every bind call has been made.
util::Error BindCloudOperations(host::Dispatcher& dispatcher, App& app) {
  OperationBinder bind(dispatcher, app);

  bind("OpenTulxFromSkylo", OpenTulxFromSkylo);
  bind("TriggerOpenFromSkyloModal", TriggerOpenFromSkyloModal);
  bind("ImportFromConnectedBucket", ImportFromConnectedBucket);
  bind("HasLumexData", HasLumexData);
  bind("ImportLumexDataFromSkylo", ImportLumexDataFromSkylo);
  bind("StartLumexImport", StartLumexImport);
  bind("GetCloudAccount", GetCloudAccount);
  bind("GetCloudOrganizations", GetCloudOrganizations);
  bind("GetCloudBuckets", GetCloudBuckets);
  bind("SendFeedback", SendFeedback);
  bind("GetItemsHistoryData", GetItemsHistoryData);

  return bind.Error();
}

}  // namespace app
