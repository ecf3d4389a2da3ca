#pragma once
// The account token in the user's Secret Service (default collection), one
// item per server address and user id. Calls block on D-Bus: blocking pool only.
// Tokens are never written anywhere else and never logged.
#include <optional>
#include <string>
#include <string_view>

#include "app/result.hpp"

namespace tovel::profile {

struct TokenOwner {
  std::string server;  // the account server's address as the web interface normalised it
  std::string user;    // the user id the server answered
};

// Fails (German text) when no Secret Service stores it; nothing is kept elsewhere.
Result<void> store_token(const TokenOwner& owner, std::string_view token);
// Nothing when no token is stored, and also when no Secret Service answers.
std::optional<std::string> read_token(const TokenOwner& owner);
// Succeeds when no token is stored (any more).
Result<void> delete_token(const TokenOwner& owner);

}  // namespace tovel::profile
