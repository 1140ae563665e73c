#pragma once

// A project received as a byte stream: opened, and its evaluated state table
// extracted with the model parts and settings that describe it.

#include <chrono>
#include <istream>
#include <memory>
#include <string>
#include <vector>

#include "legacy/model.hpp"
#include "legacy/project_file.hpp"
#include "util/error.hpp"

namespace legacy {

struct CategorizationContainer {
  std::string Name;
  XmlElementTypeCategorization Categorization;
};

struct DataExtractHolder {
  std::string DataFile;
  std::vector<std::string> ColumnNames;
  std::vector<std::string> ColumnTypes;
  XmlElementTypeCategorization Categorization;
  std::string ActiveCategorization;
  std::chrono::sys_seconds DataTime{};
  std::vector<XmlElementTypeCalculatedColumn> CalculatedColumns;
  std::vector<XmlElementTypeMatrixFormula> MatrixFormulas;
  std::vector<CategorizationContainer> Categorizations;

  // Deletes DataFile.
  util::Error CleanUp();
};

// Copies the stream (a whole project file) into a "project_upload_<digits>" file in
// the system temporary folder, opens it and removes the copy.
util::Result<std::shared_ptr<ProjectFile>> OpenFromReader(std::istream& stream);

// Opens the project, writes its state table to a temporary delimited file and
// collects the active categorization, the calculated columns, the matrix formulas,
// the import time stamp and the categorization of every "NewABC" column. The
// temporary project is deleted before returning; on failure nothing is left behind.
util::Result<DataExtractHolder> ExtractFromStream(std::istream& stream);

}  // namespace legacy
