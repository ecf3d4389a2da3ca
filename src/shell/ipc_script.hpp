#pragma once
// The page-side command interface, injected at document start into every frame
// of every web view: window.__tovelIpc = { invoke, listen } (frozen).
//   invoke(command, args?) resolves with the command's JSON value and rejects
//   with the error text as a plain string;
//   listen(event, handler) resolves to the function that ends the subscription.
// Events arrive through window.__tovelIpcDeliver(event, payloadJsonText).

namespace tovel::shell {

inline constexpr const char* kIpcHandlerName = "tovelIpc";

inline constexpr const char* kIpcScript = R"JS((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  const port = handlers && handlers.tovelIpc;
  if (!port || Object.prototype.hasOwnProperty.call(window, '__tovelIpc')) return;
  const post = port.postMessage.bind(port);
  const text = (error) => (error && typeof error.message === 'string' ? error.message : String(error));
  const listeners = new Map();
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (error) {
      return Promise.reject(text(error));
    }
    return post(message).then((value) => value, (error) => { throw text(error); });
  };
  const listen = async (event, handler) => {
    if (typeof handler !== 'function') throw 'Kein Empfänger für das Ereignis.';
    const name = String(event);
    const id = await invoke('listen', { event: name });
    let byId = listeners.get(name);
    if (!byId) { byId = new Map(); listeners.set(name, byId); }
    byId.set(id, handler);
    let removed = false;
    return async () => {
      if (removed) return;
      removed = true;
      byId.delete(id);
      await invoke('unlisten', { event: name, id });
    };
  };
  const deliver = (event, payloadText) => {
    const byId = listeners.get(event);
    if (!byId) return;
    const payload = JSON.parse(payloadText);
    for (const handler of [...byId.values()]) {
      try { handler(payload); } catch (error) { setTimeout(() => { throw error; }); }
    }
  };
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__tovelIpc', { ...fixed, value: Object.freeze({ invoke, listen }) });
  Object.defineProperty(window, '__tovelIpcDeliver', { ...fixed, value: deliver });
})();
)JS";

// Body of the async function that hands one event to the page (arguments `event`, `payload`).
inline constexpr const char* kDeliverBody =
    "if (typeof window.__tovelIpcDeliver === 'function') window.__tovelIpcDeliver(event, payload);";

}  // namespace tovel::shell
