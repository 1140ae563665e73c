#pragma once
// The real transfers of a run: fetching a location's file (FTP, FTPS, SFTP, HTTP) and the
// upload node's delivery (FTP, SFTP, cloud bucket), with the file check before it.

#include "ftp/ftp.hpp"
#include "processing/pipeline/runner.hpp"

namespace processing {

// base carries the run's context, time-outs, the SFTP host gate, known-hosts file and
// key; a location's own "fingerprint" pins its server.
LocationFetcher TransferFetcher(ftp::Options base);
UploadSender TransferSender(ftp::Options base);

// Sends an open file of the run to a location ("ftp", "sftp" or "bucket").
util::Error PutFileToLocation(ProcessingManager& m, util::File& file, const std::string& remote,
                              const setup::Location& loc, const ftp::Options& base);

// Checks the columns of a file the node is about to send against its producer's description.
util::Error ValidateFile(ProcessingManager& m, const util::Context& ctx, const std::string& file,
                         const setup::Node& node);
// The date or number check of one column of a table of the run's database.
util::Error ValidateColumn(ProcessingManager& m, const util::Context& ctx, const std::string& table,
                           const std::string& column, const std::string& type);

// The API key goes only to https addresses or to loopback.
util::Error CheckKeyDestination(const std::string& url);

}  // namespace processing
