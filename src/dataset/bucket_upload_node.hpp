#pragma once
// The bucket upload node: connects the run's project file to its bucket, evaluates its
// end-to-end matrix formulas (a formula that fails fails the node), packs it again and
// posts its data set to the cloud service's automatic-upload address.

#include "ftp/ftp.hpp"
#include "processing/pipeline/runner.hpp"

namespace dataset {

// base carries the time-outs of the post; the run's context cancels it.
processing::NodeResult ProcessBucketUploadNode(processing::RunState& run, setup::Node& node, const ftp::Options& base);
processing::NodeProcessor BucketUploadProcessor(ftp::Options base);

// The address of a data set: "automaticUpload/<org>/<bucket>" under the endpoint, or
// "automaticUploadDate/<org>/<bucket>/<YYYY-MM-DD>" when the processing day is not the
// local day on which the run started (start is an instant, date a processing day).
std::string UploadAddress(const std::string& endpoint, std::int64_t organization, const std::string& bucket,
                          processing::TimePoint date, processing::TimePoint start);

}  // namespace dataset
