// Error reporting to the account server. The page is always in the undecided
// account mode here (there is no account store yet), which has no reporting
// connection: the listeners are installed and counted, and nothing is sent.
import { nativePlayer } from "../host/native";

type Component = "shell" | "player";
type Code = "js_error" | "unhandled_rejection" | "native_player_error";

let installs = 0;
let removeListeners: (() => void) | null = null;

/** Dropped: the undecided account mode has no reporting connection. */
function report(_component: Component, _code: Code): void {}

/** Counted, so nested installs are allowed; the answered function works once. */
export function installDiagnostics(win: Window = window): () => void {
  installs += 1;
  if (installs === 1) {
    const onError = () => report("shell", "js_error");
    const onRejection = () => report("shell", "unhandled_rejection");
    const onNativePlayerError = () => report("player", "native_player_error");
    win.addEventListener("error", onError);
    win.addEventListener("unhandledrejection", onRejection);
    win.addEventListener("nativeplayererror", onNativePlayerError);
    const stopPlayer = nativePlayer.subscribe((event) => {
      if (event?.type === "error") report("player", "native_player_error");
    });
    removeListeners = () => {
      win.removeEventListener("error", onError);
      win.removeEventListener("unhandledrejection", onRejection);
      win.removeEventListener("nativeplayererror", onNativePlayerError);
      stopPlayer();
    };
  }
  let done = false;
  return () => {
    if (done) return;
    done = true;
    installs -= 1;
    if (installs === 0) {
      removeListeners?.();
      removeListeners = null;
    }
  };
}
