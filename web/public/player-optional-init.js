// @ts-check
// Optional runner of the player page: starts the ad mask ("cosmetic") and the
// overlay ("overlay") so that neither can stop the player bridge, rolls back a
// failed ad mask, records which piece failed and keeps telemetry flowing to
// the native side when the overlay is missing. Runs in every frame, before the
// page's own scripts; everything it needs of the page is taken at start so a
// page that replaces globals later neither stops nor redirects it.
(() => {
  'use strict';
  const w = /** @type {any} */ (window);
  if (typeof w.__tovelRunOptional === 'function') return;

  const ObjectRef = Object;
  const getOwnDescriptor = ObjectRef.getOwnPropertyDescriptor;
  const defineProperty = ObjectRef.defineProperty;
  const getPrototypeOf = ObjectRef.getPrototypeOf;
  const objectProto = ObjectRef.prototype;
  const hasOwn = ObjectRef.hasOwn;
  const freeze = ObjectRef.freeze;
  const parseJson = JSON.parse;
  const applyFn = Reflect.apply;
  const construct = Reflect.construct;
  const SetRef = Set;
  const ArrayFrom = Array.from;
  const setTimer = w.setTimeout;
  const setRepeating = w.setInterval;
  const clearTimer = w.clearTimeout;
  const clearRepeating = w.clearInterval;
  const eventTargetProto = w.EventTarget && w.EventTarget.prototype;
  const addListener = eventTargetProto && eventTargetProto.addEventListener;
  const removeListener = eventTargetProto && eventTargetProto.removeEventListener;
  const stopImmediate = w.Event && w.Event.prototype.stopImmediatePropagation;
  const ObserverRef = w.MutationObserver;
  const disconnectObserver = ObserverRef && ObserverRef.prototype.disconnect;
  const nodeRemove = w.Element && w.Element.prototype.remove;
  const doc = document;

  /** @param {unknown} value */
  const isPlainObject = (value) => {
    if (value === null || typeof value !== 'object') return false;
    try {
      return getPrototypeOf(value) === objectProto;
    } catch {
      return false;
    }
  };

  // The configuration is read once and copied.
  let sessionId = '';
  try {
    const config = w.__TOVEL_CONFIG__;
    if (isPlainObject(config) && typeof config.sessionId === 'string') sessionId = config.sessionId;
  } catch {}

  let topWindow = w;
  try {
    topWindow = w.top;
  } catch {}
  const isTop = topWindow === w;

  /** @type {string[]} */
  const failures = [];
  let overlayReady = false;
  /** @type {{ postMessage(text: unknown): void } | null} */
  let fallbackSink = null;
  /** @type {null | { nodes: Set<Element>, observers: MutationObserver[], timeouts: unknown[], intervals: unknown[], listeners: { target: unknown, type: unknown, listener: unknown, options: unknown }[] }} */
  let activeScope = null;

  /** @param {string} name */
  const noteFailure = (name) => {
    if (failures.length >= 4 || failures.indexOf(name) !== -1) return;
    failures.push(name);
  };

  /** @param {unknown} event */
  const sendTelemetry = (event) => {
    const attempt = () => {
      let bridge;
      try {
        bridge = w.__tovelIpc;
      } catch {}
      if (!bridge || typeof bridge.invoke !== 'function') return false;
      try {
        const answer = bridge.invoke('player_telemetry', { event });
        if (answer && typeof answer.then === 'function') answer.then(undefined, () => {});
      } catch {}
      return true;
    };
    if (!attempt()) {
      try {
        applyFn(setTimer, w, [attempt, 200]);
      } catch {}
    }
  };

  /** @param {unknown} event */
  const forwardTelemetry = (event) => {
    if (!isPlainObject(event)) return;
    const record = /** @type {Record<string, unknown>} */ (event);
    if (!hasOwn(record, 'sessionId') || record.sessionId !== sessionId || sessionId === '') return;
    if (isTop) {
      sendTelemetry(record);
      return;
    }
    try {
      topWindow.postMessage({ tovelTelemetry: record }, '*');
    } catch {}
  };

  /** @param {string} name @param {unknown} value */
  const defineGlobal = (name, value) => {
    try {
      defineProperty(w, name, { value, writable: true, configurable: true, enumerable: false });
    } catch {
      try {
        w[name] = value;
      } catch {}
    }
  };

  const prepareFallbackTelemetry = () => {
    if (fallbackSink) return;
    fallbackSink = freeze({
      /** @param {unknown} text */
      postMessage(text) {
        if (typeof text !== 'string') return;
        let event;
        try {
          event = parseJson(text);
        } catch {
          return;
        }
        forwardTelemetry(event);
      },
    });
    let existing;
    try {
      existing = w.TovelTelemetry;
    } catch {}
    if (existing === undefined) defineGlobal('TovelTelemetry', fallbackSink);
    if (!isTop || !addListener) return;
    // Sub-frame telemetry while the overlay is not there. The relay shares the
    // window as target with the page's own listeners, so only
    // stopImmediatePropagation keeps the message from them.
    /** @param {MessageEvent} message */
    const relay = (message) => {
      if (overlayReady) return;
      let data;
      try {
        data = message.data;
      } catch {
        return;
      }
      if (!isPlainObject(data) || !hasOwn(data, 'tovelTelemetry')) return;
      const event = data.tovelTelemetry;
      if (!isPlainObject(event) || !hasOwn(event, 'sessionId') || event.sessionId !== sessionId) return;
      try {
        applyFn(stopImmediate, message, []);
      } catch {}
      forwardTelemetry(event);
    };
    try {
      applyFn(addListener, w, ['message', relay, true]);
    } catch {}
  };

  // Own descriptors recorded for the cosmetic piece: [owner, property name].
  const snapshotTargets = () => {
    /** @type {[any, string][]} */
    const targets = [];
    /** @param {any} owner @param {string[]} names */
    const add = (owner, names) => {
      if (!owner) return;
      for (const name of names) targets.push([owner, name]);
    };
    /** @param {string} name */
    const proto = (name) => {
      try {
        const ctor = w[name];
        return ctor && ctor.prototype;
      } catch {
        return null;
      }
    };
    add(w, ['fetch']);
    add(w.navigator, ['sendBeacon']);
    add(w.Notification, ['requestPermission']);
    add(proto('Element'), ['setAttribute', 'attachShadow', 'requestFullscreen', 'webkitRequestFullscreen', 'webkitRequestFullScreen']);
    add(proto('HTMLScriptElement'), ['src']);
    add(proto('HTMLIFrameElement'), ['src']);
    add(proto('HTMLFrameElement'), ['src']);
    add(proto('XMLHttpRequest'), ['open', 'send']);
    add(proto('HTMLDialogElement'), ['showModal']);
    add(proto('Document'), ['adoptedStyleSheets']);
    add(proto('ShadowRoot'), ['adoptedStyleSheets']);
    return targets;
  };

  const takeSnapshot = () => {
    const descriptors = snapshotTargets().map(([owner, name]) => {
      let descriptor;
      try {
        descriptor = getOwnDescriptor(owner, name);
      } catch {}
      return { owner, name, descriptor };
    });
    /** @type {Set<unknown>} */
    const styles = new SetRef();
    try {
      for (const style of ArrayFrom(doc.querySelectorAll('style'))) styles.add(style);
    } catch {}
    let adopted = null;
    try {
      adopted = ArrayFrom(doc.adoptedStyleSheets || []);
    } catch {}
    return { descriptors, styles, adopted };
  };

  /** @param {ReturnType<typeof takeSnapshot>} snapshot */
  const rollBack = (snapshot) => {
    const scope = activeScope;
    if (!scope) return;
    /** @param {() => void} step */
    const guarded = (step) => {
      try {
        step();
      } catch {}
    };
    for (const observer of scope.observers) guarded(() => applyFn(disconnectObserver, observer, []));
    for (const id of scope.intervals) guarded(() => applyFn(clearRepeating, w, [id]));
    for (const id of scope.timeouts) guarded(() => applyFn(clearTimer, w, [id]));
    for (const entry of scope.listeners)
      guarded(() => applyFn(removeListener, entry.target, [entry.type, entry.listener, entry.options]));
    for (const { owner, name, descriptor } of snapshot.descriptors) {
      guarded(() => {
        if (descriptor) defineProperty(owner, name, descriptor);
        else if (hasOwn(owner, name)) delete owner[name];
      });
    }
    const adopted = snapshot.adopted;
    if (adopted) guarded(() => { doc.adoptedStyleSheets = adopted; });
    guarded(() => {
      for (const style of ArrayFrom(doc.querySelectorAll('style')))
        if (!snapshot.styles.has(style)) guarded(() => applyFn(nodeRemove, style, []));
    });
    for (const node of scope.nodes) guarded(() => applyFn(nodeRemove, node, []));
  };

  // The four recording wrappers of a cosmetic installation. They record only
  // while the installation's scope is open and otherwise call straight
  // through, so what the piece captured during its run keeps working.
  const installRecorders = () => {
    /** @type {{ owner: any, name: string, descriptor: PropertyDescriptor | undefined }[]} */
    const replaced = [];
    /** @param {any} owner @param {string} name @param {unknown} value */
    const replace = (owner, name, value) => {
      if (!owner) return;
      try {
        const descriptor = getOwnDescriptor(owner, name);
        if (!descriptor || !descriptor.configurable) return;
        defineProperty(owner, name, { value, writable: true, configurable: true, enumerable: descriptor.enumerable });
        replaced.push({ owner, name, descriptor });
      } catch {}
    };
    if (ObserverRef) {
      /** @this {unknown} @param {MutationCallback} callback */
      const RecordingObserver = function (callback) {
        const observer = construct(ObserverRef, [callback], new.target || ObserverRef);
        if (activeScope) activeScope.observers.push(observer);
        return observer;
      };
      RecordingObserver.prototype = ObserverRef.prototype;
      replace(w, 'MutationObserver', RecordingObserver);
    }
    /** @param {unknown} original @param {'timeouts' | 'intervals'} kind */
    const timerRecorder = (original, kind) =>
      /** @this {unknown} */
      function () {
        const id = applyFn(/** @type {Function} */ (original), w, arguments);
        if (activeScope) activeScope[kind].push(id);
        return id;
      };
    replace(w, 'setTimeout', timerRecorder(setTimer, 'timeouts'));
    replace(w, 'setInterval', timerRecorder(setRepeating, 'intervals'));
    if (eventTargetProto && addListener) {
      replace(eventTargetProto, 'addEventListener',
        /** @this {unknown} @param {unknown} type @param {unknown} listener @param {unknown} options */
        function (type, listener, options) {
          if (activeScope) activeScope.listeners.push({ target: this, type, listener, options });
          return applyFn(addListener, this, arguments);
        });
    }
    return () => {
      for (const { owner, name, descriptor } of replaced) {
        try {
          if (descriptor) defineProperty(owner, name, descriptor);
        } catch {}
      }
    };
  };

  /** @param {unknown} name @param {unknown} initialize */
  const runOptional = (name, initialize) => {
    const isOverlay = name === 'overlay';
    const pieceName = isOverlay ? 'overlay' : 'cosmetic';
    let snapshot = null;
    let removeRecorders = null;
    if (isOverlay) {
      prepareFallbackTelemetry();
    } else {
      activeScope = { nodes: new SetRef(), observers: [], timeouts: [], intervals: [], listeners: [] };
      snapshot = takeSnapshot();
      removeRecorders = installRecorders();
    }
    let succeeded = false;
    try {
      if (typeof initialize !== 'function') throw new TypeError('not a function');
      initialize();
      succeeded = true;
    } catch {
      succeeded = false;
    }
    if (removeRecorders) removeRecorders();
    if (succeeded) {
      if (isOverlay) overlayReady = true;
    } else {
      if (snapshot) rollBack(snapshot);
      if (isOverlay && fallbackSink) defineGlobal('TovelTelemetry', fallbackSink);
      noteFailure(pieceName);
    }
    activeScope = null;
    return succeeded;
  };

  /** @param {unknown} node */
  const trackOptionalNode = (node) => {
    try {
      if (activeScope && node && typeof node === 'object' && /** @type {any} */ (node).nodeType === 1)
        activeScope.nodes.add(/** @type {Element} */ (node));
    } catch {}
    return node;
  };

  defineGlobal('__tovelRunOptional', runOptional);
  defineGlobal('__tovelTrackOptionalNode', trackOptionalNode);
  defineGlobal('__tovelOptionalInitFailures', () => failures.slice());
})();
