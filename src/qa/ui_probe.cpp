/*
 * Probes the main web view repeatedly until an accepted answer is on disk. Each round pauses,
 * looks for the output file and, if it is absent, starts the script on the main thread. The
 * evaluation callback, not the loop, judges and writes the answer, so the file itself is the
 * signal that stops the loop.
 */
#include "qa/ui_probe.hpp"

#include <sys/stat.h>

#include <fstream>

#include <asio/co_spawn.hpp>

#include "net/outside_hosts.hpp"
#include "qa/harness.hpp"
#include "qa/rules.hpp"

namespace tovel::qa {
namespace {

constexpr const char* kMain = "main";

// The global is set to done:false before the native calls start, so later rounds in the same page
// do not start them again. The first round can therefore report done:false and a later one
// done:true. The catch branch sets done:true too: done means finished, not successful. Dumping
// `page` as JSON yields a quoted and escaped script literal.
std::string build_probe_script() {
  const Json page = "https://" + std::string(net::hosts::kAniwatchHost) + "/death-note-episode-1-english-subbed/";
  // The native calls run on after the expression has returned; later
  // evaluations see their outcome in the page global.
  return R"JS((()=>{
const ipc=window.__tovelIpc;
const native=!!ipc&&typeof ipc.invoke==='function';
const filled=(value)=>value!==undefined&&value!==null&&value!=='';
if(native&&window.__tovelNativeProbe===undefined){
window.__tovelNativeProbe={done:false};
Promise.resolve().then(()=>ipc.invoke('bootstrap')).then((boot)=>ipc.invoke('fetch_source',{url:)JS" +
         page.dump() + R"JS(,resolve:false}).then((answer)=>{
const html=answer&&typeof answer.html==='string'?answer.html:null;
window.__tovelNativeProbe={done:true,bootstrapEmpty:!(boot&&(filled(boot.serverUrl)||filled(boot.token))),sourceHtml:html!==null&&html.includes('Death Note'),htmlBytes:html===null?0:html.length};
})).catch((error)=>{window.__tovelNativeProbe={done:true,error:String(error)};});
}
const answer={framework:'tovel-gtk',native,title:document.title,scripts:Array.from(document.scripts,(script)=>script.src),cards:document.querySelectorAll('.anime-card').length};
if(window.__tovelNativeProbe!==undefined)answer.nativeProbe=window.__tovelNativeProbe;
return answer;
})())JS";
}

bool path_exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

// 90 rounds of 500 ms give about 45 s of pauses. A file that exists beforehand ends the loop after
// the first pause, without any evaluation.
asio::awaitable<void> probe_loop(Harness harness, std::string output_path) {
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    co_await harness.pause(kProbeInterval);
    if (path_exists(output_path)) co_return;
    // Waits for the main-thread turn that starts the evaluation, never for its answer.
    co_await on_main(harness.app, [&harness, &output_path] {
      auto& shell = harness.app.shell();
      // A main web view that does not exist yet just uses up this round; the next one looks again.
      if (!shell.has_web_view(kMain)) return false;
      (void)shell.evaluate(kMain, ui_probe_script(), [path = output_path](Result<std::string> answer) {
        if (answer) write_ui_probe_result(path, *answer);
      });
      return true;
    });
  }
}

}  // namespace

// Built on the first call and kept for the life of the program, so each round reuses the same
// text.
const std::string& ui_probe_script() {
  static const std::string script = build_probe_script();
  return script;
}

// Parsing with exceptions off turns malformed text into a discarded value. A refused answer leaves
// the path untouched, which keeps the loop going. The original text is written, not a new dump of
// it.
void write_ui_probe_result(const std::string& output_path, const std::string& answer) {
  const Json parsed = Json::parse(answer, nullptr, false);
  if (parsed.is_discarded() || !accepts_probe_answer(parsed)) return;
  std::ofstream file(output_path, std::ios::binary | std::ios::trunc);
  file.write(answer.data(), static_cast<std::streamsize>(answer.size()));
}

void start_ui_probe(Application& app, std::string output_path, Pause pause, std::function<void()> finished) {
  // The completion handler ignores the exception pointer, so `finished` also runs when the loop
  // ends by throwing.
  asio::co_spawn(app.runtime().task_executor(), probe_loop(Harness{app, std::move(pause)}, std::move(output_path)),
                 [finished = std::move(finished)](std::exception_ptr) {
                   if (finished) finished();
                 });
}

void run_ui_probe(Application& app, std::string output_path) { start_ui_probe(app, std::move(output_path), timer_pause); }

}  // namespace tovel::qa
