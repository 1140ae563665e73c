#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/context.hpp"
#include "util/error.hpp"

namespace update {

// Checks that an address may be fetched: https, or http to a loopback host
// (127.0.0.1, localhost, ::1). The error never repeats the address.
util::Error CheckAddress(std::string_view url);

// The address without its query and fragment, for texts that name it.
std::string StripQuery(std::string_view url);

// URL query encoding of one key or value (spaces become "+").
std::string QueryEscape(std::string_view text);

// One GET request.
struct GetRequest {
  std::string url;
  std::vector<std::string> headers;      // "Name: value"
  std::chrono::milliseconds timeout{0};  // the whole exchange; 0 for none
  std::vector<std::string> secrets;      // texts that must not appear in an error
  bool follow_redirects = true;          // to https addresses only
  std::optional<std::string> post_body;  // set: a POST with this body instead of a GET
};

// What the caller does with the answer. on_response runs once, before any body
// bytes (or at the end of an empty body), with the status and the announced
// length (-1 when unknown); on_data receives the body in chunks of at most 64 KiB.
// An error from either stops the transfer and is returned as handler_error.
struct GetHandlers {
  std::function<util::Error(long status, std::int64_t content_length)> on_response;
  std::function<util::Error(std::string_view chunk)> on_data;
};

struct GetOutcome {
  long status = 0;
  util::Error transport;      // the request could not be made or completed
  util::Error handler_error;  // a handler stopped the transfer
};

// Runs the request under ctx (cancellation and deadline) and the request's own
// time limit. Redirects, when followed, go to https addresses only.
GetOutcome Get(const util::Context& ctx, const GetRequest& request, const GetHandlers& handlers);

}  // namespace update
