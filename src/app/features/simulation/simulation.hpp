#pragma once

// The simulation feature: the hooks that follow columns through its documents.

#include "app/core/app.hpp"
#include "host/dispatcher.hpp"

namespace app {

// Hooks of the simulation's documents.
util::Error renameColumnInE2ETransactionSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error renameColumnInSimulationSettings(App& app, const std::string& old_name, const std::string& new_name);

util::Error removeColumnFromE2ETransactionSettings(App& app, const std::string& name);

util::Error removeColumnFromSimulationSettings(App& app, const std::string& name);

// Binds the feature's page operations; app must outlive the dispatcher.
util::Error BindSimulationOperations(host::Dispatcher& dispatcher, App& app);

}  // namespace app
