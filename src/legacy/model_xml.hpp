#pragma once

// The stored XML form of the model: an exact writer and a lenient reader.

#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "legacy/model.hpp"
#include "legacy/xml_text.hpp"
#include "util/error.hpp"

namespace legacy {

inline constexpr std::string_view kXmlDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";

// The whole stored text of a model: declaration, root element "Nodes", the empty
// blocks of unused node kinds left out, PerCategory written "True"/"False".
std::string EncodeModel(const XmlModel& model);

// Reads a model document (any root element name). On failure `model` keeps the
// nodes decoded before the fault and the parser's error is returned.
util::Error DecodeModel(std::string_view text, XmlModel& model);

// Pieces shared with other documents that hold criteria.
void WriteCriterion(XmlBuilder& out, const XmlCriterion& criterion);
util::Error ReadCriterion(const pugi::xml_node& node, XmlCriterion& criterion);

// Parses a document with the options of our readers. Refuses a declared encoding
// other than UTF-8.
util::Error ParseXmlDocument(std::string_view text, pugi::xml_document& doc);

// Lenient scalar readers: surrounding blanks ignored, empty reads as 0 / false.
util::Error ParseXmlBool(std::string_view text, bool& out);
util::Error ParseXmlInt(std::string_view text, std::int64_t& out);
util::Error ParseXmlFloat(std::string_view text, double& out);
// The character data directly inside an element.
std::string XmlNodeText(const pugi::xml_node& node);

}  // namespace legacy
