#pragma once

#include "host/dispatcher.hpp"
#include "util/error.hpp"

namespace app {

class App;

// Binds CheckForUpdate, DownloadAndInstallUpdate, RestartForUpdate, HasAccessKey
// and SetAccessKey of app, which must outlive the dispatcher.
util::Error BindUpdateOperations(host::Dispatcher& dispatcher, App& app);

}  // namespace app
