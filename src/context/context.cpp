#include "context/context.hpp"

namespace tovel::context {

GeneratedContext build_generated_context() {
  GeneratedContext context;
  context.identity = {
      .identifier = kIdentifier,
      .product_name = "Tovel",
      .version = kVersion,
      .package_name = "tovel",
      .description = "Native desktop player for Tovel",
  };
  context.updater = {
      .endpoints = {TOVEL_UPDATE_ENDPOINT},
      .pubkey = TOVEL_UPDATE_PUBKEY,
      .require_signed_version = true,
      .install_mode = "basicUi",
  };
  context.access_rules = default_access_rules();
  context.assets = std::make_shared<const AssetTable>(asset_entries());
  context.script_hashes = script_hashes();
  return context;
}

}  // namespace tovel::context
