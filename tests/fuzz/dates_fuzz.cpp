// Dates read with layouts: a layout and a text, and the fixed forms of data and settings.

#include "dates/dates.hpp"
#include "fuzz_support.hpp"

// Input: a layout (or a user's date format), a line break, then the text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input = fuzz::Bytes(data, size);
  const auto cut = input.find('\n');
  const std::string_view layout = input.substr(0, cut);
  const std::string_view text = cut == std::string_view::npos ? input : input.substr(cut + 1);

  if (auto t = dates::Parse(layout, text)) (void)dates::Format(*t, layout);
  if (auto t = dates::ParseLocal(layout, text)) (void)dates::Format(*t, layout);
  const std::string user_layout = dates::GetDateParseFormat(layout);
  if (auto t = dates::Parse(user_layout, text)) (void)dates::Format(*t, user_layout);
  (void)dates::ParseSettingsDateTime(text);
  if (auto day = dates::ParseIsoDate(text)) {
    if (dates::FormatIsoDate(*day) != text) fuzz::Fail("date does not write back as read", text);
  }
  return 0;
}
