// @ts-check
// Player bridge of the player page, in every frame: keeps new windows and
// blocking dialogs away from the hoster's documents, offers the frame's best
// video to the top document, which elects one across all frames, and in the
// frame that owns the elected video resumes, starts and reports it, executes
// the player commands and turns it into a full-viewport surface.
(() => {
  'use strict';
  const w = /** @type {any} */ (window);
  const d = document;

  const getPrototypeOf = Object.getPrototypeOf;
  const objectProto = Object.prototype;
  const defineProperty = Object.defineProperty;
  const hasOwn = Object.hasOwn;
  const applyFn = Reflect.apply;
  const ArrayFrom = Array.from;
  const MapRef = Map;
  const URLRef = URL;
  const stringify = JSON.stringify;
  const isFiniteNumber = Number.isFinite;
  const now = performance.now.bind(performance);
  const setRepeating = w.setInterval;
  const clearRepeating = w.clearInterval;
  const setTimer = w.setTimeout;
  const addListener = w.EventTarget.prototype.addEventListener;
  const Observer = w.MutationObserver;
  const observe = Observer && Observer.prototype.observe;
  const ownPost = w.postMessage;
  const preventDefault = w.Event.prototype.preventDefault;
  const stopImmediate = w.Event.prototype.stopImmediatePropagation;
  const elementProto = w.Element.prototype;
  const setAttr = elementProto.setAttribute;
  const removeAttr = elementProto.removeAttribute;
  const getAttr = elementProto.getAttribute;
  const closest = elementProto.closest;
  const elementQueryAll = elementProto.querySelectorAll;
  const elementRemove = elementProto.remove;
  const documentQueryAll = w.Document.prototype.querySelectorAll;
  const documentQuery = w.Document.prototype.querySelector;
  const createElement = w.Document.prototype.createElement;
  const appendChild = w.Node.prototype.appendChild;
  const mediaProto = w.HTMLMediaElement.prototype;
  const mediaPlay = mediaProto.play;
  const mediaPause = mediaProto.pause;
  const consoleLog = w.console && w.console.log;
  const consoleRef = w.console;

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
  let configUrl = '';
  let resumeAt = 0;
  try {
    const config = w.__TOVEL_CONFIG__;
    if (!isPlainObject(config) || typeof config.sessionId !== 'string') return;
    session = config.sessionId;
    configUrl = typeof config.url === 'string' ? config.url : '';
    resumeAt = isFiniteNumber(config.resumeAt) && config.resumeAt > 0 ? config.resumeAt : 0;
  } catch {
    return;
  }
  try {
    if (w.__tovelSession === session) return;
    w.__tovelSession = session;
  } catch {
    return;
  }

  /** @type {Window} */
  let topWindow = w;
  /** @type {Window} */
  let parentWindow = w;
  try {
    topWindow = w.top;
    parentWindow = w.parent;
  } catch {}
  const isTop = topWindow === w;
  const startedAt = now();

  /** @type {any} */
  let ads = null;
  try {
    const found = w.__tovelAds;
    if (found && typeof found === 'object') ads = found;
  } catch {}
  /** @param {'candidate' | 'release' | 'filmoProbe'} name @param {unknown[]} args */
  const mask = (name, args) => {
    if (!ads) return;
    try {
      ads[name](...args);
    } catch {}
  };

  /** @param {Window} target @param {Record<string, unknown>} payload */
  const post = (target, payload) => {
    const message = { tovelSession: session, ...payload };
    try {
      if (target === w) call(ownPost, w, [message, '*']);
      else target.postMessage(message, '*');
    } catch {}
  };
  const childFrames = () => {
    /** @type {Window[]} */
    const frames = [];
    try {
      const count = w.frames.length;
      for (let i = 0; i < count; i++) frames.push(w.frames[i]);
    } catch {}
    return frames;
  };
  /** @param {Record<string, unknown>} payload */
  const postToChildren = (payload) => {
    for (const frame of childFrames()) post(frame, payload);
  };

  // Windows and dialogs.
  /** @type {[string, () => unknown][]} */
  const replacements = [
    ['open', () => null],
    ['alert', () => undefined],
    ['confirm', () => false],
    ['prompt', () => null],
  ];
  for (const [name, replacement] of replacements) {
    try {
      defineProperty(w, name, { configurable: false, enumerable: true, get: () => replacement, set: () => {} });
    } catch {
      try {
        w[name] = replacement;
      } catch {}
    }
  }

  // Links, areas and forms that would open another browsing context.
  /** @param {MouseEvent | SubmitEvent} event */
  const guardNewContext = (event) => {
    try {
      const target = /** @type {any} */ (event.target);
      if (!target || typeof target.closest !== 'function') return;
      const element = call(closest, target, ['a[href],area[href],form']);
      if (!element) return;
      let name = call(getAttr, element, ['target']);
      if (name === null) {
        const base = call(documentQuery, d, ['base[target]']);
        name = base ? call(getAttr, base, ['target']) : '';
      }
      name = String(name || '').toLowerCase();
      const isLink = element.tagName !== 'FORM';
      // A middle click or a modified click opens a new window whatever the target says.
      const mouse = /** @type {MouseEvent} */ (event);
      const newWindowGesture = isLink && (event.type === 'auxclick' ||
        (event.type === 'click' && (mouse.ctrlKey || mouse.metaKey || mouse.shiftKey)));
      if (!newWindowGesture && (name === '' || name === '_self' || name === '_parent' || name === '_top')) return;
      call(preventDefault, event, []);
      call(stopImmediate, event, []);
    } catch {}
  };

  // Eligibility and score.
  const ownPlayer = (() => {
    if (!isTop) return false;
    try {
      const address = new URLRef(configUrl);
      const here = w.location;
      if (here.origin !== address.origin) return false;
      if (here.hostname === '127.0.0.1' || here.hostname === 'localhost') return true;
      return here.pathname === address.pathname && /^\/api\/web-player\/[0-9a-f]{32}\/[0-9a-f]{24}$/.test(here.pathname);
    } catch {
      return false;
    }
  })();
  const minimumDuration = ownPlayer ? 0 : 90;
  /** @param {HTMLVideoElement} video */
  const eligible = (video) => {
    const duration = video.duration;
    return isFiniteNumber(duration) && duration > 0 && duration >= minimumDuration;
  };
  /** @param {Element} element */
  const area = (element) => {
    try {
      return element.clientWidth * element.clientHeight;
    } catch {
      return 0;
    }
  };
  /** @param {HTMLVideoElement} video */
  const score = (video) => (video.duration >= 600 ? 100000000 : 0) + Math.min(area(video), 10000000);
  /** @param {HTMLVideoElement} video */
  const decodedFrames = (video) => {
    try {
      if (typeof video.getVideoPlaybackQuality === 'function') {
        const frames = video.getVideoPlaybackQuality().totalVideoFrames;
        if (isFiniteNumber(frames)) return frames;
      }
    } catch {}
    try {
      const frames = /** @type {any} */ (video).webkitDecodedFrameCount;
      if (isFiniteNumber(frames)) return frames;
    } catch {}
    return 0;
  };
  /** @param {HTMLVideoElement} video */
  const showsPicture = (video) => video.readyState >= 2 && video.videoWidth > 0 && decodedFrames(video) > 0;
  const newMediaId = () => {
    try {
      if (typeof w.crypto.randomUUID === 'function') return String(w.crypto.randomUUID());
    } catch {}
    const bytes = new Uint8Array(16);
    try {
      w.crypto.getRandomValues(bytes);
    } catch {
      for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
    }
    let hex = '';
    for (const byte of bytes) hex += (byte < 16 ? '0' : '') + byte.toString(16);
    return 'media-' + hex;
  };

  // Frame state.
  /** @type {HTMLVideoElement | null} */
  let candidate = null;
  let mediaId = '';
  let activeId = '';
  /** @type {Map<string, { source: Window, score: number, seen: number }>} */
  const offers = new MapRef();
  let resumeTarget = resumeAt;
  let resumed = false;
  let reported = false;
  let readySent = false;
  let playRequested = false;
  let wantedPlaying = true;
  let pagePlayerStarted = false;
  /** @type {Element | null} */
  let surface = null;
  /** @type {HTMLStyleElement | null} */
  let surfaceStyle = null;
  /** @type {Element[]} */
  let surfaceAncestors = [];
  let announced = false;
  let motionTime = now();
  let motionPosition = 0;
  let stallReported = false;
  let lastTimedReport = 0;
  /** @type {{ start: number, end: number, autoSkip: boolean } | null} */
  let intro = null;

  const selected = () => !!candidate && mediaId !== '' && mediaId === activeId;

  // Telemetry.
  /** @param {number} value */
  const finiteOrZero = (value) => (isFiniteNumber(value) ? value : 0);
  /** @param {string} type @param {Record<string, unknown>} [extra] */
  const send = (type, extra) => {
    const video = candidate;
    if (!video || !selected()) return;
    if (type === 'progress' && resumeTarget > 0 && !resumed) return;
    /** @type {Record<string, unknown>} */
    const event = {
      sessionId: session,
      type,
      position: finiteOrZero(video.currentTime),
      duration: finiteOrZero(video.duration),
      playing: !video.paused,
      decodedFrames: decodedFrames(video),
      buffering: video.readyState < 3 || video.seeking,
    };
    if (type === 'error') event.message = 'Video vom Hoster nicht abspielbar.';
    event.mediaId = mediaId;
    event.mediaScore = score(video);
    event.selected = true;
    if (extra) for (const key of ['requestId', 'source']) if (hasOwn(extra, key)) event[key] = extra[key];
    let text;
    try {
      text = stringify(event);
    } catch {
      return;
    }
    try {
      const sink = w.TovelTelemetry;
      if (sink && typeof sink.postMessage === 'function') {
        sink.postMessage(text);
        return;
      }
    } catch {
      return;
    }
    try {
      call(consoleLog, consoleRef, ['TOVEL_TELEMETRY:' + text]);
    } catch {}
  };

  /** @param {HTMLVideoElement} video */
  const startPlayback = (video) => {
    try {
      const result = call(mediaPlay, video, []);
      return result && typeof result.then === 'function' ? result : Promise.resolve();
    } catch (error) {
      return Promise.reject(error);
    }
  };
  // WebKit stalls a looping video whose time is set to its very end, so a
  // looping video is sent just before it instead.
  /** @param {HTMLVideoElement} video @param {number} seconds */
  const setTime = (video, seconds) => {
    try {
      const duration = video.duration;
      const atEnd = isFiniteNumber(duration) && duration > 0 && seconds >= duration;
      video.currentTime = atEnd && video.loop ? Math.max(0, duration - 0.05) : seconds;
    } catch {}
  };
  /** @param {HTMLVideoElement | null} video */
  const pauseVideo = (video) => {
    try {
      if (video && !video.paused) call(mediaPause, video, []);
    } catch {}
  };

  // Surfaces.
  const surfaceRules = [
    'html,body{background:#000 !important}',
    'body *{visibility:hidden !important}',
    '[data-tovel-video-ancestor]{' + ['visibility:visible', 'transform:none', 'filter:none', 'perspective:none',
      'contain:none', 'overflow:visible', 'clip:auto', 'clip-path:none', 'position:static', 'z-index:auto',
      'opacity:1', 'isolation:auto'].map((x) => x + ' !important').join(';') + '}',
    '[data-tovel-video-surface]{' + ['visibility:visible', 'position:fixed', 'inset:0', 'width:100vw',
      'height:100vh', 'max-width:none', 'max-height:none', 'object-fit:contain', 'margin:0',
      'z-index:2147483647'].map((x) => x + ' !important').join(';') + '}',
    '[data-tovel-video-surface]::-webkit-media-controls{display:none !important}',
  ].join('\n');
  /** @param {string} text */
  const appendStyle = (text) => {
    try {
      const parent = d.head || d.documentElement;
      if (!parent) return null;
      const style = /** @type {HTMLStyleElement} */ (call(createElement, d, ['style']));
      style.textContent = text;
      call(appendChild, parent, [style]);
      return style;
    } catch {
      return null;
    }
  };
  /** @param {Element | null} element */
  const removeElement = (element) => {
    try {
      if (element) call(elementRemove, element, []);
    } catch {}
  };

  // The filmo provider's canonical movie page (top document only).
  const FILMO_ORIGIN = 'http://91.202.233.231';
  const filmoChoice = (() => {
    if (!isTop || !configUrl.startsWith(FILMO_ORIGIN + '/movies/')) return null;
    try {
      const address = new URLRef(configUrl);
      if (address.origin !== FILMO_ORIGIN || address.username || address.password || address.port) return null;
      if (configUrl.split('#')[0].indexOf('?') !== -1) return null;
      if (!/^\/movies\/[a-z0-9-]{1,160}\/?$/.test(address.pathname)) return null;
      const fragment = /^#tovel-filmo=(de|en)\.(0|[1-9]|1[0-5])$/.exec(address.hash);
      if (!fragment) return null;
      return { audio: fragment[1], index: Number(fragment[2]) };
    } catch {
      return null;
    }
  })();
  /** @type {HTMLStyleElement | null} */
  let filmoMask = null;
  let filmoMaskWanted = false;
  const filmoMaskRules = 'html{background:#000 !important}body{opacity:0 !important;pointer-events:none !important}';
  const putFilmoMask = () => {
    if (!filmoChoice) return;
    filmoMaskWanted = true;
    if (!filmoMask || !filmoMask.isConnected) filmoMask = appendStyle(filmoMaskRules);
    mask('filmoProbe', [true]);
  };
  const takeFilmoMask = () => {
    filmoMaskWanted = false;
    removeElement(filmoMask);
    filmoMask = null;
  };
  let filmoPressed = false;
  let filmoChipClicked = false;
  let filmoCompleteAt = -1;
  /** @param {Element} element */
  const visiblyLaidOut = (element) => {
    try {
      const box = element.getBoundingClientRect();
      if (!(box.width > 0 && box.height > 0)) return false;
      const style = w.getComputedStyle(element);
      if (style.display === 'none' || style.visibility === 'hidden') return false;
      return !(/** @type {any} */ (element).disabled === true || element.hasAttribute('disabled'));
    } catch {
      return false;
    }
  };
  const filmoStep = () => {
    if (!filmoChoice || filmoPressed || now() - startedAt > 12000) return;
    if (filmoMaskWanted && (!filmoMask || !filmoMask.isConnected)) putFilmoMask();
    if (d.readyState !== 'complete') return;
    if (filmoCompleteAt < 0) filmoCompleteAt = now();
    if (now() - filmoCompleteAt < 500) return;
    try {
      const language = filmoChoice.audio === 'de' ? 'deutsch' : 'english';
      const rows = ArrayFrom(call(documentQueryAll, d, ['.provider-row'])).filter((row) => {
        const labels = call(elementQueryAll, row, ['.provider-row__lang']);
        return labels.length === 1 && String(labels[0].textContent).trim().toLowerCase() === language;
      });
      if (rows.length !== 1) return;
      const chips = call(elementQueryAll, rows[0], ['.provider-chip[role="button"][data-provider-chip]']);
      const chip = chips[filmoChoice.index];
      if (!chip) return;
      if (!filmoChipClicked) {
        filmoChipClicked = true;
        chip.click();
        return;
      }
      const buttons = ArrayFrom(call(documentQueryAll, d, ['.provider-frame__play'])).filter(visiblyLaidOut);
      if (buttons.length === 1) {
        filmoPressed = true;
        /** @type {HTMLElement} */ (buttons[0]).click();
      }
    } catch {}
  };

  const clearSurface = () => {
    if (surface) {
      try {
        call(removeAttr, surface, ['data-tovel-video-surface']);
      } catch {}
    }
    for (const ancestor of surfaceAncestors) {
      try {
        call(removeAttr, ancestor, ['data-tovel-video-ancestor']);
      } catch {}
    }
    removeElement(surfaceStyle);
    surface = null;
    surfaceStyle = null;
    surfaceAncestors = [];
    announced = false;
    if (filmoChoice && isTop) putFilmoMask();
  };
  /** @param {Element} element */
  const makeSurface = (element) => {
    if (surface === element) return;
    clearSurface();
    surface = element;
    try {
      call(setAttr, element, ['data-tovel-video-surface', '']);
    } catch {}
    mask('candidate', [element]);
    /** @type {Node | null} */
    let node = element;
    while (node) {
      /** @type {Node | null} */
      let parent = node.parentElement;
      if (!parent && node.parentNode && node.parentNode.nodeType === 11) parent = /** @type {ShadowRoot} */ (node.parentNode).host;
      if (!parent) break;
      try {
        call(setAttr, parent, ['data-tovel-video-ancestor', '']);
        surfaceAncestors.push(/** @type {Element} */ (parent));
      } catch {}
      node = parent;
    }
    surfaceStyle = appendStyle(surfaceRules);
    if (isTop) {
      takeFilmoMask();
      mask('filmoProbe', [false]);
    }
    announced = true;
    slowScans();
    if (element === candidate) nudgeIfFrozen(/** @type {HTMLVideoElement} */ (element));
    if (!isTop) post(parentWindow, { surfaceReady: activeId });
  };
  // WebKit can freeze a video that becomes a fixed full-viewport surface while
  // it starts: it stays "playing" with its time standing still until it is
  // paused and played again. One such restart, a second after the surface.
  let nudging = false;
  /** @param {HTMLVideoElement} video */
  const nudgeIfFrozen = (video) => {
    const before = video.currentTime;
    try {
      call(setTimer, w, [() => {
        if (candidate !== video || surface !== video || video.paused || video.ended || !wantedPlaying) return;
        if (Math.abs(video.currentTime - before) > 0.05) return;
        // The pause event comes as a later task; the flag keeps it from
        // counting as the user's pause until the restart has settled.
        nudging = true;
        pauseVideo(video);
        startPlayback(video).then(() => { nudging = false; }, () => { nudging = false; });
      }, 1000]);
    } catch {}
  };
  const surfaceCheck = () => {
    const video = candidate;
    if (!video || !selected() || !eligible(video) || announced) return;
    if (showsPicture(video)) makeSurface(video);
  };

  /** @param {unknown} source */
  const frameElementFor = (source) => {
    /** @type {any} */
    let target = source;
    for (let level = 0; level < 8 && target; level++) {
      try {
        for (const frame of ArrayFrom(call(documentQueryAll, d, ['iframe,frame'])))
          if (/** @type {HTMLIFrameElement} */ (frame).contentWindow === target) return /** @type {Element} */ (frame);
      } catch {}
      let parent = null;
      try {
        parent = target.parent;
      } catch {
        return null;
      }
      if (!parent || parent === target || parent === w) return null;
      target = parent;
    }
    return null;
  };

  // Starting the selected video.
  const start = () => {
    const video = candidate;
    if (!video || !selected() || !eligible(video)) return;
    if (!resumed) {
      if (resumeTarget === 0 || resumeTarget >= video.duration - 2) {
        resumed = true;
      } else {
        try {
          if (video.seekable && video.seekable.length > 0) {
            video.currentTime = resumeTarget;
            resumed = true;
          }
        } catch {}
      }
    }
    try {
      video.controls = false;
    } catch {}
    mask('candidate', [video]);
    if (!isTop) post(parentWindow, { surfaceCandidate: mediaId });
    if (!readySent) {
      readySent = true;
      send('ready');
    }
    if (wantedPlaying && !playRequested && !video.ended) {
      playRequested = true;
      const id = mediaId;
      startPlayback(video).then(undefined, (/** @type {any} */ error) => {
        let name = '';
        try {
          name = String(error && error.name);
        } catch {}
        if (name === 'NotAllowedError' || name === 'AbortError') return;
        if (candidate === video && mediaId === id && selected()) send('error');
      });
    }
    surfaceCheck();
  };

  // Offers, election and selection.
  /** @param {string} id */
  const takeSelection = (id) => {
    if (id !== activeId) {
      activeId = id;
      clearSurface();
      mask('release', []);
      readySent = false;
      if (candidate && mediaId === id) playRequested = false;
    }
    if (selected()) start();
    else pauseVideo(candidate);
  };
  const elect = () => {
    const time = now();
    for (const [id, offer] of ArrayFrom(offers)) if (time - offer.seen > 5000) offers.delete(id);
    /** @type {string | null} */
    let winner = offers.has(activeId) ? activeId : null;
    let best = winner === null ? -Infinity : /** @type {{ score: number }} */ (offers.get(activeId)).score;
    for (const [id, offer] of offers) {
      if (winner === null || offer.score > best) {
        winner = id;
        best = offer.score;
      }
    }
    const id = winner === null ? '' : winner;
    if (id !== activeId) {
      takeSelection(id);
      postToChildren({ selectedMedia: id });
    }
  };
  /** @param {Record<string, unknown>} offer @param {Window} source */
  const receiveOffer = (offer, source) => {
    if (!isPlainObject(offer)) return;
    const id = offer.id;
    const offerScore = offer.score;
    if (typeof id !== 'string' || typeof offerScore !== 'number' || !isFiniteNumber(offerScore)) return;
    const known = offers.get(id);
    // An offer belongs to the window that made it; another window cannot
    // withdraw or take it over.
    if (known && known.source !== source) return;
    if (offer.remove === true) {
      offers.delete(id);
    } else {
      for (const [otherId, other] of ArrayFrom(offers)) if (other.source === source && otherId !== id) offers.delete(otherId);
      if (known) {
        known.score = offerScore;
        known.seen = now();
      } else {
        offers.set(id, { source, score: offerScore, seen: now() });
      }
    }
    elect();
    if (source !== w && id === activeId && id !== '') {
      const frame = frameElementFor(source);
      if (frame) {
        mask('candidate', [frame]);
        if (offer.decoded === true) makeSurface(frame);
      }
    }
    if (source !== w) post(source, { selectedMedia: activeId });
    else takeSelection(activeId);
  };
  /** @param {boolean} remove */
  const makeOffer = (remove) => {
    const video = candidate;
    if (!video) return;
    if (!remove && !eligible(video)) return;
    const offer = {
      id: mediaId,
      score: score(video),
      remove,
      decoded: !remove && eligible(video) && showsPicture(video),
    };
    if (isTop) {
      receiveOffer(offer, w);
      return;
    }
    post(topWindow, { mediaOffer: offer });
    if (!remove && selected()) post(parentWindow, { surfaceCandidate: mediaId });
  };

  // Stall detection.
  const checkStall = () => {
    const video = candidate;
    if (!video) return;
    const position = video.currentTime;
    if (Math.abs(position - motionPosition) > 0.1) {
      motionPosition = position;
      motionTime = now();
      stallReported = false;
    } else if (wantedPlaying && !video.ended && !stallReported && now() - motionTime > 20000) {
      stallReported = true;
      send('error');
    }
  };

  // Candidate listeners.
  /** @param {HTMLVideoElement} video @param {string} id */
  const listen = (video, id) => {
    const current = () => candidate === video && mediaId === id;
    const onLoading = () => {
      if (!current() || !eligible(video)) return;
      makeOffer(false);
      if (selected()) start();
      else pauseVideo(video);
    };
    /** @type {[string, () => void][]} */
    const handlers = [
      ['loadedmetadata', onLoading],
      ['loadeddata', onLoading],
      ['canplay', onLoading],
      ['playing', onLoading],
      ['timeupdate', () => {
        onLoading();
        if (!current() || !selected()) return;
        if (intro && intro.autoSkip && video.currentTime >= intro.start && video.currentTime < intro.end - 1) {
          const end = intro.end;
          intro = null;
          setTime(video, end);
        }
        surfaceCheck();
        if (!video.paused && now() - lastTimedReport > 1000) {
          lastTimedReport = now();
          reported = true;
          send('progress');
        }
      }],
      ['play', () => {
        if (!current()) return;
        if (!selected()) {
          pauseVideo(video);
          return;
        }
        reported = true;
        send('progress');
      }],
      ['pause', () => {
        if (nudging || !current() || !reported || !selected()) return;
        wantedPlaying = false;
        send('progress');
      }],
      ['ended', () => {
        if (current()) send('ended');
      }],
      ['error', () => {
        if (current()) send('error');
      }],
    ];
    for (const type of ['waiting', 'stalled', 'seeking', 'seeked', 'playing', 'canplay']) {
      handlers.push([type, () => {
        if (current() && reported && selected()) send('progress');
      }]);
    }
    for (const [type, handler] of handlers) {
      try {
        call(addListener, video, [type, handler]);
      } catch {}
    }
  };

  // The page's own player API.
  const pagePlayerStep = () => {
    if (pagePlayerStarted) return;
    try {
      const api = w.jwplayer;
      if (typeof api !== 'function') return;
      const player = api();
      if (!player || typeof player.play !== 'function') return;
      const container = typeof player.getContainer === 'function' ? player.getContainer() : player.container;
      if (!container) return;
      pagePlayerStarted = true;
      player.play(true);
    } catch {}
  };

  // The scan.
  const scan = () => {
    listenOnWindow();
    filmoStep();
    if (isTop) elect();
    pagePlayerStep();
    /** @type {HTMLVideoElement[]} */
    let videos = [];
    try {
      videos = ArrayFrom(call(documentQueryAll, d, ['video']));
    } catch {}
    const ranked = videos
      .filter((video) => video.isConnected && (!isFiniteNumber(video.duration) || eligible(video)))
      .map((video, index) => ({ video, index, size: area(video) }))
      .sort((a, b) => b.size - a.size || a.index - b.index);
    const next = ranked.length > 0 ? ranked[0].video : null;
    if (next === candidate) {
      if (!candidate) return;
      makeOffer(false);
      if (selected() && eligible(candidate)) checkStall();
      return;
    }
    const old = candidate;
    if (old) {
      if (selected() && eligible(old) && !old.ended && old.currentTime > 0) resumeTarget = old.currentTime;
      makeOffer(true);
      pauseVideo(old);
    }
    clearSurface();
    mask('release', []);
    candidate = next;
    mediaId = next ? newMediaId() : '';
    resumed = false;
    reported = false;
    readySent = false;
    playRequested = false;
    motionTime = now();
    motionPosition = next ? finiteOrZero(next.currentTime) : 0;
    stallReported = false;
    if (!next) return;
    listen(next, mediaId);
    if (eligible(next)) {
      makeOffer(false);
      if (selected()) start();
      else pauseVideo(next);
    }
  };

  /** @type {unknown} */
  let scanTimer = null;
  let slow = false;
  const slowScans = () => {
    if (slow) return;
    slow = true;
    try {
      call(clearRepeating, w, [scanTimer]);
      scanTimer = call(setRepeating, w, [scan, 1500]);
    } catch {}
  };

  // Commands.
  /** @param {Record<string, unknown>} command */
  const ownsCommand = (command) =>
    !!candidate && selected() && (!hasOwn(command, 'mediaId') || command.mediaId === mediaId);
  /** @param {unknown} command */
  const runCommand = (command) => {
    if (!isPlainObject(command)) return;
    const type = command.type;
    if (type === 'intro') {
      const startAt = command.start;
      const endAt = command.end;
      if (typeof startAt === 'number' && typeof endAt === 'number' && isFiniteNumber(startAt) && isFiniteNumber(endAt))
        intro = { start: startAt, end: endAt, autoSkip: command.autoSkip === true };
      return;
    }
    if (type === 'play') {
      wantedPlaying = true;
      motionTime = now();
      stallReported = false;
      if (ownsCommand(command) && candidate) startPlayback(candidate).then(undefined, () => {});
      return;
    }
    if (type === 'pause' || type === 'close') {
      wantedPlaying = false;
      if (ownsCommand(command)) pauseVideo(candidate);
      return;
    }
    if (type === 'seek') {
      const seconds = command.seconds;
      if (typeof seconds !== 'number' || !isFiniteNumber(seconds) || !ownsCommand(command) || !candidate) return;
      const duration = candidate.duration;
      const limit = isFiniteNumber(duration) && duration > 0 ? duration : 86400;
      resumed = true;
      setTime(candidate, Math.min(Math.max(seconds, 0), limit));
      reported = true;
      send('progress');
      return;
    }
    if (type === 'downloadSource') {
      const requestId = command.requestId;
      if (typeof requestId !== 'string' || requestId.length > 64 || !ownsCommand(command) || !candidate) return;
      send('downloadSource', { requestId, source: downloadSource(candidate) });
    }
  };
  /** @param {HTMLVideoElement} video */
  const downloadSource = (video) => {
    /** @type {Record<string, string>} */
    let source = { error: 'Dieses Video stellt keine herunterladbare Quelle bereit.' };
    try {
      if (video.mediaKeys) return source;
      const address = String(video.currentSrc || video.src || '');
      const url = new URLRef(address);
      if ((url.protocol === 'http:' || url.protocol === 'https:') && !url.username && !url.password && address.length < 6000) {
        source = { url: address, referer: String(w.location.href), kind: /\.m3u8$/i.test(url.pathname) ? 'hls' : 'auto' };
      }
    } catch {}
    return source;
  };

  // Messages.
  /** @param {MessageEvent} message */
  const onMessage = (message) => {
    let data;
    /** @type {any} */
    let source;
    try {
      data = message.data;
      source = message.source;
    } catch {
      return;
    }
    if (!isPlainObject(data) || !hasOwn(data, 'tovelSession') || data.tovelSession !== session) return;
    // Commands and selections are taken only from this window, its parent or
    // the top window: the senders that carry them down the frame tree.
    const fromAbove = source === w || source === parentWindow || source === topWindow;
    if (hasOwn(data, 'command')) {
      if (!fromAbove) return;
      const command = data.command;
      runCommand(command);
      if (isPlainObject(command)) postToChildren({ command });
      return;
    }
    if (hasOwn(data, 'mediaOffer')) {
      if (isTop && source) receiveOffer(data.mediaOffer, source);
      return;
    }
    if (hasOwn(data, 'selectedMedia')) {
      const id = data.selectedMedia;
      if (!fromAbove || typeof id !== 'string') return;
      takeSelection(id);
      postToChildren({ selectedMedia: activeId });
      return;
    }
    if (hasOwn(data, 'surfaceCandidate')) {
      const id = data.surfaceCandidate;
      if (typeof id !== 'string' || id === '' || id !== activeId) return;
      const frame = frameElementFor(source);
      if (!frame) return;
      mask('candidate', [frame]);
      if (!isTop) post(parentWindow, { surfaceCandidate: activeId });
      return;
    }
    if (hasOwn(data, 'surfaceReady')) {
      const id = data.surfaceReady;
      if (typeof id !== 'string' || id === '' || id !== activeId) return;
      const frame = frameElementFor(source);
      if (frame) makeSurface(frame);
    }
  };
  // document.open() erases the window's listeners; adding the same listener
  // again is a no-op while it is still there, so every scan re-adds them.
  const listenOnWindow = () => {
    try {
      call(addListener, w, ['message', onMessage]);
      for (const type of ['click', 'auxclick', 'submit']) call(addListener, w, [type, guardNewContext, true]);
    } catch {}
  };
  listenOnWindow();

  // Start.
  if (filmoChoice) putFilmoMask();
  scan();
  try {
    if (Observer) {
      const observer = new Observer(() => scan());
      call(observe, observer, [d, { childList: true, subtree: true }]);
    }
  } catch {}
  try {
    scanTimer = call(setRepeating, w, [scan, 300]);
  } catch {}
})();
