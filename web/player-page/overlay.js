// @ts-check
// The application's own controls over the hoster's page (optional piece
// "overlay"), drawn in a closed shadow tree in the top document only. It
// renders what it is told (the page's telemetry, the sleep-timer state, the
// next-episode preview) and turns the user's actions into control events or
// seek commands. In every frame it provides the telemetry sink; sub-frames
// only relay telemetry and the F11 key.
(() => {
  'use strict';
  const w = /** @type {any} */ (window);
  const d = document;

  const getPrototypeOf = Object.getPrototypeOf;
  const objectProto = Object.prototype;
  const defineProperty = Object.defineProperty;
  const hasOwn = Object.hasOwn;
  const freeze = Object.freeze;
  const applyFn = Reflect.apply;
  const parseJson = JSON.parse;
  const isFiniteNumber = Number.isFinite;
  const setTimer = w.setTimeout;
  const clearTimer = w.clearTimeout;
  const setRepeating = w.setInterval;
  const clearRepeating = w.clearInterval;
  const addListener = w.EventTarget.prototype.addEventListener;
  const ownPost = w.postMessage;
  const preventDefault = w.Event.prototype.preventDefault;
  const stopImmediate = w.Event.prototype.stopImmediatePropagation;
  const stopPropagation = w.Event.prototype.stopPropagation;
  const createElement = w.Document.prototype.createElement;
  const createElementNS = w.Document.prototype.createElementNS;
  const appendChild = w.Node.prototype.appendChild;
  const setAttr = w.Element.prototype.setAttribute;
  const attachShadow = w.Element.prototype.attachShadow;

  /** @param {Function} fn @param {unknown} self @param {unknown[]} args */
  const call = (fn, self, args) => applyFn(fn, self, args);
  /** @param {unknown} value @returns {value is Record<string, any>} */
  const isPlainObject = (value) => {
    if (value === null || typeof value !== 'object') return false;
    try {
      return getPrototypeOf(value) === objectProto;
    } catch {
      return false;
    }
  };

  // Configuration, read once and copied.
  let session = '';
  let resumeAt = 0;
  let title = '';
  let accentName = 'mono';
  let isTV = false;
  try {
    const config = w.__TOVEL_CONFIG__;
    if (!isPlainObject(config) || typeof config.sessionId !== 'string') return;
    session = config.sessionId;
    resumeAt = isFiniteNumber(config.resumeAt) && config.resumeAt > 0 ? config.resumeAt : 0;
    title = typeof config.title === 'string' ? config.title : '';
    accentName = typeof config.accent === 'string' ? config.accent : 'mono';
    isTV = config.isTV === true;
  } catch {
    return;
  }
  try {
    if (w.__tovelOverlaySession === session) return;
    defineProperty(w, '__tovelOverlaySession', { value: session, writable: true, configurable: true, enumerable: false });
  } catch {
    return;
  }

  /** @type {Window} */
  let topWindow = w;
  try {
    topWindow = w.top;
  } catch {}
  const isTop = topWindow === w;

  // Sending an event to the native side.
  /** @param {Record<string, unknown>} event */
  const sendEvent = (event) => {
    if (!isTop) {
      try {
        topWindow.postMessage({ tovelTelemetry: event }, '*');
      } catch {}
      return;
    }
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
        call(setTimer, w, [attempt, 200]);
      } catch {}
    }
  };
  /** @param {string} action @param {Record<string, unknown>} [extra] */
  const sendControl = (action, extra) => sendEvent({ sessionId: session, type: 'control', action, ...extra });

  /** @type {(event: Record<string, unknown>) => void} */
  let render = () => {};

  // The telemetry sink, in every frame.
  const sink = freeze({
    /** @param {unknown} text */
    postMessage(text) {
      if (typeof text !== 'string') return;
      let event;
      try {
        event = parseJson(text);
      } catch {
        return;
      }
      if (!isPlainObject(event) || event.sessionId !== session) return;
      sendEvent(event);
      if (isTop) render(event);
    },
  });
  try {
    defineProperty(w, 'TovelTelemetry', { value: sink, writable: true, configurable: true, enumerable: false });
  } catch {
    try {
      w.TovelTelemetry = sink;
    } catch {}
  }

  /** @param {KeyboardEvent} event */
  const takeF11 = (event) => {
    if (event.key !== 'F11') return false;
    try {
      call(preventDefault, event, []);
      call(stopImmediate, event, []);
    } catch {}
    if (!event.repeat) sendControl('fullscreen');
    return true;
  };

  if (!isTop) {
    try {
      call(addListener, w, ['keydown', takeF11, true]);
    } catch {}
    return;
  }

  // Top document.
  /** @type {Record<string, unknown> | null} */
  let cachedEvent = null;
  /** @type {Record<string, unknown> | null} */
  let cachedSleepTimer = null;
  /** @type {unknown} */
  let cachedPreview = null;
  let built = false;

  /** @param {unknown} event */
  const update = (event) => {
    if (!isPlainObject(event) || event.sessionId !== session || event.type === 'control') return;
    if (!built) {
      if (event.type === 'sleepTimer') cachedSleepTimer = event;
      else cachedEvent = event;
      return;
    }
    renderBuilt(event);
  };
  /** @type {(event: Record<string, unknown>) => void} */
  let renderBuilt = () => {};
  /** @type {(preview: unknown) => void} */
  let takePreview = () => {};
  /** @param {unknown} preview */
  const nextPreview = (preview) => {
    if (!built) {
      if (validPreview(preview)) cachedPreview = preview;
      return;
    }
    takePreview(preview);
  };
  /** @param {unknown} preview @returns {preview is Record<string, any>} */
  const validPreview = (preview) =>
    isPlainObject(preview) && typeof preview.title === 'string' && typeof preview.seconds === 'number' &&
    isFiniteNumber(preview.seconds);
  for (const [name, value] of /** @type {[string, Function][]} */ ([['__tovelOverlayUpdate', update], ['__tovelNextPreview', nextPreview]])) {
    try {
      defineProperty(w, name, { value, writable: true, configurable: true, enumerable: false });
    } catch {}
  }
  render = update;

  /** @type {{ start: number, end: number, autoSkip: boolean } | null} */
  let intro = null;
  /** @type {() => void} */
  let repaint = () => {};

  /** @param {MessageEvent} message */
  const onMessage = (message) => {
    let data;
    let source;
    try {
      data = message.data;
      source = message.source;
    } catch {
      return;
    }
    if (!isPlainObject(data)) return;
    if (hasOwn(data, 'tovelTelemetry')) {
      const event = data.tovelTelemetry;
      if (!isPlainObject(event) || event.sessionId !== session) return;
      sendEvent(event);
      update(event);
      return;
    }
    if (data.tovelSession !== session || !hasOwn(data, 'command') || source !== w) return;
    const command = data.command;
    if (!isPlainObject(command) || command.type !== 'intro') return;
    const start = command.start;
    const end = command.end;
    if (typeof start !== 'number' || typeof end !== 'number' || !isFiniteNumber(start) || !isFiniteNumber(end)) return;
    intro = { start, end, autoSkip: command.autoSkip === true };
    repaint();
  };
  try {
    call(addListener, w, ['message', onMessage]);
  } catch {}

  /** @param {number} seconds */
  const seekTo = (seconds) => {
    try {
      call(ownPost, w, [{ tovelSession: session, command: { type: 'seek', seconds } }, '*']);
    } catch {}
  };

  /** @param {unknown} value */
  const clock = (value) => {
    const total = typeof value === 'number' && isFiniteNumber(value) && value > 0 ? Math.floor(value) : 0;
    const hours = Math.floor(total / 3600);
    const minutes = Math.floor((total % 3600) / 60);
    const seconds = total % 60;
    const two = (/** @type {number} */ n) => (n < 10 ? '0' : '') + n;
    return hours > 0 ? `${hours}:${two(minutes)}:${two(seconds)}` : `${minutes}:${two(seconds)}`;
  };

  // Accent themes: the dark accent tokens of the stylesheet.
  /** @type {Record<string, [string, string, string, string, string]>} */
  const accents = {
    mono: ['#f2f2f3', '#ffffff', '#0e0f10', '#ffffff', '242,242,243'],
    mint: ['#63d2b5', '#7fe0c6', '#04221a', '#63d2b5', '99,210,181'],
    blue: ['#6aaefc', '#8cc2ff', '#03162c', '#6aaefc', '106,174,252'],
    violet: ['#b5a0fb', '#c8b8ff', '#190f35', '#b5a0fb', '181,160,251'],
    amber: ['#f0b44a', '#f6c76c', '#2a1a00', '#f0b44a', '240,180,74'],
  };
  const accentKey = hasOwn(accents, accentName) ? accentName : 'mono';
  const theme = accents[accentKey];

  const css = `
:host{all:initial}
.ov{position:absolute;inset:0;pointer-events:none;color:#eeeeef;font:14px/1.4 Inter,"Segoe UI Variable Text","Segoe UI",Roboto,system-ui,sans-serif;-webkit-font-smoothing:antialiased;--muted:#cfd0d3;--pill:rgba(18,18,20,.82)}
.ov *{box-sizing:border-box}
button,input{font:inherit;color:inherit;margin:0}
button{background:none;border:0;padding:0;cursor:pointer;-webkit-tap-highlight-color:transparent}
button:focus-visible,input:focus-visible{outline:2px solid var(--ring);outline-offset:2px;box-shadow:0 0 0 6px rgba(0,0,0,.72)}
svg{display:block;fill:none;stroke:currentColor;stroke-width:2;stroke-linecap:round;stroke-linejoin:round}
svg .solid{fill:currentColor;stroke:none}
svg text{fill:currentColor;stroke:none;font:700 7px/1 Inter,"Segoe UI",Roboto,system-ui,sans-serif}
.top{position:absolute;left:0;right:0;top:0;display:flex;align-items:center;gap:14px;padding:18px 24px 48px;background:linear-gradient(rgba(0,0,0,.82),rgba(0,0,0,.35) 60%,transparent);pointer-events:auto;transition:opacity .25s,transform .25s}
.bottom{position:absolute;left:0;right:0;bottom:0;padding:64px 24px 18px;background:linear-gradient(transparent,rgba(0,0,0,.55) 40%,rgba(0,0,0,.88));pointer-events:auto;transition:opacity .25s,transform .25s}
.ov.is-hidden .top{opacity:0;transform:translateY(-8px);pointer-events:none}
.ov.is-hidden .bottom{opacity:0;transform:translateY(8px);pointer-events:none}
.btn{flex:none;width:44px;height:44px;border-radius:50%;display:inline-grid;place-items:center;color:#fff}
.btn:hover{background:rgba(255,255,255,.14)}
.btn svg{width:24px;height:24px}
.btn.play{width:48px;height:48px;background:var(--accent);color:var(--on-accent)}
.btn.play:hover{background:var(--accent-hi)}
.btn.play svg{width:26px;height:26px}
.btn.ten svg{width:28px;height:28px}
.titles{flex:1;min-width:0}
.title{font-size:17px;font-weight:650;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.brand{font-size:12px;color:var(--muted)}
.status{flex:none;max-width:40%;font-size:13px;padding:6px 12px;border-radius:999px;background:var(--pill);color:var(--muted);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.track{display:flex;align-items:center;gap:12px}
.time{flex:none;min-width:44px;font-size:13px;font-variant-numeric:tabular-nums}
.time.total{text-align:right}
.timeline{flex:1;min-width:0;height:24px;background:transparent;cursor:pointer;-webkit-appearance:none;appearance:none}
.timeline::-webkit-slider-runnable-track{height:4px;border-radius:3px;background:linear-gradient(to right,var(--accent) var(--fill,0%),rgba(255,255,255,.26) var(--fill,0%))}
.timeline:hover::-webkit-slider-runnable-track{height:6px}
.timeline::-webkit-slider-thumb{-webkit-appearance:none;appearance:none;width:14px;height:14px;margin-top:-5px;border-radius:50%;background:var(--accent-hi);border:0}
.timeline:hover::-webkit-slider-thumb{margin-top:-4px}
.row{display:flex;align-items:center;gap:8px;margin-top:6px}
.spacer{flex:1}
.sleep-wrap{position:relative;flex:none}
.sleep{height:44px;min-width:44px;max-width:180px;padding:0 12px;border-radius:999px;display:inline-flex;align-items:center;gap:8px;color:#fff;white-space:nowrap}
.sleep:hover{background:rgba(255,255,255,.14)}
.sleep svg{flex:none;width:22px;height:22px}
.sleep span{overflow:hidden;text-overflow:ellipsis;font-variant-numeric:tabular-nums}
.sleep.is-active,.sleep.is-done{box-shadow:inset 0 0 0 2px var(--accent)}
.menu{position:absolute;right:0;bottom:52px;min-width:232px;padding:6px;border-radius:16px;background:rgba(22,22,25,.97);border:1px solid rgba(255,255,255,.1);box-shadow:0 18px 48px rgba(0,0,0,.5)}
.menu[hidden],.intro[hidden],.card[hidden],.notice[hidden],.bar[hidden]{display:none}
.menu-title{padding:8px 12px 6px;font-size:12px;color:var(--muted)}
.item{width:100%;height:44px;padding:0 12px;border-radius:10px;display:flex;align-items:center;justify-content:space-between;text-align:left}
.item:hover,.item:focus-visible{background:rgba(255,255,255,.1)}
.item svg{width:18px;height:18px;visibility:hidden}
.item[aria-checked="true"]{color:var(--accent)}
.item[aria-checked="true"] svg{visibility:visible}
.intro{position:absolute;right:24px;bottom:132px;height:46px;padding:0 18px;border-radius:999px;display:inline-flex;align-items:center;gap:8px;background:var(--pill);border:1px solid rgba(255,255,255,.3);font-weight:600;pointer-events:auto;transition:bottom .25s}
.intro svg{width:20px;height:20px}
.ov.is-hidden .intro{bottom:28px}
.card{position:absolute;right:24px;bottom:132px;width:320px;max-width:calc(100% - 48px);padding:14px 16px 16px;border-radius:16px;text-align:left;background:rgba(18,18,20,.92);border:1px solid rgba(255,255,255,.12);pointer-events:auto;transition:bottom .25s}
.card.ready{border-color:rgba(var(--accent-line),.6)}
.card.is-stacked{bottom:190px}
.ov.is-hidden .card{bottom:28px}
.ov.is-hidden .card.is-stacked{bottom:86px}
.card-head{display:flex;justify-content:space-between;gap:12px;font-size:12px;color:var(--muted)}
.card-state{font-variant-numeric:tabular-nums}
.card.ready .card-state{color:var(--accent)}
.card-title{margin-top:4px;font-size:15px;font-weight:650;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.bar{height:4px;margin-top:12px;border-radius:2px;background:rgba(255,255,255,.2);overflow:hidden}
.bar i{display:block;height:100%;width:calc(var(--done,0) * 100%);background:var(--accent)}
.notice{position:absolute;left:50%;top:50%;transform:translate(-50%,-50%);display:flex;align-items:center;gap:10px;padding:12px 20px;border-radius:999px;background:rgba(18,18,20,.92);border:1px solid var(--accent);font-size:15px;font-weight:650;white-space:nowrap}
.notice svg{width:20px;height:20px}
@media (max-width:699px){
.status{display:none}
.top{padding:12px 12px 48px}
.bottom{padding:64px 12px 12px}
.intro,.card{right:12px;bottom:120px}
.card{max-width:min(300px,calc(100% - 24px))}
.card.is-stacked{bottom:178px}
}
@media (max-width:419px){
.row{gap:0}
.btn.play{width:44px;height:44px}
}
.ov.tv{--u:min(calc(100vw / 1280),calc(100vh / 720));font-size:calc(20 * var(--u))}
.ov.tv .top{padding:5vh 5vw calc(48 * var(--u))}
.ov.tv .bottom{padding:calc(64 * var(--u)) 5vw 5vh}
.ov.tv .btn{width:calc(64 * var(--u));height:calc(64 * var(--u))}
.ov.tv .btn svg{width:calc(30 * var(--u));height:calc(30 * var(--u))}
.ov.tv .btn.play{width:calc(84 * var(--u));height:calc(84 * var(--u));order:-1}
.ov.tv .btn.play svg{width:calc(42 * var(--u));height:calc(42 * var(--u))}
.ov.tv .btn.ten svg{width:calc(36 * var(--u));height:calc(36 * var(--u))}
.ov.tv .btn.back10{order:-2}
.ov.tv .title{font-size:calc(26 * var(--u))}
.ov.tv .brand,.ov.tv .status{font-size:calc(20 * var(--u))}
.ov.tv .timeline{height:calc(64 * var(--u))}
.ov.tv .timeline::-webkit-slider-runnable-track{height:calc(6 * var(--u))}
.ov.tv .timeline::-webkit-slider-thumb{width:calc(22 * var(--u));height:calc(22 * var(--u));margin-top:calc(-8 * var(--u))}
.ov.tv .time{font-size:calc(20 * var(--u));min-width:calc(92 * var(--u))}
.ov.tv .intro{right:5vw;bottom:calc(5vh + 178 * var(--u));height:calc(64 * var(--u));font-size:calc(20 * var(--u))}
.ov.tv.is-hidden .intro{bottom:5vh}
.ov.tv .card{right:5vw;bottom:calc(5vh + 178 * var(--u));width:calc(440 * var(--u));max-width:none}
.ov.tv .card.is-stacked{bottom:calc(5vh + 254 * var(--u))}
.ov.tv.is-hidden .card{bottom:5vh}
.ov.tv.is-hidden .card.is-stacked{bottom:calc(5vh + 76 * var(--u))}
.ov.tv .sleep{min-width:calc(64 * var(--u));height:calc(64 * var(--u));max-width:none}
.ov.tv .menu{bottom:calc(76 * var(--u));width:calc(360 * var(--u))}
.ov.tv .item{height:calc(64 * var(--u))}
.ov.tv .fullscreen,.ov.tv .spacer{display:none}
.ov.tv .notice{font-size:calc(22 * var(--u))}
.ov.tv .card-head{font-size:calc(18 * var(--u))}
.ov.tv .card-title{font-size:calc(24 * var(--u))}
.ov.tv .bar{height:calc(6 * var(--u))}
.ov.tv .sleep svg,.ov.tv .intro svg{width:calc(30 * var(--u));height:calc(30 * var(--u))}
.ov.tv :focus-visible{outline-width:calc(4 * var(--u))}
`;

  // Icons.
  const SVG = 'http://www.w3.org/2000/svg';
  /** @param {string} tag @param {Record<string, string>} attributes */
  const svgNode = (tag, attributes) => {
    const node = call(createElementNS, d, [SVG, tag]);
    for (const name in attributes) call(setAttr, node, [name, attributes[name]]);
    return node;
  };
  /** @param {(string | [string, Record<string, string>])[]} parts */
  const icon = (parts) => {
    const svg = svgNode('svg', { viewBox: '0 0 24 24', 'aria-hidden': 'true', focusable: 'false' });
    for (const part of parts) {
      if (typeof part === 'string') call(appendChild, svg, [svgNode('path', { d: part })]);
      else call(appendChild, svg, [svgNode(part[0], part[1])]);
    }
    return svg;
  };
  const icons = {
    back: () => icon(['M15 18l-6-6 6-6']),
    download: () => icon(['M12 4v11', 'M7 10l5 5 5-5', 'M5 20h14']),
    play: () => icon([['path', { d: 'M8 5.5v13a.6.6 0 0 0 .9.5l10.2-6.5a.6.6 0 0 0 0-1L8.9 5a.6.6 0 0 0-.9.5z', class: 'solid' }]]),
    pause: () => icon([['path', { d: 'M7 5h3.5v14H7zM13.5 5H17v14h-3.5z', class: 'solid' }]]),
    /** @param {boolean} forward */
    ten: (forward) => {
      const svg = icon([]);
      const arrows = svgNode('g', forward ? { transform: 'translate(24 0) scale(-1 1)' } : {});
      call(appendChild, arrows, [svgNode('path', { d: 'M4.5 12a7.5 7.5 0 1 0 2.2-5.3' })]);
      call(appendChild, arrows, [svgNode('path', { d: 'M4.5 3.8v3.4h3.4' })]);
      call(appendChild, svg, [arrows]);
      const label = svgNode('text', { x: '12', y: '14.6', 'text-anchor': 'middle' });
      label.textContent = '10';
      call(appendChild, svg, [label]);
      return svg;
    },
    next: () => icon([['path', { d: 'M6 5.6v12.8a.6.6 0 0 0 .9.5l9-6.4a.6.6 0 0 0 0-1l-9-6.4a.6.6 0 0 0-.9.5z', class: 'solid' }], 'M18.5 5v14']),
    skip: () => icon(['M5 6l6 6-6 6', 'M12 6l6 6-6 6']),
    moon: () => icon(['M20 14.5A8 8 0 0 1 9.5 4a8 8 0 1 0 10.5 10.5z']),
    check: () => icon(['M5 12.5l4.5 4.5L19 7']),
    enterFullscreen: () => icon(['M4 9V4h5', 'M15 4h5v5', 'M20 15v5h-5', 'M9 20H4v-5']),
    leaveFullscreen: () => icon(['M9 4v5H4', 'M20 9h-5V4', 'M15 20v-5h5', 'M4 15h5v5']),
  };

  // Building the controls.
  /** @param {string} tag @param {string} [className] @param {Record<string, string>} [attributes] */
  const el = (tag, className, attributes) => {
    const node = /** @type {HTMLElement} */ (call(createElement, d, [tag]));
    if (className) node.className = className;
    if (attributes) for (const name in attributes) call(setAttr, node, [name, attributes[name]]);
    return node;
  };
  /** @param {Node} parent @param {...Node} children */
  const add = (parent, ...children) => {
    for (const child of children) call(appendChild, parent, [child]);
    return parent;
  };
  /** @param {Element} node @param {Element} next */
  const swapIcon = (node, next) => {
    const old = node.querySelector('svg');
    if (old) old.replaceWith(next);
    else add(node, next);
  };
  /** @param {EventTarget} target @param {string} type @param {(event: any) => void} handler @param {boolean} [capture] */
  const on = (target, type, handler, capture) => {
    try {
      call(addListener, target, [type, handler, !!capture]);
    } catch {}
  };

  const build = () => {
    const root = d.documentElement;
    if (!root) return false;
    const host = el('div');
    host.id = 'tovel-native-overlay';
    const shadow = /** @type {ShadowRoot} */ (call(attachShadow, host, [{ mode: 'closed' }]));
    host.style.cssText = 'position:fixed !important;inset:0 !important;z-index:2147483647 !important;pointer-events:none !important';
    try {
      const sheet = new w.CSSStyleSheet();
      sheet.replaceSync(css);
      shadow.adoptedStyleSheets = [sheet];
    } catch {
      const style = el('style');
      style.textContent = css;
      add(shadow, style);
    }

    const section = el('section', isTV ? 'ov tv' : 'ov', { 'data-accent': accentKey });
    section.style.setProperty('--accent', theme[0]);
    section.style.setProperty('--accent-hi', theme[1]);
    section.style.setProperty('--on-accent', theme[2]);
    section.style.setProperty('--ring', theme[3]);
    section.style.setProperty('--accent-line', theme[4]);

    /** @param {string} className @param {string} label @param {string | null} tip @param {Element} svg */
    const button = (className, label, tip, svg) => {
      const node = el('button', className, { type: 'button', 'aria-label': label });
      if (tip !== null) node.title = tip;
      add(node, svg);
      return node;
    };
    const back = button('btn back', 'Zurück', 'Zurück', icons.back());
    const titles = el('div', 'titles');
    const titleLine = el('div', 'title');
    titleLine.textContent = title;
    const brand = el('div', 'brand');
    brand.textContent = 'Tovel · Wiedergabe';
    add(titles, titleLine, brand);
    const status = el('div', 'status');
    status.textContent = 'Video wird geladen …';
    const download = button('btn download', 'Folge herunterladen', 'Folge für Offline-Wiedergabe herunterladen', icons.download());
    const top = add(el('header', 'top'), back, titles, status, download);

    const introPill = el('button', 'intro', { type: 'button', 'aria-label': 'Intro überspringen' });
    const introText = el('span');
    introText.textContent = 'Intro überspringen';
    add(introPill, icons.skip(), introText);
    introPill.hidden = true;

    const current = el('span', 'time current');
    current.textContent = '0:00';
    const timeline = /** @type {HTMLInputElement} */ (el('input', 'timeline', { type: 'range', min: '0', max: '10000', step: '1', 'aria-label': 'Wiedergabeposition' }));
    timeline.value = '0';
    const total = el('span', 'time total');
    total.textContent = '0:00';
    const track = add(el('div', 'track'), current, timeline, total);

    const play = button('btn play', 'Wiedergabe oder Pause', 'Wiedergabe/Pause (Leertaste)', icons.play());
    const back10 = button('btn ten back10', '10 Sekunden zurück', '10 Sekunden zurück (←)', icons.ten(false));
    const forward10 = button('btn ten forward10', '10 Sekunden vor', '10 Sekunden vor (→)', icons.ten(true));
    const spacer = el('div', 'spacer');
    const next = button('btn next', 'Nächste Folge', 'Nächste Folge', icons.next());
    const sleepWrap = el('div', 'sleep-wrap');
    const sleepButton = el('button', 'sleep', { type: 'button', 'aria-label': 'Sleep-Timer, aus', 'aria-haspopup': 'menu', 'aria-expanded': 'false' });
    sleepButton.title = 'Sleep-Timer';
    const sleepLabel = el('span');
    sleepLabel.textContent = 'Sleep-Timer';
    add(sleepButton, icons.moon(), sleepLabel);
    const menu = el('div', 'menu', { role: 'menu', 'aria-label': 'Sleep-Timer' });
    menu.hidden = true;
    const menuTitle = el('div', 'menu-title', { 'aria-hidden': 'true' });
    menuTitle.textContent = 'Sleep-Timer';
    add(menu, menuTitle);
    /** @type {[string, number][]} */
    const choices = [['Aus', 0], ['15 Minuten', 15], ['30 Minuten', 30], ['45 Minuten', 45], ['60 Minuten', 60], ['Ende der Folge', -1]];
    const items = choices.map(([label, minutes]) => {
      const item = el('button', 'item', { type: 'button', role: 'menuitemradio', 'aria-checked': 'false', tabindex: '-1' });
      const text = el('span');
      text.textContent = label;
      add(item, text, icons.check());
      add(menu, item);
      return { item, minutes };
    });
    add(sleepWrap, sleepButton, menu);
    const fullscreen = button('btn fullscreen', 'Vollbild', 'Vollbild (F)', icons.enterFullscreen());
    const row = add(el('div', 'row'), play, back10, forward10, spacer, next, sleepWrap, fullscreen);
    const bottom = add(el('footer', 'bottom'), track, row);

    const card = el('button', 'card', { type: 'button' });
    const cardHead = el('span', 'card-head');
    const cardHeading = el('span');
    cardHeading.textContent = 'Nächste Folge';
    const cardState = el('span', 'card-state');
    add(cardHead, cardHeading, cardState);
    const cardTitle = el('span', 'card-title');
    cardTitle.style.display = 'block';
    const bar = el('span', 'bar');
    bar.style.display = 'block';
    add(bar, el('i'));
    add(card, cardHead, cardTitle, bar);
    card.hidden = true;

    const notice = el('div', 'notice', { role: 'status', 'aria-live': 'polite' });
    const noticeText = el('span');
    add(notice, icons.moon(), noticeText);
    notice.hidden = true;

    add(section, top, introPill, bottom, card, notice);
    add(shadow, section);
    add(root, host);

    // State.
    /** @type {{ position: number, duration: number, playing: boolean }} */
    const state = { position: resumeAt, duration: 0, playing: false };
    let seeking = false;
    let sleep = { minutes: 0, remainingSeconds: 0 };
    let expired = false;
    /** @type {{ title: string, seconds: number, ready: boolean, automatic: boolean, visible: boolean } | null} */
    let preview = null;
    let span = 0;
    let requested = false;
    let hiddenControls = false;
    /** @type {unknown} */
    let hideTimer = null;
    let menuOpen = false;
    let lastType = '';

    const focused = () => /** @type {HTMLElement | null} */ (shadow.activeElement);
    const introShown = () => !!intro && intro.start <= state.position && state.position < intro.end;
    const cardShown = () => !!preview && preview.visible && !expired;

    const hide = () => {
      hiddenControls = true;
      section.classList.add('is-hidden');
    };
    const reveal = () => {
      hiddenControls = false;
      section.classList.remove('is-hidden');
      try {
        call(clearTimer, w, [hideTimer]);
      } catch {}
      hideTimer = null;
      if (state.playing && !menuOpen) {
        hideTimer = call(setTimer, w, [() => {
          hideTimer = null;
          if (!menuOpen) hide();
        }, 3000]);
      }
    };

    const renderSleep = () => {
      const { minutes, remainingSeconds } = sleep;
      let label = 'Sleep-Timer';
      let spoken = 'aus';
      if (minutes > 0) {
        label = clock(remainingSeconds);
        spoken = remainingSeconds < 60 ? 'noch weniger als eine Minute' : `noch ${Math.ceil(remainingSeconds / 60)} Minuten`;
      } else if (minutes < 0) {
        label = 'Folgenende';
        spoken = 'pausiert am Ende der Folge';
      } else if (expired) {
        label = 'Abgelaufen';
        spoken = 'abgelaufen';
      }
      sleepLabel.textContent = label;
      call(setAttr, sleepButton, ['aria-label', 'Sleep-Timer, ' + spoken]);
      sleepButton.title = 'Sleep-Timer: ' + spoken;
      sleepButton.classList.toggle('is-active', minutes !== 0);
      sleepButton.classList.toggle('is-done', minutes === 0 && expired);
      const checked = minutes < 0 ? -1 : minutes;
      for (const { item, minutes: value } of items) call(setAttr, item, ['aria-checked', value === checked ? 'true' : 'false']);
    };

    const renderCard = () => {
      const shown = cardShown();
      if (!shown) {
        if (focused() === card) card.blur();
        card.hidden = true;
        return;
      }
      const p = /** @type {NonNullable<typeof preview>} */ (preview);
      card.hidden = false;
      card.classList.toggle('ready', p.ready);
      card.classList.toggle('is-stacked', introShown());
      const countdown = p.ready && p.automatic;
      let stateText = 'Jetzt abspielen';
      let spoken = 'bereit';
      if (requested) {
        stateText = 'Wird geöffnet …';
        spoken = 'wird geöffnet';
      } else if (!p.ready) {
        stateText = 'Wird vorbereitet …';
        spoken = 'Quelle wird vorbereitet';
      } else if (countdown) {
        stateText = `in ${p.seconds} s`;
        spoken = `startet automatisch in ${p.seconds} Sekunden`;
      }
      cardState.textContent = stateText;
      cardTitle.textContent = p.title || 'Nächste Folge';
      const label = 'Nächste Folge: ' + (p.title ? p.title + ', ' : '') + spoken;
      call(setAttr, card, ['aria-label', label]);
      card.title = label;
      const showBar = countdown && !requested;
      bar.hidden = !showBar;
      const done = span > 0 ? (span - Math.min(span, p.seconds)) / span : 0;
      bar.style.setProperty('--done', String(done));
    };

    const paintTimeline = () => {
      const value = Number(timeline.value);
      timeline.style.setProperty('--fill', value / 100 + '%');
    };
    const paint = () => {
      const playing = state.playing;
      swapIcon(play, playing ? icons.pause() : icons.play());
      call(setAttr, play, ['aria-label', playing ? 'Pausieren' : 'Wiedergabe starten']);
      current.textContent = clock(state.position);
      total.textContent = clock(state.duration);
      if (!seeking) {
        timeline.value = String(state.duration > 0 ? (state.position / state.duration) * 10000 : 0);
        paintTimeline();
      }
      if (lastType === 'error') status.textContent = 'Nächste Quelle wird geprüft …';
      else if (expired) status.textContent = 'Sleep-Timer abgelaufen';
      else if (state.duration > 0) status.textContent = 'Fortschritt wird gespeichert';
      else status.textContent = 'Video wird geladen …';
      introPill.hidden = !introShown();
      renderCard();
    };
    repaint = paint;

    /** @param {string} text */
    const showNotice = (text) => {
      noticeText.textContent = text;
      notice.hidden = false;
    };
    const hideNotice = () => {
      notice.hidden = true;
    };

    /** @param {unknown} value @returns {value is number} */
    const seconds = (value) => typeof value === 'number' && isFiniteNumber(value) && value >= 0 && value <= 86400;
    /** @param {Record<string, unknown>} event */
    const renderEvent = (event) => {
      const type = event.type;
      if (type === 'sleepTimer') {
        const minutes = event.minutes;
        const remaining = event.remainingSeconds;
        sleep = {
          minutes: typeof minutes === 'number' && isFiniteNumber(minutes) ? minutes : 0,
          remainingSeconds: typeof remaining === 'number' && isFiniteNumber(remaining) ? remaining : 0,
        };
        if (sleep.minutes !== 0) expired = false;
        renderSleep();
        return;
      }
      // A status report the native side refuses for its times is not shown either.
      const status = type === 'ready' || type === 'progress' || type === 'ended';
      if (status && !(seconds(event.position) && seconds(event.duration))) return;
      const wasPlaying = state.playing;
      if (type === 'sleep') {
        sleep = { minutes: 0, remainingSeconds: 0 };
        expired = true;
        renderSleep();
        showNotice('Sleep-Timer abgelaufen · Pausiert');
        if (typeof event.playing !== 'boolean') event = { ...event, playing: false };
      } else if (event.playing === true && expired) {
        expired = false;
        hideNotice();
        renderSleep();
      }
      // Any frame can post telemetry to the top; times outside what the native
      // side accepts (0 to 86,400 s) are not shown.
      const position = event.position;
      const duration = event.duration;
      if (seconds(position)) state.position = position;
      if (seconds(duration)) state.duration = duration;
      if (typeof event.playing === 'boolean') state.playing = event.playing;
      lastType = typeof type === 'string' ? type : '';
      paint();
      if (!state.playing) reveal();
      else if (!wasPlaying && (isTV || !hiddenControls)) reveal();
    };

    /** @param {unknown} value */
    takePreview = (value) => {
      if (!validPreview(value)) return;
      const next = {
        title: value.title.trim(),
        seconds: Math.max(0, Math.floor(value.seconds)),
        ready: value.ready === true,
        automatic: value.automatic === true,
        visible: value.visible === true,
      };
      if (!next.visible || !preview || !preview.visible || preview.title !== next.title) {
        requested = false;
        span = 0;
      }
      if (next.ready && next.automatic) span = Math.max(span, next.seconds, 1);
      preview = next;
      renderCard();
    };

    // Actions.
    const togglePlay = () => sendControl(state.playing ? 'pause' : 'play');
    const stepBack = () => seekTo(Math.max(0, state.position - 10));
    const stepForward = () => seekTo(Math.min(state.duration > 0 ? state.duration : 86400, state.position + 10));
    const pressCard = () => {
      if (!cardShown() || requested) return;
      requested = true;
      renderCard();
      sendControl('next');
    };
    const checkedItem = () => items.find(({ item }) => item.getAttribute('aria-checked') === 'true');
    const openMenu = () => {
      menuOpen = true;
      menu.hidden = false;
      call(setAttr, sleepButton, ['aria-expanded', 'true']);
      reveal();
      (checkedItem() || items[0]).item.focus();
    };
    /** @param {boolean} focusButton */
    const closeMenu = (focusButton) => {
      if (!menuOpen) return;
      menuOpen = false;
      menu.hidden = true;
      call(setAttr, sleepButton, ['aria-expanded', 'false']);
      if (focusButton) sleepButton.focus();
      reveal();
    };
    /** @param {number} minutes */
    const chooseSleep = (minutes) => {
      if (minutes === 0) {
        expired = false;
        hideNotice();
        renderSleep();
        paint();
      }
      sendControl('sleepTimer', { minutes });
      closeMenu(true);
    };

    on(back, 'click', () => sendControl('close'));
    on(download, 'click', () => {
      sendControl('download');
      reveal();
    });
    on(introPill, 'click', () => {
      if (intro) seekTo(intro.end);
    });
    on(play, 'click', togglePlay);
    on(back10, 'click', stepBack);
    on(forward10, 'click', stepForward);
    on(next, 'click', () => sendControl('next'));
    on(fullscreen, 'click', () => sendControl('fullscreen'));
    on(card, 'click', pressCard);
    on(sleepButton, 'click', () => (menuOpen ? closeMenu(true) : openMenu()));
    for (const { item, minutes } of items) on(item, 'click', () => chooseSleep(minutes));
    on(timeline, 'input', () => {
      seeking = true;
      current.textContent = clock((state.duration * Number(timeline.value)) / 10000);
      paintTimeline();
      reveal();
    });
    on(timeline, 'change', () => {
      seeking = false;
      seekTo((state.duration * Number(timeline.value)) / 10000);
    });

    /** @param {Element} element @param {MouseEvent | Touch} point */
    const under = (element, point) => {
      if (/** @type {HTMLElement} */ (element).hidden) return false;
      const box = element.getBoundingClientRect();
      return point.clientX >= box.left && point.clientX <= box.right && point.clientY >= box.top && point.clientY <= box.bottom;
    };
    /** @param {MouseEvent | TouchEvent} event */
    const onPointerActivity = (event) => {
      const point = 'touches' in event ? event.touches[0] : event;
      if (hiddenControls && point && (under(introPill, point) || under(card, point))) return;
      reveal();
    };
    on(w, 'mousemove', onPointerActivity, true);
    on(w, 'touchstart', onPointerActivity, true);
    on(w, 'pointerdown', (/** @type {PointerEvent} */ event) => {
      if (menuOpen && !under(sleepButton, event) && !under(menu, event)) closeMenu(false);
    }, true);
    on(w, 'resize', () => {
      let fills = false;
      try {
        fills = Math.abs(w.innerWidth - w.screen.width) < 4 && Math.abs(w.innerHeight - w.screen.height) < 4;
      } catch {}
      swapIcon(fullscreen, fills ? icons.leaveFullscreen() : icons.enterFullscreen());
      call(setAttr, fullscreen, ['aria-label', fills ? 'Vollbild beenden' : 'Vollbild']);
    });

    // Keys.
    /** @param {KeyboardEvent} event */
    const stop = (event) => {
      call(preventDefault, event, []);
      call(stopPropagation, event, []);
    };
    /** @param {KeyboardEvent} event */
    const menuKeys = (event) => {
      const list = items.map(({ item }) => item);
      const index = list.indexOf(/** @type {HTMLElement} */ (focused()));
      switch (event.key) {
        case 'ArrowDown':
          stop(event);
          list[index < 0 ? 0 : (index + 1) % list.length].focus();
          return;
        case 'ArrowUp':
          stop(event);
          list[index < 0 ? list.length - 1 : (index - 1 + list.length) % list.length].focus();
          return;
        case 'Home':
          stop(event);
          list[0].focus();
          return;
        case 'End':
          stop(event);
          list[list.length - 1].focus();
          return;
        case 'Escape':
          stop(event);
          closeMenu(true);
          return;
        case 'Tab':
          call(stopPropagation, event, []);
          closeMenu(false);
          return;
        case 'Enter':
        case ' ':
          stop(event);
          if (index >= 0) list[index].click();
          return;
        default:
      }
    };
    /** @param {KeyboardEvent} event */
    const tvKeys = (event) => {
      const key = event.key;
      const arrow = key === 'ArrowLeft' || key === 'ArrowRight' || key === 'ArrowUp' || key === 'ArrowDown';
      if (!arrow && key !== 'Enter') return false;
      const active = focused();
      if (hiddenControls) {
        if (key === 'Enter' && (active === card || active === introPill)) return true;
        call(preventDefault, event, []);
        reveal();
        play.focus();
        return true;
      }
      reveal();
      if (key === 'Enter') return true;
      call(preventDefault, event, []);
      const rows = [
        [back, download],
        [card, introPill].filter((node) => !node.hidden),
        [timeline],
        [back10, play, forward10, next, sleepButton],
      ].filter((r) => r.length > 0);
      const rowIndex = rows.findIndex((r) => r.indexOf(/** @type {HTMLElement} */ (active)) !== -1);
      if (rowIndex < 0) {
        play.focus();
        return true;
      }
      const currentRow = rows[rowIndex];
      if (active === timeline && (key === 'ArrowLeft' || key === 'ArrowRight')) {
        const target = state.position + (key === 'ArrowLeft' ? -10 : 10);
        seekTo(Math.min(Math.max(target, 0), state.duration));
        return true;
      }
      if (key === 'ArrowLeft' || key === 'ArrowRight') {
        const at = currentRow.indexOf(/** @type {HTMLElement} */ (active)) + (key === 'ArrowLeft' ? -1 : 1);
        if (at >= 0 && at < currentRow.length) currentRow[at].focus();
        return true;
      }
      const target = rows[rowIndex + (key === 'ArrowUp' ? -1 : 1)];
      if (target) (target.indexOf(play) !== -1 ? play : target[0]).focus();
      return true;
    };
    on(d, 'keydown', (/** @type {KeyboardEvent} */ event) => {
      try {
        if (takeF11(event)) return;
        if (menuOpen) {
          menuKeys(event);
          return;
        }
        if (isTV && state.duration > 0 && tvKeys(event)) return;
        const target = /** @type {any} */ (event.target);
        const tag = target && typeof target.tagName === 'string' ? target.tagName.toUpperCase() : '';
        if (tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT') return;
        const key = event.key;
        const active = focused();
        if ((key === ' ' || key === 'Enter') && active && active !== play && active.tagName === 'BUTTON') return;
        if (event.ctrlKey || event.metaKey || event.altKey) return;
        if (key === ' ') {
          call(preventDefault, event, []);
          togglePlay();
          reveal();
        } else if (key === 'ArrowLeft') {
          call(preventDefault, event, []);
          stepBack();
          reveal();
        } else if (key === 'ArrowRight') {
          call(preventDefault, event, []);
          stepForward();
          reveal();
        } else if (key === 'f' || key === 'F') {
          call(preventDefault, event, []);
          sendControl('fullscreen');
        } else if (key === 'Escape') {
          sendControl('fullscreen');
        }
      } catch {}
    }, true);

    renderBuilt = (event) => {
      try {
        renderEvent(event);
      } catch {}
    };
    built = true;
    renderSleep();
    if (cachedPreview !== null) takePreview(cachedPreview);
    if (cachedEvent) renderBuilt(cachedEvent);
    if (cachedSleepTimer) renderBuilt(cachedSleepTimer);
    cachedPreview = cachedEvent = cachedSleepTimer = null;
    reveal();
    if (isTV) play.focus();
    return true;
  };

  const buildWhenPossible = () => {
    if (build()) return;
    const retry = call(setRepeating, w, [() => {
      try {
        if (build()) call(clearRepeating, w, [retry]);
      } catch {
        call(clearRepeating, w, [retry]);
      }
    }, 50]);
  };
  if (d.readyState === 'loading') {
    let done = false;
    on(d, 'DOMContentLoaded', () => {
      if (done) return;
      done = true;
      buildWhenPossible();
    });
  } else {
    buildWhenPossible();
  }
})();
