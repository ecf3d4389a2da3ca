#pragma once
// The request filter as WebKit content-blocker rules: the second layer, used
// when the web-process extension is missing. Blocked requests then fail instead
// of answering empty. Pure; any thread.
#include <string>

#include "shell/request_filter.hpp"

namespace tovel::shell {

// JSON rule list: block http(s) requests to each listed host and its subdomains,
// then let the exempt hosts through. `filter` must be normalised.
std::string content_blocker_rules(const RequestFilter& filter);

}  // namespace tovel::shell
