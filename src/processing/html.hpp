#pragma once

#include <string>
#include <string_view>

namespace processing {

// Decodes HTML character references: numeric ones ("&#38;", "&#x26;") and the named
// entities of HTML 4 ("&amp;", "&eacute;", ...); the Latin-1 names and amp, lt, gt and
// quot are also read without their ";". Anything else stays as it is.
std::string HtmlUnescape(std::string_view text);

}  // namespace processing
