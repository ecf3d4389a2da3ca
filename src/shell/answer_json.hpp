#pragma once
// The JSON text of a command answer or an event payload as the web views
// receive it. Pure; any thread.
#include <string>

#include "app/result.hpp"

namespace tovel::shell {

// Exactly the bytes of `value.dump(-1, ' ', false, Json::error_handler_t::replace)`
// (compact, non-ASCII kept, invalid UTF-8 replaced), written into one growing
// buffer with strings copied in runs between the bytes that need an escape: a
// page of a megabyte is written in a fraction of the library's time.
std::string answer_json(const Json& value);

}  // namespace tovel::shell
