#pragma once

// Progress of long imports and exports: the busy overlay's text and a running row count.

#include <cstdint>
#include <functional>
#include <string_view>

namespace dataimport {

struct Progress {
  // The overlay text (the page's set_load_text).
  std::function<void(std::string_view text)> load_text;
  // Rows read or written so far; called every kRowStep rows and once at the end.
  std::function<void(std::int64_t rows)> rows;

  static constexpr std::int64_t kRowStep = 10'000;

  void Text(std::string_view text) const {
    if (load_text) load_text(text);
  }
  void Rows(std::int64_t count) const {
    if (rows) rows(count);
  }
  // Reports count when it is a multiple of kRowStep.
  void Step(std::int64_t count) const {
    if (rows && count % kRowStep == 0) rows(count);
  }
  // Reports each multiple of kRowStep passed on the way from one count to the next.
  void Advance(std::int64_t from, std::int64_t to) const {
    if (!rows) return;
    for (std::int64_t n = (from / kRowStep + 1) * kRowStep; n <= to; n += kRowStep) rows(n);
  }
};

}  // namespace dataimport
