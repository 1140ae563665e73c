/*
 * Declares the cloud calls for end-to-end data: listing the setups of a bucket, fetching one
 * setup, listing a setup's tables and downloading one table. Each takes the App, a CloudClient the
 * caller has already made and the organisation id. The list and setup calls return the decoded
 * JSON answer. The download instead writes the response body into a file the caller owns and
 * returns only an error.
 */
#pragma once

// The end-to-end (Lumex) requests of the cloud service.

#include <string>
#include <vector>

#include "app/features/cloud/client.hpp"
#include "app/features/cloud/cloud.hpp"
#include "app/features/project/project.hpp"

namespace app {

util::Result<std::vector<LumexSetupInfo>> getLumexSetupsForConnectedBucket(App& app, const CloudClient& client,
                                                                           const std::string& bucket,
                                                                           const std::string& org);
util::Result<LumexSetupData> getLumexSetupFromCloud(App& app, const CloudClient& client, const std::string& setup,
                                                    const std::string& org);
util::Result<std::vector<std::string>> getLumexTableList(App& app, const CloudClient& client, const std::string& setup,
                                                         const std::string& bucket, const std::string& org);
// Downloads one table's database file into file.
util::Error downloadLumexTable(App& app, const CloudClient& client, const std::string& setup, const std::string& table,
                               const std::string& org, util::File& file);

}  // namespace app
