#include "app/command_table.hpp"

#include <algorithm>

#include "app/bootstrap.hpp"
#include "updater/commands.hpp"

namespace tovel {
namespace {

// Commands whose area has not landed yet answer this after the gate.
CommandResult not_yet_sync(Application&, const Invocation& call) {
  if (!from_main(call)) return fail(kNotAllowed);
  return fail(kNotYetAvailable);
}

void not_yet_task(Application&, Invocation call, Reply reply) {
  reply(from_main(call) ? fail(kNotYetAvailable) : fail(kNotAllowed));
}

void not_yet_telemetry(Application&, Invocation, Reply reply) { reply(fail(kNotYetAvailable)); }

constexpr auto T = ArgKind::text;
constexpr auto B = ArgKind::boolean;
constexpr auto V = ArgKind::value;
constexpr auto Main = RunMode::main_thread;
constexpr auto Task = RunMode::task;

}  // namespace

const std::vector<CommandSpec>& command_table() {
  static const std::vector<CommandSpec> table = {
      {"bootstrap", {}, Main, bootstrap},
      {"update_info", {}, Main, updater::update_info},
      {"download_start", {{"request", V}}, Main, not_yet_sync},
      {"download_list", {{"profile", T}}, Main, not_yet_sync},
      {"download_open", {{"profile", T}, {"id", T}}, Main, not_yet_sync},
      {"download_remove", {{"profile", T}, {"id", T}}, Main, not_yet_sync},
      {"open_player", {{"options", V}}, Task, nullptr, not_yet_task},
      {"player_command", {{"command", V}}, Task, nullptr, not_yet_task},
      {"player_telemetry", {{"event", V}}, Task, nullptr, not_yet_telemetry},
      {"profile_read", {{"profile", T}}, Task, nullptr, not_yet_task},
      {"profile_write", {{"profile", T}, {"data", V}}, Task, nullptr, not_yet_task},
      {"fetch_source", {{"url", T}, {"resolve", B}}, Task, nullptr, not_yet_task},
      {"fetch_cover", {{"url", T}}, Task, nullptr, not_yet_task},
      {"check_update", {}, Task, nullptr, not_yet_task},
      {"download_update", {}, Task, nullptr, not_yet_task},
      {"install_update", {}, Task, nullptr, not_yet_task},
      {"open_anilist_page", {{"url", T}}, Task, nullptr, not_yet_task},
      // The protected account-token storage, beside the seventeen.
      {"token_store", {}, Task, nullptr, not_yet_task},
      {"token_read", {}, Task, nullptr, not_yet_task},
      {"token_delete", {}, Task, nullptr, not_yet_task},
  };
  return table;
}

const CommandSpec* find_command(std::string_view name) {
  const auto& table = command_table();
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& spec) { return spec.name == name; });
  return it == table.end() ? nullptr : &*it;
}

}  // namespace tovel
