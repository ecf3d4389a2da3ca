/*
 * Builds the application in order of dependence: HTTP client, states, generated context, runtime,
 * shell and last the Application that ties them together. The context is built on a thread of its
 * own with a chosen stack size. The shell's callbacks are made before the Application exists and
 * reach it through a pointer that is set before the shell runs. Reported failures and exceptions
 * on the main thread become a message and the stop code, while a finished run ends the process
 * without unwinding.
 */
#include "app/startup.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string_view>
#include <thread>

#include "app/allocator.hpp"
#include "app/application.hpp"
#include "app/dispatcher.hpp"
#include "app/large_stack.hpp"
#include "app/setup.hpp"
#include "app/window_events.hpp"
#include "app/states.hpp"
#include "context/context.hpp"
#include "shell/desktop_shell.hpp"

namespace tovel {
namespace {

constexpr int kStartupStop = 101;

int stop(const char* message, std::string_view cause) {
  // A string_view need not end in a null character, so its length is passed along.
  std::fprintf(stderr, "%s: %.*s\n", message, static_cast<int>(cause.size()), cause.data());
  return kStartupStop;
}

// The body of the context thread: builds the static context and hands it back.
// A failure there ends the process at once.
void run_context_thread(std::optional<context::GeneratedContext>& out) {
  // The handlers in run_desktop guard another thread and could not catch this; an exception
  // leaving the thread's entry would terminate the process without the message.
  try {
    out = context::build_generated_context();
  } catch (...) {
    std::fputs("Tovel: the generated application context failed during its creation.\n", stderr);
    std::_Exit(kStartupStop);
  }
}

int start_desktop(const DesktopExtras& extras);

}  // namespace

int run_application(int argc, char** argv) {
  if (argc == 2 && std::string_view(argv[1]) == "--version") {
    std::fputs(context::kVersion, stdout);
    std::fputs("\n", stdout);
    return 0;
  }
  return run_desktop({});
}

int run_desktop(const DesktopExtras& extras) {
  configure_allocator();
  // Whatever throws while the application is being built (threads, states, the
  // toolkit) is the application failing to build, not a crash.
  try {
    return start_desktop(extras);
  } catch (const std::exception& error) {
    return stop("Tovel native application", error.what());
  } catch (...) {
    return stop("Tovel native application", "unbekannter Fehler");
  }
}

namespace {

int start_desktop(const DesktopExtras& extras) {
  auto client = net::make_shared_client();
  if (!client) return stop("HTTP client", client.error());

  StateRegistry states;
  register_states(states, std::move(*client));

  std::optional<context::GeneratedContext> context;
  if (auto ran = run_with_stack(kContextStackBytes, [&context] { run_context_thread(context); }); !ran)
    return stop("unable to create thread with 8MiB stack", ran.error());

  // hardware_concurrency may answer 0 when the number is unknown; 0 and 2 both give 4 task
  // threads, 16 gives 16.
  const unsigned cores = std::max(4u, std::thread::hardware_concurrency());
  Runtime runtime(cores, 32);

  // The callbacks below capture this variable by reference, not its present null value, so the
  // later assignment reaches them. None of them may run before it.
  Application* app = nullptr;
  shell::DesktopShellConfig config;
  // The optional is filled here, since the context thread either stores a value or ends the
  // process.
  config.context = &*context;
  config.command_handler = [&app](shell::CommandCall call) { return dispatch_command(*app, std::move(call)); };
  config.setup = [&app, &extras](shell::Shell&) -> Result<void> {
    auto ready = setup_app(*app);
    // An empty std::function throws when called, so the hook is tested first; it is skipped when
    // the set-up failed.
    if (ready && extras.after_setup) extras.after_setup(*app);
    return ready;
  };
  config.on_second_instance = [&app](shell::Shell&) { focus_main_window(*app); };
  config.console_messages = extras.console_messages;
  config.proxy = extras.proxy;
  config.proxy_bypass = extras.proxy_bypass;
  auto shell = shell::create_desktop_shell(std::move(config));
  if (!shell) return stop("Tovel native application", shell.error());

  Application application(*context, **shell, runtime, states);
  // From here on the callbacks have a valid target; this must stay ahead of run().
  app = &application;
  (*shell)->set_window_event_handler([&application](std::string_view label, const shell::WindowEvent& event) {
    return on_main_window_event(application, label, event);
  });
  const int code = (*shell)->run();
  // Nothing is flushed or joined at exit: running downloads are reported as
  // interrupted by the next listing.
  std::fflush(stdout);
  std::fflush(stderr);
  // Skips the destructors of the locals, among them Runtime's, which would join both pools.
  // Buffered output could be lost here too, hence the flushes before it.
  std::_Exit(code);
}

}  // namespace
}  // namespace tovel
