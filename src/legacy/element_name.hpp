#pragma once

#include <string_view>

#include "util/error.hpp"

namespace legacy {

// A name the page gives a new, renamed or copied model element: not empty or blank, free
// of control characters and of [, ], ` and quotes. kind names the element in the error
// ("calculated column").
util::Error CheckElementName(std::string_view kind, std::string_view name);

}  // namespace legacy
