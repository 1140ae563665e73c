#pragma once
// End-to-end matrix formulas of a project about to be uploaded to a bucket: the foreign
// category of each item comes from another bucket upload of the same run, reached
// through a drill-down file that pairs the item ids of both projects.

#include "legacy/project_file.hpp"
#include "processing/manager.hpp"
#include "setup/graph.hpp"
#include "util/context.hpp"

namespace processing {

// Evaluates every end-to-end matrix formula of the open project into its state-table
// column, then recalculates the nodes that depend on them. Each outcome is logged; the
// first formula or recalculation that failed is returned (the others are still tried).
util::Error ProcessMatrixFormulasForBucketUpload(ProcessingManager& m, const util::Context& ctx,
                                                 legacy::ProjectFile& project, const setup::Node& node,
                                                 const setup::BucketUpload& upload);

// The bucket of the first dependency that is a valid bucket location; empty when none.
std::string BucketIdOfNode(const setup::Node& node);

}  // namespace processing
