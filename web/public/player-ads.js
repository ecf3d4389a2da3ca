// @ts-check
// Ad mask and page guard of the player page (optional piece "cosmetic").
// Refuses requests to listed ad hosts inside the page, takes modal dialogs,
// page fullscreen and notification prompts away, and masks the frame: a black
// curtain while no video is chosen, then everything but the chosen element,
// its ancestors and the application's overlay invisible and deaf to the
// pointer. It never clicks and never removes media; the curtain is a separate
// surface, so the page's own layout and visibility measurements keep working.
(() => {
  'use strict';
  const w = /** @type {any} */ (window);
  const d = document;
  let configPresent = false;
  try {
    configPresent = !!w.__TOVEL_CONFIG__;
  } catch {}
  if (!configPresent) return;
  try {
    if (Object.prototype.hasOwnProperty.call(w, '__tovelAds')) return;
  } catch {
    return;
  }

  // Built-ins taken at start, so later replacements by the page cannot stop or
  // intercept the mask's own work.
  const defineProperty = Object.defineProperty;
  const getOwnDescriptor = Object.getOwnPropertyDescriptor;
  const hasOwn = Object.hasOwn;
  const freeze = Object.freeze;
  const applyFn = Reflect.apply;
  const ArrayFrom = Array.from;
  const SetRef = Set;
  const WeakSetRef = WeakSet;
  const URLRef = URL;
  const TypeErrorRef = TypeError;
  const PromiseRef = Promise;
  const now = performance.now.bind(performance);
  const setTimer = w.setTimeout;
  const setRepeating = w.setInterval;
  const Observer = w.MutationObserver;
  const observe = Observer && Observer.prototype.observe;
  const addListener = w.EventTarget.prototype.addEventListener;
  const dispatch = w.EventTarget.prototype.dispatchEvent;
  const elementProto = w.Element.prototype;
  const setAttr = elementProto.setAttribute;
  const removeAttr = elementProto.removeAttribute;
  const hasAttr = elementProto.hasAttribute;
  const getAttr = elementProto.getAttribute;
  const elementQueryAll = elementProto.querySelectorAll;
  const elementQuery = elementProto.querySelector;
  const elementRemove = elementProto.remove;
  const nodeProto = w.Node.prototype;
  const insertBefore = nodeProto.insertBefore;
  const appendChild = nodeProto.appendChild;
  const contains = nodeProto.contains;
  const createElement = w.Document.prototype.createElement;
  const documentQueryAll = w.Document.prototype.querySelectorAll;
  const styleProto = w.CSSStyleDeclaration.prototype;
  const styleSet = styleProto.setProperty;
  const styleRemove = styleProto.removeProperty;
  const styleValue = styleProto.getPropertyValue;
  const stylePriority = styleProto.getPropertyPriority;
  const styleItem = styleProto.item;
  const ProgressEventRef = w.ProgressEvent || w.Event;
  const isTop = (() => {
    try {
      return w.top === w;
    } catch {
      return false;
    }
  })();
  const tracker = typeof w.__tovelTrackOptionalNode === 'function' ? w.__tovelTrackOptionalNode : null;

  /** @param {Function} fn @param {unknown} self @param {unknown[]} args */
  const call = (fn, self, args) => applyFn(fn, self, args);
  /** @param {Element} el @param {string} name */
  const has = (el, name) => call(hasAttr, el, [name]);
  /** @param {Element} el @param {string} name @param {string} value */
  const set = (el, name, value) => call(setAttr, el, [name, value]);
  /** @param {Element} el @param {string} name */
  const unset = (el, name) => call(removeAttr, el, [name]);
  /** @param {Element} el */
  const tagOf = (el) => {
    try {
      return String(el.tagName).toUpperCase();
    } catch {
      return '';
    }
  };
  const rootElement = () => d.documentElement;

  // Token and names.
  const makeToken = () => {
    try {
      const bytes = new Uint8Array(6);
      w.crypto.getRandomValues(bytes);
      let token = '';
      for (const byte of bytes) token += byte.toString(36);
      return token;
    } catch {
      return Math.random().toString(36).slice(2, 10).replace(/[^0-9a-z]/g, '0') || 'x0';
    }
  };
  const token = makeToken();
  const A = {
    tk: 'data-tk' + token,
    ta: 'data-ta' + token,
    tt: 'data-tt' + token,
    tp: 'data-tp' + token,
    tf: 'data-tf' + token,
    tc: 'data-tc' + token,
  };
  const layer = 'tovel' + token;
  const OVERLAY_ID = 'tovel-native-overlay';

  const counters = { records: 0, fights: 0, removed: 0, reinserted: 0, sweeps: 0, throttled: 0, blocked: 0, candidates: 0 };

  // Host set and matching. The list is copied at start; the set itself is
  // built on the first lookup, since most frames never make one.
  /** @param {unknown} entry */
  const acceptedHost = (entry) => {
    if (typeof entry !== 'string') return null;
    const host = entry.trim().toLowerCase().replace(/^\.+|\.+$/g, '');
    return host.length >= 3 && host.length <= 253 && host.indexOf('.') !== -1 && /^[a-z0-9.-]+$/.test(host) ? host : null;
  };
  /** @type {unknown[]} */
  let listed = [];
  try {
    const list = w.__TOVEL_AD_HOSTS__;
    if (Array.isArray(list)) listed = Array.prototype.slice.call(list, 0, 200000);
  } catch {}
  const anyHost = listed.some((entry) => acceptedHost(entry) !== null);
  /** @type {Set<string> | null} */
  let hostSet = null;
  const hosts = () => {
    if (!hostSet) {
      hostSet = new SetRef();
      for (const entry of listed) {
        const host = acceptedHost(entry);
        if (host !== null) hostSet.add(host);
      }
      listed = [];
    }
    return hostSet;
  };

  /** @param {unknown} name */
  const blockedHost = (name) => {
    if (typeof name !== 'string' || !anyHost) return false;
    // A trailing dot names the same host.
    let host = name.toLowerCase().replace(/\.+$/, '');
    while (host.indexOf('.') !== -1) {
      if (hosts().has(host)) return true;
      host = host.slice(host.indexOf('.') + 1);
    }
    return false;
  };

  let ownHost = '';
  try {
    ownHost = String(w.location.hostname).toLowerCase();
  } catch {}

  /** @param {unknown} address */
  const blockedAddress = (address) => {
    if (!anyHost) return false;
    try {
      const url = new URLRef(String(address), d.baseURI);
      if (url.protocol !== 'http:' && url.protocol !== 'https:') return false;
      const host = url.hostname.toLowerCase();
      if (host.replace(/\.+$/, '') === ownHost.replace(/\.+$/, '')) return false;
      return blockedHost(host);
    } catch {
      return false;
    }
  };

  /** @param {any} owner @param {string} name @param {(original: any) => PropertyDescriptor} make */
  const redefine = (owner, name, make) => {
    try {
      if (!owner) return;
      const descriptor = getOwnDescriptor(owner, name);
      const replacement = make(descriptor);
      defineProperty(owner, name, {
        configurable: true,
        enumerable: descriptor ? descriptor.enumerable : false,
        ...replacement,
      });
    } catch {}
  };
  /** @param {any} owner @param {string} name @param {(original: any) => Function} make */
  const wrapMethod = (owner, name, make) =>
    redefine(owner, name, (descriptor) => ({ value: make(descriptor && descriptor.value), writable: true }));

  // Network guard.
  const installNetworkGuard = () => {
    if (!anyHost) return;
    wrapMethod(w, 'fetch', (original) =>
      /** @this {unknown} @param {unknown} input */
      function fetch(input) {
        let address = input;
        try {
          if (input && typeof input === 'object' && w.Request && input instanceof w.Request) address = /** @type {Request} */ (input).url;
        } catch {}
        if (blockedAddress(address)) {
          counters.blocked++;
          return PromiseRef.reject(new TypeErrorRef('Failed to fetch'));
        }
        return call(original, this, ArrayFrom(arguments));
      });
    const xhrProto = w.XMLHttpRequest && w.XMLHttpRequest.prototype;
    const marked = new WeakSetRef();
    wrapMethod(xhrProto, 'open', (original) =>
      /** @this {any} @param {unknown} method @param {unknown} address */
      function open(method, address) {
        try {
          if (blockedAddress(address)) marked.add(this);
          else marked.delete(this);
        } catch {}
        return call(original, this, ArrayFrom(arguments));
      });
    wrapMethod(xhrProto, 'send', (original) =>
      /** @this {any} */
      function send() {
        if (marked.has(this)) {
          counters.blocked++;
          const request = this;
          call(setTimer, w, [() => {
            try {
              call(dispatch, request, [new ProgressEventRef('error')]);
              call(dispatch, request, [new ProgressEventRef('loadend')]);
            } catch {}
          }, 0]);
          return undefined;
        }
        return call(original, this, ArrayFrom(arguments));
      });
    const navigatorRef = w.navigator;
    const beacon = navigatorRef && navigatorRef.sendBeacon;
    if (typeof beacon === 'function') {
      redefine(navigatorRef, 'sendBeacon', () => ({
        writable: true,
        /** @this {unknown} @param {unknown} address */
        value: function sendBeacon(address) {
          if (blockedAddress(address)) {
            counters.blocked++;
            return true;
          }
          return call(beacon, this, ArrayFrom(arguments));
        },
      }));
    }
    for (const [ctor, frame] of [['HTMLScriptElement', false], ['HTMLIFrameElement', true], ['HTMLFrameElement', true]]) {
      const proto = w[/** @type {string} */ (ctor)] && w[/** @type {string} */ (ctor)].prototype;
      redefine(proto, 'src', (descriptor) => {
        if (!descriptor || typeof descriptor.set !== 'function') throw new TypeErrorRef('no setter');
        const originalSet = descriptor.set;
        return {
          get: descriptor.get,
          /** @this {unknown} @param {unknown} value */
          set(value) {
            if (blockedAddress(value)) {
              counters.blocked++;
              if (frame) call(originalSet, this, ['about:blank']);
              return;
            }
            call(originalSet, this, [value]);
          },
        };
      });
    }
    wrapMethod(elementProto, 'setAttribute', (original) =>
      /** @this {Element} @param {unknown} name @param {unknown} value */
      function setAttribute(name, value) {
        try {
          if (typeof name === 'string' && name.toLowerCase() === 'src') {
            const tag = tagOf(this);
            if ((tag === 'SCRIPT' || tag === 'IFRAME' || tag === 'FRAME') && blockedAddress(value)) {
              counters.blocked++;
              if (tag !== 'SCRIPT') call(original, this, [name, 'about:blank']);
              return undefined;
            }
          }
        } catch {}
        return call(original, this, ArrayFrom(arguments));
      });
  };

  // Page guards.
  const installPageGuards = () => {
    const dialogProto = w.HTMLDialogElement && w.HTMLDialogElement.prototype;
    const show = dialogProto && dialogProto.show;
    wrapMethod(dialogProto, 'showModal', () =>
      /** @this {unknown} */
      function showModal() {
        try {
          call(show, this, []);
        } catch {}
      });
    for (const name of ['requestFullscreen', 'webkitRequestFullscreen', 'webkitRequestFullScreen']) {
      wrapMethod(elementProto, name, () => function () {
        return PromiseRef.reject(new TypeErrorRef('Fullscreen is owned by Tovel.'));
      });
    }
    if (w.Notification) {
      wrapMethod(w.Notification, 'requestPermission', () => function requestPermission() {
        return PromiseRef.resolve('denied');
      });
    }
  };

  // Style rules. An engine drops a whole rule when one selector of it is
  // unknown, so every selector that one of the two engines may not know
  // stands in a rule of its own.
  const sel = {
    tk: `[${A.tk}]`, ta: `[${A.ta}]`, tt: `[${A.tt}]`, tp: `[${A.tp}]`, tf: `[${A.tf}]`, tc: `[${A.tc}]`,
  };
  /** @param {string} selector @param {string[]} declarations */
  const rule = (selector, declarations) => `${selector}{${declarations.map((x) => `${x} !important`).join(';')}}`;
  const hidden = ['visibility:hidden'];
  const loadingRules = [
    rule(`html::before,html::after,body::before,body::after,${sel.tc}::before,${sel.tc}::after`, hidden),
    rule('dialog[open]', ['visibility:hidden', 'pointer-events:none']),
    rule(':popover-open', ['visibility:hidden', 'pointer-events:none']),
  ];
  const outsideOverlay = `:not(html):not(body):not(${sel.tp}):not(${sel.tp} *)`;
  const transparentPaint = [
    'background-color:transparent', 'color:transparent', '-webkit-text-fill-color:transparent', 'text-shadow:none',
    'caret-color:transparent', 'background-image:none', 'box-shadow:none', 'outline-color:transparent',
    'border-color:transparent', 'border-image:none', 'column-rule-color:transparent',
    'text-decoration-color:transparent', 'list-style-image:none', 'scrollbar-width:none',
  ];
  const strictRules = [
    rule(`${outsideOverlay}:not(${sel.tk})`, hidden),
    rule(`body,${outsideOverlay}`, ['pointer-events:none']),
    rule(sel.tk, ['visibility:visible']),
    rule('*::before,*::after', hidden),
    rule('*::marker', hidden),
    rule('*::placeholder', hidden),
    rule('*::file-selector-button', hidden),
    rule('head', ['display:none']),
    rule('html', ['background:#000', 'background-image:none', 'box-shadow:none', 'outline-color:transparent',
      'border-color:transparent', 'scrollbar-width:none']),
    rule(`body,${sel.ta}:not(html)`, transparentPaint),
    rule(`html,html${sel.ta}`, ['background:#000']),
    rule(sel.tt, ['background-color:transparent', 'background-image:none', 'border-color:transparent',
      'border-image:none', 'outline-color:transparent', 'box-shadow:none']),
    rule(`html::before,html::after,body::before,body::after,${sel.ta}::before,${sel.ta}::after,${sel.tt}::before,${sel.tt}::after`,
      ['content:none', 'display:none']),
    rule(`${sel.ta}::marker`, ['content:none', 'display:none']),
    rule('*::backdrop', ['display:none', 'background:transparent']),
    rule(`html::-webkit-scrollbar,body::-webkit-scrollbar,${sel.ta}::-webkit-scrollbar`, ['display:none']),
    ...['-webkit-media-controls', '-webkit-media-controls-enclosure', '-webkit-media-controls-panel',
      '-webkit-media-controls-overlay-play-button', '-webkit-media-controls-start-playback-button']
      .map((pseudo) => rule(`video${sel.tt}::${pseudo}`, ['display:none'])),
    rule(`html${sel.tf} .provider-frame__play`, ['visibility:visible']),
  ];
  const shadowMediaRules = [
    rule('*', ['visibility:hidden', 'pointer-events:none']),
    rule(sel.tk, ['visibility:visible']),
  ];
  /** @param {string[]} rules */
  const inLayer = (rules) => `@layer ${layer}{\n${rules.join('\n')}\n}`;

  /** @type {'loading' | 'media'} */
  let phase = 'loading';
  const documentText = () => inLayer(phase === 'media' ? strictRules : loadingRules);
  const shadowText = () => inLayer(phase === 'media' ? shadowMediaRules : []);

  /** @type {CSSStyleSheet | null} */
  let documentSheet = null;
  /** @type {CSSStyleSheet | null} */
  let shadowSheet = null;
  try {
    documentSheet = new w.CSSStyleSheet();
    shadowSheet = new w.CSSStyleSheet();
    /** @type {CSSStyleSheet} */ (documentSheet).replaceSync(documentText());
    /** @type {CSSStyleSheet} */ (shadowSheet).replaceSync(shadowText());
  } catch {
    documentSheet = null;
    shadowSheet = null;
  }

  const documentProto = w.Document.prototype;
  const shadowProto = w.ShadowRoot && w.ShadowRoot.prototype;
  const documentAdopted = getOwnDescriptor(documentProto, 'adoptedStyleSheets');
  const shadowAdopted = shadowProto && getOwnDescriptor(shadowProto, 'adoptedStyleSheets');
  /** @type {WeakSet<ShadowRoot>} */
  const maskedRoots = new WeakSetRef();

  /** @param {PropertyDescriptor | undefined} descriptor @param {unknown} owner */
  const readAdopted = (descriptor, owner) => {
    try {
      if (descriptor && descriptor.get) return ArrayFrom(call(descriptor.get, owner, []));
    } catch {}
    return [];
  };
  /** @param {PropertyDescriptor | undefined} descriptor @param {unknown} owner @param {CSSStyleSheet} sheet */
  const appendSheet = (descriptor, owner, sheet) => {
    try {
      if (!descriptor || !descriptor.set) return;
      const current = readAdopted(descriptor, owner);
      if (current.indexOf(sheet) !== -1) return;
      current.push(sheet);
      call(descriptor.set, owner, [current]);
    } catch {}
  };
  const keepAdoptedSheet = () => {
    if (documentSheet) appendSheet(documentAdopted, d, documentSheet);
  };
  /** @param {ShadowRoot} root */
  const maskShadowRoot = (root) => {
    if (!shadowSheet) return;
    maskedRoots.add(root);
    appendSheet(shadowAdopted, root, shadowSheet);
  };

  const wrapAdoptedSetters = () => {
    if (!documentSheet || !shadowSheet) return;
    const sheetOfDocument = documentSheet;
    const sheetOfShadow = shadowSheet;
    if (documentAdopted && documentAdopted.set) {
      const originalSet = documentAdopted.set;
      redefine(documentProto, 'adoptedStyleSheets', () => ({
        get: documentAdopted.get,
        /** @this {unknown} @param {unknown} value */
        set(value) {
          call(originalSet, this, [value]);
          if (this === d) appendSheet(documentAdopted, d, sheetOfDocument);
        },
      }));
    }
    if (shadowAdopted && shadowAdopted.set) {
      const originalSet = shadowAdopted.set;
      redefine(shadowProto, 'adoptedStyleSheets', () => ({
        get: shadowAdopted.get,
        /** @this {any} @param {unknown} value */
        set(value) {
          call(originalSet, this, [value]);
          if (maskedRoots.has(this)) appendSheet(shadowAdopted, this, sheetOfShadow);
        },
      }));
    }
  };

  // The style element, kept as the first child of the root element so the
  // layer is declared before any layer of the page.
  /** @type {HTMLStyleElement} */
  const styleElement = call(createElement, d, ['style']);
  let styleInsertions = 0;
  const keepStyleElement = () => {
    try {
      const text = documentText();
      if (styleElement.textContent !== text) styleElement.textContent = text;
      if (styleElement.disabled) styleElement.disabled = false;
      const root = rootElement();
      if (!root || root.firstChild === styleElement) return;
      if (styleInsertions >= 200) return;
      const wasConnected = styleElement.isConnected;
      styleInsertions++;
      if (wasConnected) counters.reinserted++;
      call(insertBefore, root, [styleElement, root.firstChild]);
    } catch {}
  };

  // Overlay protection (top document only).
  /** @type {Element | null} */
  let notedOverlayHost = null;
  /** @type {Element | null} */
  let overlay = null;
  const attachShadowOriginal = elementProto.attachShadow;
  const wrapAttachShadow = () => {
    if (typeof attachShadowOriginal !== 'function') return;
    wrapMethod(elementProto, 'attachShadow', () =>
      /** @this {Element} @param {any} init */
      function attachShadow(init) {
        const root = call(attachShadowOriginal, this, ArrayFrom(arguments));
        try {
          const closedOverlay = isTop && !overlay && !notedOverlayHost && tagOf(this) === 'DIV' &&
            call(getAttr, this, ['id']) === OVERLAY_ID && root && this.shadowRoot === null;
          if (closedOverlay) notedOverlayHost = this;
          else maskShadowRoot(root);
        } catch {}
        return root;
      });
  };
  const claimOverlay = () => {
    if (!isTop || overlay) return;
    const root = rootElement();
    if (!root) return;
    for (const child of ArrayFrom(root.children)) {
      if (tagOf(child) !== 'DIV' || call(getAttr, child, ['id']) !== OVERLAY_ID) continue;
      if (notedOverlayHost ? child === notedOverlayHost : child.shadowRoot === null) {
        overlay = child;
        set(child, A.tp, '');
        return;
      }
    }
  };
  /** @param {Node} node */
  const insideOverlay = (node) => !!overlay && (node === overlay || call(contains, overlay, [node]));

  // The curtain.
  const curtainStyle = [
    'position:fixed', 'inset:0', 'width:100vw', 'height:100vh', 'max-width:none', 'max-height:none', 'margin:0',
    'padding:0', 'border:0', 'background:#000', 'visibility:visible', 'opacity:1', 'display:block',
    'pointer-events:auto', 'z-index:2147483647', 'transform:none', 'filter:none', 'isolation:isolate',
    'overflow:hidden',
  ].map((x) => x + ' !important').join(';');
  /** @type {HTMLElement | null} */
  let curtain = null;
  let curtainStyleText = '';
  const restoreCurtainStyle = () => {
    if (!curtain) return;
    try {
      if (call(getAttr, curtain, ['style']) !== curtainStyleText) {
        curtain.style.cssText = curtainStyle;
        curtainStyleText = call(getAttr, curtain, ['style']) || '';
      }
    } catch {}
  };
  const makeCurtain = () => {
    const element = /** @type {HTMLElement} */ (call(createElement, d, ['div']));
    set(element, A.tc, '');
    element.style.cssText = curtainStyle;
    curtainStyleText = call(getAttr, element, ['style']) || '';
    try {
      const shadow = call(attachShadowOriginal, element, [{ mode: 'closed' }]);
      const fill = /** @type {HTMLElement} */ (call(createElement, d, ['div']));
      fill.style.cssText = 'position:absolute;inset:0;background:#000';
      call(appendChild, shadow, [fill]);
    } catch {}
    if (tracker) {
      try {
        tracker(element);
      } catch {}
    }
    return element;
  };
  const placeCurtain = () => {
    try {
      const root = rootElement();
      if (phase !== 'loading') {
        if (curtain && curtain.isConnected) call(elementRemove, curtain, []);
        return;
      }
      if (!root) return;
      if (!curtain) curtain = makeCurtain();
      if (overlay && overlay.parentNode === root) {
        if (root.lastChild !== overlay) call(appendChild, root, [overlay]);
        if (overlay.previousSibling !== curtain) call(insertBefore, root, [curtain, overlay]);
      } else if (root.lastChild !== curtain) {
        call(appendChild, root, [curtain]);
      }
    } catch {}
  };

  // Candidate chain.
  /** @type {Element | null} */
  let candidate = null;
  /** @type {Element[]} */
  let chain = [];
  /** @type {Set<Element>} */
  let chainSet = new SetRef();
  /** @param {Node} node */
  const parentOf = (node) => {
    try {
      const slot = /** @type {any} */ (node).assignedSlot;
      if (slot) return slot;
      if (node.parentElement) return node.parentElement;
      const parent = node.parentNode;
      if (parent && parent.nodeType === 11 && /** @type {ShadowRoot} */ (parent).host) return /** @type {ShadowRoot} */ (parent).host;
    } catch {}
    return null;
  };
  /** @param {Element} el */
  const clearMarks = (el) => {
    try {
      if (has(el, A.tk)) unset(el, A.tk);
      if (has(el, A.ta)) unset(el, A.ta);
      if (has(el, A.tt)) unset(el, A.tt);
    } catch {}
  };
  const markChain = () => {
    if (!candidate) return;
    /** @type {Element[]} */
    const next = [];
    /** @type {Element | null} */
    let node = candidate;
    while (node && next.length < 64) {
      next.push(node);
      node = parentOf(node);
    }
    const nextSet = new SetRef(next);
    for (const el of chain) if (!nextSet.has(el)) clearMarks(el);
    chain = next;
    chainSet = nextSet;
    for (const el of chain) {
      try {
        if (!has(el, A.tk)) set(el, A.tk, '');
        const own = el === candidate ? A.tt : A.ta;
        const other = el === candidate ? A.ta : A.tt;
        if (!has(el, own)) set(el, own, '');
        if (has(el, other)) unset(el, other);
      } catch {}
    }
    for (const el of chain) checkInline(el);
  };
  const clearChain = () => {
    for (const el of chain) clearMarks(el);
    chain = [];
    chainSet = new SetRef();
    candidate = null;
  };

  // Inline styles (media phase only).
  /** @param {string} name */
  const isPaintProperty = (name) =>
    name.startsWith('background') || name.startsWith('outline') || name === 'border-image' ||
    name === 'border-color' || (name.startsWith('border-') && name.endsWith('-color')) ||
    name === 'box-shadow' || name === 'color' || name === '-webkit-text-fill-color' || name === 'text-shadow' ||
    name === 'list-style-image' || name === 'column-rule-color' || name === 'text-decoration-color' ||
    name === 'caret-color';
  /** @type {WeakMap<Element, number>} */
  const fightCounts = new WeakMap();
  /** @param {CSSStyleDeclaration} style */
  const removeImportantPaint = (style) => {
    /** @type {string[]} */
    const names = [];
    for (let i = 0; i < style.length; i++) names.push(call(styleItem, style, [i]));
    let changed = 0;
    for (const name of names) {
      if (isPaintProperty(name) && call(stylePriority, style, [name]) === 'important') {
        call(styleRemove, style, [name]);
        changed++;
      }
    }
    return changed;
  };
  /** @param {Element} el */
  const checkInline = (el) => {
    if (phase !== 'media') return;
    try {
      if (!el || !el.isConnected || el === curtain || insideOverlay(el)) return;
      const style = /** @type {HTMLElement} */ (el).style;
      if (!style) return;
      if (chainSet.has(el)) {
        if (el === candidate && call(stylePriority, style, ['visibility']) === 'important' &&
          call(styleValue, style, ['visibility']) !== 'visible') {
          call(styleSet, style, ['visibility', 'visible', 'important']);
          counters.fights++;
        }
        counters.fights += removeImportantPaint(style);
        return;
      }
      const root = rootElement();
      if (el === root || el === d.body) {
        counters.fights += removeImportantPaint(style);
        return;
      }
      if (call(stylePriority, style, ['visibility']) !== 'important' ||
        call(styleValue, style, ['visibility']) === 'hidden') return;
      const count = (fightCounts.get(el) || 0) + 1;
      fightCounts.set(el, count);
      counters.fights++;
      const tag = tagOf(el);
      if (count > 40 && !call(elementQuery, el, ['video']) && !(candidate && call(contains, el, [candidate])) &&
        tag !== 'VIDEO' && tag !== 'HTML' && tag !== 'BODY' && tag !== 'HEAD') {
        call(elementRemove, el, []);
        counters.removed++;
        return;
      }
      call(styleSet, style, ['visibility', 'hidden', 'important']);
    } catch {}
  };
  const sweep = () => {
    if (phase !== 'media') return;
    try {
      const styled = call(documentQueryAll, d, ['[style]']);
      const count = Math.min(styled.length, 3000);
      for (let i = 0; i < count; i++) checkInline(styled[i]);
      const root = rootElement();
      if (root) checkInline(root);
      if (d.body) checkInline(d.body);
    } catch {}
    counters.sweeps++;
  };

  // Phases.
  /** @param {'loading' | 'media'} next */
  const enterPhase = (next) => {
    if (next === phase) {
      placeCurtain();
      return;
    }
    phase = next;
    try {
      if (documentSheet) documentSheet.replaceSync(documentText());
      if (shadowSheet) shadowSheet.replaceSync(shadowText());
    } catch {}
    keepStyleElement();
    placeCurtain();
    if (phase === 'media') sweep();
  };

  /** @param {unknown} element */
  const takeCandidate = (element) => {
    let tag = '';
    try {
      if (!element || typeof element !== 'object' || /** @type {any} */ (element).nodeType !== 1) return false;
      tag = tagOf(/** @type {Element} */ (element));
    } catch {
      return false;
    }
    if (tag !== 'VIDEO' && tag !== 'IFRAME' && tag !== 'FRAME') return false;
    const el = /** @type {Element} */ (element);
    if (el === candidate) {
      markChain();
      return true;
    }
    clearChain();
    candidate = el;
    counters.candidates++;
    markChain();
    enterPhase('media');
    markChain();
    return true;
  };
  const release = () => {
    clearChain();
    enterPhase('loading');
  };

  let filmoProbeOn = false;
  const keepFilmoProbe = () => {
    const root = rootElement();
    if (!root) return;
    const want = filmoProbeOn && isTop;
    if (want && !has(root, A.tf)) set(root, A.tf, '');
    if (!want && has(root, A.tf)) unset(root, A.tf);
  };

  // Observers and timers.
  /** @type {Set<Element>} */
  const pending = new SetRef();
  let drainScheduled = false;
  let lastOverflowSweep = -Infinity;
  const drain = () => {
    let checked = 0;
    for (const el of pending) {
      if (checked >= 3000) break;
      pending.delete(el);
      checkInline(el);
      checked++;
    }
    if (pending.size > 0 && !drainScheduled) {
      drainScheduled = true;
      counters.throttled++;
      call(setTimer, w, [() => {
        drainScheduled = false;
        drain();
      }, 0]);
    }
  };
  const watchedAttributes = ['style', 'inert', A.tc, A.tk, A.ta, A.tt, A.tp, A.tf];
  /** @param {MutationRecord[]} records */
  const onMutations = (records) => {
    counters.records += records.length;
    let oversized = false;
    let remark = false;
    for (const record of records) {
      try {
        if (record.type === 'childList') {
          if (phase !== 'media') continue;
          for (const node of ArrayFrom(record.addedNodes)) {
            if (node.nodeType !== 1) continue;
            const el = /** @type {Element} */ (node);
            if (has(el, 'style')) pending.add(el);
            if (oversized || !el.firstElementChild) continue;
            const styled = call(elementQueryAll, el, ['[style]']);
            if (styled.length > 3000) {
              oversized = true;
              continue;
            }
            for (const child of ArrayFrom(styled)) pending.add(/** @type {Element} */ (child));
          }
          continue;
        }
        const el = /** @type {Element} */ (record.target);
        const name = record.attributeName;
        if (name === 'style') {
          if (el === curtain) restoreCurtainStyle();
          else if (phase === 'media') pending.add(el);
        } else if (name === A.tc) {
          if (el === curtain) {
            if (!has(el, A.tc)) set(el, A.tc, '');
          } else if (has(el, A.tc)) unset(el, A.tc);
        } else if (name === 'inert') {
          if ((el === rootElement() || el === overlay) && has(el, 'inert')) unset(el, 'inert');
        } else if (name === A.tp) {
          if (el === overlay) {
            if (!has(el, A.tp)) set(el, A.tp, '');
          } else if (has(el, A.tp)) unset(el, A.tp);
        } else if (name === A.tf) {
          if (el === rootElement()) keepFilmoProbe();
          else if (has(el, A.tf)) unset(el, A.tf);
        } else if (name === A.tk || name === A.ta || name === A.tt) {
          if (chainSet.has(el)) {
            const ownMark = el === candidate ? A.tt : A.ta;
            if (!has(el, A.tk) || !has(el, ownMark)) remark = true;
          } else if (name && has(el, name)) unset(el, name);
        }
      } catch {}
    }
    if (remark) markChain();
    drain();
    if (oversized && now() - lastOverflowSweep > 250) {
      lastOverflowSweep = now();
      sweep();
    }
  };
  const keepInPlace = () => {
    keepStyleElement();
    keepAdoptedSheet();
    claimOverlay();
    placeCurtain();
  };
  /** @type {Element | null} */
  let observedRoot = null;
  /** @type {MutationObserver | null} */
  let rootObserver = null;
  const followRoot = () => {
    const root = rootElement();
    if (!rootObserver || !root || root === observedRoot) return;
    observedRoot = root;
    try {
      call(observe, rootObserver, [root, { childList: true }]);
    } catch {}
  };
  const startObservers = () => {
    if (Observer) {
      try {
        const attributes = new Observer(onMutations);
        call(observe, attributes, [d, { childList: true, subtree: true, attributes: true, attributeFilter: watchedAttributes }]);
      } catch {}
      try {
        rootObserver = new Observer(() => {
          followRoot();
          keepInPlace();
        });
        call(observe, rootObserver, [d, { childList: true }]);
        followRoot();
      } catch {}
    }
    try {
      let loaded = false;
      call(addListener, d, ['DOMContentLoaded', () => {
        if (loaded) return;
        loaded = true;
        followRoot();
        keepInPlace();
        sweep();
      }]);
    } catch {}
    try {
      call(setRepeating, w, [() => {
        followRoot();
        keepInPlace();
        if (!candidate) return;
        if (!candidate.isConnected) release();
        else markChain();
      }, 2000]);
    } catch {}
  };

  // Start, in this order.
  installNetworkGuard();
  installPageGuards();
  wrapAdoptedSetters();
  keepAdoptedSheet();
  keepStyleElement();
  wrapAttachShadow();
  claimOverlay();
  placeCurtain();
  startObservers();

  const ads = freeze({
    version: 1,
    candidate: takeCandidate,
    release,
    /** @param {unknown} on */
    filmoProbe(on) {
      filmoProbeOn = on === true;
      keepFilmoProbe();
    },
    blockedHost,
    stats() {
      return {
        ...counters,
        hosts: anyHost ? hosts().size : 0,
        overlay: !!overlay,
        target: candidate ? tagOf(candidate) : null,
        phase: phase === 'media' ? 'media' : 'bootstrap',
        curtain: !!(curtain && curtain.isConnected),
        pending: pending.size,
      };
    },
  });
  defineProperty(w, '__tovelAds', { value: ads, writable: false, configurable: false, enumerable: false });
})();
