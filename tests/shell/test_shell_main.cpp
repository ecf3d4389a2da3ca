// tovel-test-shell: the desktop application as `tovel` runs it, plus a driver
// that tests talk to over standard input. Built only with the tests.
//   in:  one JSON object per line, {"id": N, "op": "...", ...}
//   out: "TOVEL-TEST " + {"id": N, "ok": true, "value": ...} or {"id": N, "ok": false, "error": "..."}
// Ops: eval {label, script, args?} (script is an async function body), evaluate {label, script}
// (a plain script; answers its completion value's JSON text), windows, views,
// open_view {window, label, url, init_scripts?, transparent?, bounds?: [x, y, w, h], deny_prefixes?,
// close_on_new_window?},
// hook_log {label}, filter {label, blocked, exempt?}, set_size {label, width, height},
// bounds {label, x, y, width, height}, show|hide|close_view|focus {label}, navigate {label, url},
// url {label}, emit {label, event, payload}, title {label, title}, fullscreen {label, on},
// close_window {label}, fake_player {session_label?}, snapshot {label, path} (PNG of the view), quit {code}.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "app/application.hpp"
#include "app/desktop_state.hpp"
#include "app/startup.hpp"

namespace {

using tovel::Json;
using tovel::shell::Shell;

// Held while one answer line is written, so that two answers given at the same time from different
// threads cannot mix their characters within a line.
std::mutex out_mutex;

// The id is echoed back unchanged, because answers from callbacks may come later than those of
// requests read after them; a test matches by id, not by order. The line is built before the lock
// is taken, which keeps the lock to the write itself.
void answer(const Json& id, tovel::Result<Json> result) {
  Json line = {{"id", id}, {"ok", result.has_value()}};
  if (result) {
    line["value"] = std::move(*result);
  } else {
    line["error"] = result.error();
  }
  std::lock_guard lock(out_mutex);
  // An indent of -1 keeps the JSON on one line, as a line-based reader needs. The replace handler
  // turns invalid UTF-8 into U+FFFD, where the default handler would throw. std::endl flushes, so
  // a test reading through a pipe gets the answer at once.
  std::cout << "TOVEL-TEST " << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

// What the hooks of views opened by the driver saw.
struct HookLog {
  // Each entry is an object with url and allowed; the two lists below hold plain url strings.
  Json navigations = Json::array();
  Json new_windows = Json::array();
  Json downloads = Json::array();
  int loads_finished = 0;
};

// The hooks share ownership of their log, so a view still running after its label is opened again
// keeps writing to its own old log. Closing a view does not remove the entry, so hook_log can
// still be asked afterwards. The map has no lock: it is reached only from handle and open_view,
// which the reader loop in main posts to the shell's main thread.
std::map<std::string, std::shared_ptr<HookLog>>& hook_logs() {
  static std::map<std::string, std::shared_ptr<HookLog>> logs;
  return logs;
}

// Success becomes a JSON null, so an operation without a result still answers ok with a value
// field; an error text passes through.
tovel::Result<Json> done(tovel::Result<void> result) {
  if (!result) return std::unexpected(result.error());
  return Json(nullptr);
}

// Each side falls back by itself, so a request may give only one of them. A side that is present
// but not a number throws, and handle turns that into an error answer.
tovel::shell::Size size_of(const Json& request, tovel::shell::Size fallback) {
  return {request.value("width", fallback.width), request.value("height", fallback.height)};
}

// Runs inside the try block of handle: a missing label or url throws from at() and is answered
// there, before a view is added.
void open_view(Shell& shell, const Json& id, const Json& request) {
  const std::string label = request.at("label");
  const std::string window = request.value("window", "main");
  auto log = std::make_shared<HookLog>();
  // The new log takes the label before the view exists, so reopening a label starts from empty
  // lists even when the opening then fails.
  hook_logs()[label] = log;
  tovel::shell::WebViewSpec spec;
  spec.label = label;
  spec.url = request.at("url");
  spec.transparent = request.value("transparent", false);
  for (const auto& script : request.value("init_scripts", Json::array())) spec.init_scripts.push_back(script);
  const Json deny = request.value("deny_prefixes", Json::array());
  spec.hooks.allow_navigation = [log, deny](std::string_view url) {
    for (const auto& prefix : deny)
      if (url.starts_with(prefix.get<std::string>())) {
        log->navigations.push_back({{"url", url}, {"allowed", false}});
        return false;
      }
    log->navigations.push_back({{"url", url}, {"allowed", true}});
    return true;
  };
  // A view whose new-window hook closes the view itself, as a player's hooks may.
  const bool close_self = request.value("close_on_new_window", false);
  // The shell is held by reference and has to outlive the view. With close_self set, the view is
  // closed first and the url recorded after that, so the hook's captures and the url must stay
  // valid until close_web_view has returned.
  spec.hooks.allow_new_window = [log, close_self, label, &shell](std::string_view url) {
    if (close_self) (void)shell.close_web_view(label);
    log->new_windows.push_back(url);
    return false;
  };
  spec.hooks.allow_download = [log](std::string_view url) {
    log->downloads.push_back(url);
    return false;
  };
  spec.hooks.on_page_load = [log](std::string_view, tovel::shell::LoadEvent event) {
    if (event == tovel::shell::LoadEvent::finished) ++log->loads_finished;
  };
  tovel::shell::Point position;
  // Without bounds the view takes the window's whole inner size at the default position. If that
  // size cannot be read, a default Size is passed on and the result of add_web_view decides the
  // answer.
  auto inner = shell.inner_size(window);
  tovel::shell::Size size = inner ? *inner : tovel::shell::Size{};
  if (request.contains("bounds")) {
    // Fewer than four numbers make at() throw, so the request fails before the view is added.
    const auto& b = request["bounds"];
    position = {b.at(0), b.at(1)};
    size = {b.at(2), b.at(3)};
  }
  answer(id, done(shell.add_web_view(window, std::move(spec), position, size)));
}

void handle(tovel::Application& app, const std::string& text) {
  // With exceptions switched off, bad text gives a discarded value. That is no object either, so
  // it shares the answer below with valid JSON such as a list; the id is null there because none
  // can be read.
  Json request = Json::parse(text, nullptr, false);
  if (!request.is_object()) return answer(nullptr, std::unexpected(std::string("not JSON")));
  const Json id = request.value("id", Json(nullptr));
  Shell& shell = app.shell();
  try {
    const std::string op = request.at("op");
    // Operations fall back to the main label; only open_view reads the label again and insists on
    // it.
    const std::string label = request.value("label", "main");
    if (op == "eval") {
      // The callback copies the id because it may run after handle has returned. There is one
      // answer per request only as long as a failed start does not also call the callback; filter,
      // evaluate and snapshot count on the same.
      auto started = shell.call_async(label, request.at("script").get<std::string>(),
                                      request.value("args", Json::object()), [id](tovel::Result<std::string> value) {
                                        if (!value) return answer(id, std::unexpected(value.error()));
                                        answer(id, Json::parse(*value, nullptr, false));
                                      });
      if (!started) answer(id, std::unexpected(started.error()));
    } else if (op == "evaluate") {
      auto started = shell.evaluate(label, request.at("script").get<std::string>(), [id](tovel::Result<std::string> value) {
        if (!value) return answer(id, std::unexpected(value.error()));
        // The text is passed on unparsed, unlike in eval, so a test can compare the exact JSON
        // text.
        answer(id, Json{{"text", *value}});
      });
      if (!started) answer(id, std::unexpected(started.error()));
    } else if (op == "windows") {
      Json out = Json::array();
      for (const auto& window : shell.window_labels()) {
        auto size = shell.inner_size(window);
        out.push_back({{"label", window},
                       {"title", shell.window_title(window).value_or("")},
                       {"width", size ? size->width : -1},
                       {"height", size ? size->height : -1},
                       {"scale", shell.scale_factor(window).value_or(0)},
                       {"fullscreen", shell.is_fullscreen(window).value_or(false)},
                       {"minimised", shell.is_minimised(window).value_or(false)}});
      }
      answer(id, out);
    } else if (op == "views") {
      answer(id, Json(shell.web_view_labels()));
    } else if (op == "open_view") {
      open_view(shell, id, request);
    } else if (op == "hook_log") {
      auto it = hook_logs().find(label);
      // Views that were not opened through open_view, such as those of the application itself,
      // have no log.
      if (it == hook_logs().end()) return answer(id, std::unexpected(std::string("no log")));
      answer(id, Json{{"navigations", it->second->navigations},
                      {"new_windows", it->second->new_windows},
                      {"downloads", it->second->downloads},
                      {"loads_finished", it->second->loads_finished}});
    } else if (op == "filter") {
      tovel::shell::RequestFilter filter{request.at("blocked"), request.value("exempt", std::vector<std::string>{})};
      auto started = shell.set_request_filter(label, std::move(filter),
                                              [id](tovel::Result<void> result) { answer(id, done(result)); });
      if (!started) answer(id, std::unexpected(started.error()));
    } else if (op == "set_size") {
      answer(id, done(shell.set_inner_size(label, size_of(request, {}))));
    } else if (op == "bounds") {
      answer(id, done(shell.set_web_view_bounds(label, {request.value("x", 0), request.value("y", 0)},
                                                size_of(request, {}))));
    } else if (op == "show") {
      answer(id, done(shell.show_web_view(label)));
    } else if (op == "hide") {
      answer(id, done(shell.hide_web_view(label)));
    } else if (op == "focus") {
      answer(id, done(shell.focus_web_view(label)));
    } else if (op == "close_view") {
      answer(id, done(shell.close_web_view(label)));
    } else if (op == "navigate") {
      answer(id, done(shell.navigate(label, request.at("url").get<std::string>())));
    } else if (op == "url") {
      auto url = shell.current_url(label);
      answer(id, url ? tovel::Result<Json>(Json(*url)) : std::unexpected(url.error()));
    } else if (op == "emit") {
      shell.emit(label, request.at("event").get<std::string>(), request.value("payload", Json(nullptr)));
      answer(id, Json(nullptr));
    } else if (op == "title") {
      answer(id, done(shell.set_window_title(label, request.at("title").get<std::string>())));
    } else if (op == "fullscreen") {
      answer(id, done(shell.set_fullscreen(label, request.at("on").get<bool>())));
    } else if (op == "fake_player") {
      // Stands in for an open player session, for the main-window events.
      auto guard = app.state<tovel::DesktopState>().player.lock();
      // The guard stays held to the end of this branch, so the session is replaced in one step. A
      // request without session_label clears the session instead.
      if (!guard) return answer(id, std::unexpected(std::string("player lock poisoned")));
      if (request.contains("session_label")) {
        tovel::player::PlayerSession session;
        session.label = request["session_label"].get<std::string>();
        session.saved_title = request.value("saved_title", "Tovel");
        session.options.session_id = request.value("session_id", "fake");
        session.last_status = {{"sessionId", session.options.session_id}, {"type", "progress"}, {"position", 0},
                               {"duration", 0}, {"playing", false}};
        **guard = std::move(session);
      } else
        **guard = std::nullopt;
      answer(id, Json(nullptr));
    } else if (op == "snapshot") {
      auto started = shell.snapshot(label, request.at("path").get<std::string>(),
                                    [id](tovel::Result<void> result) { answer(id, done(result)); });
      if (!started) answer(id, std::unexpected(started.error()));
    } else if (op == "close_window") {
      answer(id, done(shell.request_close(label)));
    } else if (op == "quit") {
      // The answer is written after the exit is requested, so this relies on exit() returning to
      // its caller.
      shell.exit(request.value("code", 0));
      answer(id, Json(nullptr));
    } else {
      answer(id, std::unexpected("unknown op " + op));
    }
  } catch (const std::exception& error) {
    // Catches missing or wrongly typed fields from any operation above, so a bad request costs one
    // error answer and not the process. Callbacks that run later are outside this block.
    answer(id, std::unexpected(std::string(error.what())));
  }
}

}  // namespace

int main() {
  tovel::DesktopExtras extras;
  extras.console_messages = true;
  // Fixture pages get host names: the engine's http(s) requests go through a
  // recording proxy on loopback.
  if (const char* proxy = std::getenv("TOVEL_FIXTURE_PROXY")) extras.proxy = proxy;
  // Hosts that skip that proxy, separated by commas (the fixture servers on loopback).
  if (const char* bypass = std::getenv("TOVEL_FIXTURE_PROXY_BYPASS")) {
    std::string_view rest = bypass;
    // Empty parts are skipped: "a,,b" gives a, then an empty host that is dropped, then b. Without
    // a further comma the rest becomes empty, which ends the loop.
    while (!rest.empty()) {
      auto comma = rest.find(',');
      auto host = rest.substr(0, comma);
      if (!host.empty()) extras.proxy_bypass.emplace_back(host);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
  }
  extras.after_setup = [](tovel::Application& app) {
    // getline blocks, so reading has a thread of its own, detached because it may still be waiting
    // for input when the application ends. Each line is copied into the posted task, since the
    // next read overwrites it. End of input stops the reading but does not quit the application.
    std::thread([&app] {
      std::string line;
      while (std::getline(std::cin, line))
        if (!line.empty()) app.shell().post_main([&app, line] { handle(app, line); });
    }).detach();
    // Tells the test that requests are being read. The id is a string, so it cannot be taken for
    // the answer to a numbered request.
    answer("ready", Json(nullptr));
  };
  return tovel::run_desktop(extras);
}
