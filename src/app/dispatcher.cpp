/*
 * Takes a call from the shell to its handler. The name selects a table row, the arguments are
 * reduced to that row's keys, and the row's mode decides whether the handler runs here or in a
 * spawned task. The Reply created on the way carries the answer in every case, including argument
 * errors.
 */
#include "app/dispatcher.hpp"

#include <cstdio>
#include <exception>

namespace tovel {
namespace {

bool has_kind(const Json& value, ArgKind kind) {
  switch (kind) {
    case ArgKind::text:
      return value.is_string();
    case ArgKind::boolean:
      return value.is_boolean();
    case ArgKind::value:
      return true;
  }
  return false;
}

// For key "url" of open_anilist_page this gives: Befehl „open_anilist_page“: Argument „url“ fehlt.
// An invalid value ends in "ist ungültig." instead, with the reason after a colon if there is one.
std::string argument_error(std::string_view command, std::string_view key, bool missing,
                           std::string_view reason = {}) {
  std::string text = "Befehl „";
  text += command;
  text += "“: Argument „";
  text += key;
  text += missing ? "“ fehlt." : "“ ist ungültig";
  if (!missing) {
    if (!reason.empty()) {
      text += ": ";
      text += reason;
    }
    text += ".";
  }
  return text;
}

}  // namespace

// Stops at the first argument that fails. Keys the command does not list are left out of the
// result without an error, so handlers see just the ones they declared.
Result<Json> decode_arguments(const CommandSpec& spec, const Json& args,
                              const std::map<std::string, std::string, std::less<>>& unreadable) {
  Json decoded = Json::object();
  for (const auto& arg : spec.args) {
    if (!args.is_object() || !args.contains(arg.key)) return fail(argument_error(spec.name, arg.key, true));
    const Json& value = args.at(arg.key);
    if (!has_kind(value, arg.kind)) return fail(argument_error(spec.name, arg.key, false));
    // The `value` kind accepts every JSON type, so for such arguments this is the first check that
    // can refuse an unreadable one.
    if (auto it = unreadable.find(arg.key); it != unreadable.end())
      return fail(argument_error(spec.name, arg.key, false, it->second));
    if (arg.read) {
      if (auto read = arg.read(value); !read) return fail(argument_error(spec.name, arg.key, false, read.error()));
    }
    decoded[arg.key] = value;
  }
  return decoded;
}

bool dispatch_command(Application& app, shell::CommandCall call) {
  const CommandSpec* spec = find_command(call.command);
  // Returns before `respond` is moved into a Reply, so an unknown name is left for the shell to
  // answer.
  if (!spec) return false;
  Reply reply(std::move(call.respond));
  auto args = decode_arguments(*spec, call.args, call.unreadable_args);
  if (!args) {
    reply(fail(args.error()));
    return true;
  }
  // `args` is moved from here on; the label is what handlers later test with from_main.
  Invocation invocation{std::string(spec->name), std::move(call.label), std::move(*args)};
  if (spec->mode == RunMode::main_thread) {
    // Keeps a throwing handler from unwinding into the shell and turns the exception into an error
    // answer.
    try {
      reply(spec->sync(app, invocation));
    } catch (const std::exception& error) {
      reply(fail(std::string("Interner Fehler: ") + error.what()));
    } catch (...) {
      reply(fail("Interner Fehler."));
    }
    return true;
  }
  if (spec->mode == RunMode::hand_off) {
    // An escaping error drops the reply, which then answers for itself.
    try {
      spec->task(app, std::move(invocation), std::move(reply));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "Tovel: Aufgabe abgebrochen: %s\n", error.what());
    } catch (...) {
      std::fprintf(stderr, "Tovel: Aufgabe abgebrochen.\n");
    }
    return true;
  }
  // Capturing `app` by reference holds because it lives until the process ends. The lambda is
  // mutable so that the invocation and the reply can be moved on into the handler.
  app.runtime().spawn([&app, handler = spec->task, invocation = std::move(invocation),
                       reply = std::move(reply)]() mutable { handler(app, std::move(invocation), std::move(reply)); });
  return true;
}

}  // namespace tovel
