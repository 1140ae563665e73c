#pragma once

// Turning filter criteria into one SQL condition.

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "legacy/model.hpp"
#include "util/error.hpp"

namespace legacy {

// "(((1=1 c1) c2) c3)": the criteria folded from the left, each condition starting
// with its own logic operator; "1=1" for no criteria. Written as FoldCriteria writes it.
util::Result<std::string> GetQueryConditions(const std::vector<XmlCriterion>& criteria);

// The condition of one criterion, beginning with its logic operator as CriterionCondition
// writes it ("AND ..." or "OR ...").
using CriterionText = std::function<util::Result<std::string>(const XmlCriterion&)>;

// The left fold "(((1=1 c1) c2) c3)" of the criteria's conditions. AND and OR are each
// associative, so a run of one operator shares one pair of parentheses:
// "((1=1 AND a AND b) OR c)" is "((((1=1 AND a) AND b) OR c)", and the nesting grows only
// where the operator changes. Every term also deepens SQLite's expression tree (at most
// 1000 levels), so when a list holds more terms than fit, runs longer than a few terms
// are written as parenthesised groups of the same operator.
util::Result<std::string> FoldCriteria(const std::vector<XmlCriterion>& criteria, const CriterionText& condition);

// Each change between AND and OR opens one more pair of parentheses, and SQLite's parser
// (a stack of 100 entries in the library the program links) takes about 80 of them in a
// plain query and fewer inside the subqueries of the views. The views refuse lists with
// more changes than kMaxLogicChanges, with an error whose cause is ErrCriteriaNesting().
inline constexpr std::size_t kMaxLogicChanges = 50;
const util::Error& ErrCriteriaNesting();
util::Error CheckViewCriteriaNesting(const std::vector<XmlCriterion>& criteria);

// The condition of one criterion, beginning with its logic operator ("AND"/"OR").
util::Result<std::string> GetQueryCondition(const XmlCriterion& criterion);

// Writes a target value as an SQL literal: value, prefix, suffix, column type.
using TargetLiteral =
    std::function<util::Result<std::string>(std::string_view, std::string_view, std::string_view, std::string_view)>;

// The condition of one criterion, beginning with its logic operator, over column as
// written in SQL (quoted, maybe table-qualified); target values are written by literal.
util::Result<std::string> CriterionCondition(const XmlCriterion& criterion, std::string_view column,
                                             TargetLiteral literal);

// The day of a Date target value ("01/02/2006" or "2006-01-02", maybe with a time).
util::Result<std::chrono::sys_days> ParseTargetDay(std::string_view value);

// The SQL literal of one target value for a column type, prefix and suffix inside it.
util::Result<std::string> ObjectToString(std::string_view value, std::string_view prefix, std::string_view suffix,
                                         std::string_view column_type);

}  // namespace legacy
