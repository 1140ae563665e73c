#pragma once

// Which columns each node needs and provides, and the evaluation order of a model.

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace legacy {
struct ProjectFile;
}

namespace processing {

// Names referenced in square brackets in one formula text.
std::set<std::string> GetRequiredColumnsFormulaString(std::string_view formula);
// Columns a calculated column needs: its formulas' references and its per-key column.
std::vector<std::string> GetRequiredColumnsFormula(const legacy::XmlElementTypeCalculatedColumn& column);

// Nodes in evaluation order, or an error explaining why some can never be evaluated.
// Reads the column names of "RawData" once.
util::Result<std::vector<legacy::XmlNode>> ReorderNodes(const std::vector<legacy::XmlNode>& nodes,
                                                        legacy::ProjectFile& project);
// The same with the raw data's column names at hand.
util::Result<std::vector<legacy::XmlNode>> ReorderNodesWithColumns(const std::vector<legacy::XmlNode>& nodes,
                                                                   const std::vector<std::string>& rawColumns);

// A matrix formula of the end-to-end kind (any Type other than "SingleDataset").
bool isEndToEndMatrixFormula(const legacy::XmlNode& node);
// The column a node adds to the state table; empty for the root, reports and unknown kinds.
std::string nodeOutputColumn(const legacy::XmlNode& node);
// The columns a node requires, in order, repeats included.
std::vector<std::string> nodeRequiredColumns(const legacy::XmlNode& node);
// (ready, waiting on deferred columns).
std::pair<bool, bool> requiredColumnsState(const std::set<std::string>& available,
                                           const std::set<std::string>& deferred, const legacy::XmlNode& node);
util::Error unresolvedNodesError(const std::vector<legacy::XmlNode>& remaining, const std::set<std::string>& known);
// The cause under an ordering failure whose nodes read columns that are not there.
const util::Error& ErrMissingColumns();
// Those nodes and their missing columns ("matrixformula: Prio (missing column(s): Gone)",
// joined by "; "); empty when err is no such failure.
std::string MissingColumnsOf(const util::Error& err);
std::string unresolvedNodeDescription(const std::vector<std::string>& missing, bool inCycle,
                                      const legacy::XmlNode& node);
std::set<std::string> nodesInCycles(const std::vector<std::string>& tableNames,
                                    const std::map<std::string, std::vector<std::string>>& waitsFor);
// "column: <name>" for a calculated column, "<kind>: <name>" for the others.
std::string nodeDisplayName(const legacy::XmlNode& node);

}  // namespace processing
