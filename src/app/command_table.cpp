/*
 * Holds the fixed list that ties a command name to its argument keys, run mode and handler, and
 * looks names up in it. The dispatcher finds a row here, decodes the call by the row's argument
 * list and then picks the handler slot by the row's mode.
 */
#include "app/command_table.hpp"

#include <algorithm>

#include "anilist/commands.hpp"
#include "app/bootstrap.hpp"
#include "downloads/commands.hpp"
#include "player/commands.hpp"
#include "profile/commands.hpp"
#include "sources/commands.hpp"
#include "updater/commands.hpp"

namespace tovel {
namespace {

// Short names that keep each row of the table on one line.
constexpr auto T = ArgKind::text;
constexpr auto B = ArgKind::boolean;
constexpr auto V = ArgKind::value;
constexpr auto Main = RunMode::main_thread;
constexpr auto Task = RunMode::task;
constexpr auto HandOff = RunMode::hand_off;

}  // namespace

const std::vector<CommandSpec>& command_table() {
  // Built once, on the first call, and constant afterwards. Mode and handler slot must agree,
  // since the dispatcher calls the slot without a null check: Main rows fill `sync`, while Task
  // and HandOff rows pass nullptr there so that their handler lands in `task`. Arguments are
  // checked in the order listed, so a download_open call without either key is told about
  // "profile", not "id".
  static const std::vector<CommandSpec> table = {
      {"bootstrap", {}, Main, bootstrap},
      {"update_info", {}, Main, updater::update_info},
      {"download_start", {{"request", V}}, Main, downloads::download_start},
      {"download_list", {{"profile", T}}, Main, downloads::download_list},
      {"download_open", {{"profile", T}, {"id", T}}, Main, downloads::download_open},
      {"download_remove", {{"profile", T}, {"id", T}}, Main, downloads::download_remove},
      {"open_player", {{"options", V, player::read_options_argument}}, Task, nullptr, player::open_player},
      {"player_command", {{"command", V}}, Task, nullptr, player::player_command},
      {"player_telemetry", {{"event", V}}, Task, nullptr, player::player_telemetry},
      {"profile_read", {{"profile", T}}, Task, nullptr, profile::profile_read},
      {"profile_write", {{"profile", T}, {"data", V}}, Task, nullptr, profile::profile_write},
      {"fetch_source", {{"url", T}, {"resolve", B}}, HandOff, nullptr, sources::fetch_source},
      {"fetch_cover", {{"url", T}}, HandOff, nullptr, sources::fetch_cover},
      {"check_update", {}, Task, nullptr, updater::check_update},
      {"download_update", {}, Task, nullptr, updater::download_update},
      {"install_update", {}, Task, nullptr, updater::install_update},
      {"open_anilist_page", {{"url", T}}, Task, nullptr, anilist::open_anilist_page},
      // The protected account-token storage, beside the seventeen.
      {"token_store", {{"server", T}, {"user", T}, {"token", T}}, Task, nullptr, profile::token_store},
      {"token_read", {{"server", T}, {"user", T}}, Task, nullptr, profile::token_read},
      {"token_delete", {{"server", T}, {"user", T}}, Task, nullptr, profile::token_delete},
  };
  return table;
}

// Exact, case-sensitive match by linear search; null for an unknown name. The pointer stays valid
// because the table is static and does not change.
const CommandSpec* find_command(std::string_view name) {
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& spec) { return spec.name == name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace tovel
