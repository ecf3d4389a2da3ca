#pragma once
// The static application context: everything fixed when the application is built.
#include <memory>
#include <string>
#include <vector>

#include "context/access_rules.hpp"
#include "context/asset_table.hpp"

namespace tovel::context {

inline constexpr const char* kIdentifier = "dev.tovel.player";
inline constexpr const char* kVersion = "0.4.19";

struct Identity {
  std::string identifier;
  std::string product_name;
  std::string version;
  std::string package_name;
  std::string description;
};

struct UpdaterSettings {
  std::vector<std::string> endpoints;  // the release manifest, one HTTPS address
  std::string pubkey;                  // Base64 of the minisign public-key file
  bool require_signed_version = true;
  std::string install_mode;            // "basicUi"
};

struct GeneratedContext {
  Identity identity;
  UpdaterSettings updater;
  AccessRules access_rules;
  std::shared_ptr<const AssetTable> assets;
  std::vector<std::string> script_hashes;
};

// Builds the context from constants of the build. Reads no file and no variable.
GeneratedContext build_generated_context();

}  // namespace tovel::context
