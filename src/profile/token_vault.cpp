/*
 * Keeps one secret per server and user pair in the desktop keyring through libsecret's synchronous
 * password calls. Store, lookup and clear pass the same schema and the same two attributes, so an
 * item written by one is found by the others. Failures arrive in a GError out-parameter, which
 * each function hands to an owning handle right after the call.
 */
#include "profile/token_vault.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace tovel::profile {
namespace {

const SecretSchema* token_schema() {
  // libsecret reads the attribute list up to the entry with the null name. These names must match
  // the ones passed in the calls below.
  static const SecretSchema schema = {
      "dev.tovel.player.AccountToken",
      SECRET_SCHEMA_NONE,
      {{"server", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorHandle = std::unique_ptr<GError, ErrorFree>;

// secret_password_free wipes the memory before freeing it.
struct SecretFree {
  void operator()(gchar* secret) const { secret_password_free(secret); }
};
using SecretHandle = std::unique_ptr<gchar, SecretFree>;

}  // namespace

Result<void> store_token(const TokenOwner& owner, std::string_view token) {
  // The copy adds the terminating zero that the C call needs and a string_view does not guarantee.
  const std::string secret(token);
  const std::string label = "Tovel-Anmeldung " + owner.user + " @ " + owner.server;
  GError* raw = nullptr;
  const gboolean stored =
      secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr,
                                 &raw, "server", owner.server.c_str(), "user", owner.user.c_str(), nullptr);
  ErrorHandle error(raw);
  if (!stored || error) return fail("Die Anmeldung konnte nicht im Schlüsselbund des Systems gespeichert werden.");
  return {};
}

std::optional<std::string> read_token(const TokenOwner& owner) {
  GError* raw = nullptr;
  SecretHandle secret(secret_password_lookup_sync(token_schema(), nullptr, &raw, "server", owner.server.c_str(),
                                                  "user", owner.user.c_str(), nullptr));
  ErrorHandle error(raw);
  if (error || !secret) return std::nullopt;
  return std::string(secret.get());
}

Result<void> delete_token(const TokenOwner& owner) {
  GError* raw = nullptr;
  // The boolean result is also false when nothing matched, so only the GError tells a failure from
  // an item that was already absent.
  secret_password_clear_sync(token_schema(), nullptr, &raw, "server", owner.server.c_str(), "user",
                             owner.user.c_str(), nullptr);
  ErrorHandle error(raw);
  if (error) return fail("Die Anmeldung konnte nicht aus dem Schlüsselbund des Systems entfernt werden.");
  return {};
}

}  // namespace tovel::profile
