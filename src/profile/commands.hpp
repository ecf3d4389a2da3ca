#pragma once
// The profile commands and the account-token commands. Each runs as a task,
// checks the main-window gate, then does its work on the blocking pool.
#include "app/command.hpp"

namespace tovel::profile {

// {profile} -> the stored bank, or null when the profile never wrote one.
void profile_read(Application& app, Invocation call, Reply reply);
// {profile, data} -> null once the file holds `data`.
void profile_write(Application& app, Invocation call, Reply reply);
// {server, user, token} -> null once the Secret Service holds the token.
void token_store(Application& app, Invocation call, Reply reply);
// {server, user} -> the token, or null when none is stored or no service answers.
void token_read(Application& app, Invocation call, Reply reply);
// {server, user} -> null once no token is stored.
void token_delete(Application& app, Invocation call, Reply reply);

}  // namespace tovel::profile
