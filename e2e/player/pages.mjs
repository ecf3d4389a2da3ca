// Invented hoster, provider and ad pages of the player-page tests, by host and path.
const html = (head, body) =>
  `<!doctype html><html lang="de"><head><meta charset="utf-8"><title>Fixture</title>${head}</head><body>${body}</body></html>`;
const page = (head, body) => ({ body: html(head, body) });
const frameStyle = 'border:0;display:block';

/** A hoster's embed page holding one clip. */
const hosterEmbed = (clipName, extra = '') =>
  page('<style>body{margin:0;background:#101014;color:#ddd;font:14px sans-serif}.bar{position:absolute;top:0;left:0;right:0;height:28px;background:#333}video{width:100%;height:100%}</style>',
    `<div class="bar">Hoster-Leiste</div><video id="v" src="/clips/${clipName}.mp4" preload="auto" controls playsinline></video>${extra}`);

// Posts what an ad frame that read the session id might post; the player
// must ignore all of it.
const hostileScript = `<script>
(() => {
  const session = window.__TOVEL_CONFIG__ ? window.__TOVEL_CONFIG__.sessionId : '';
  let rounds = 0;
  const timer = setInterval(() => {
    if (++rounds > 12) clearInterval(timer);
    const envelope = (payload) => Object.assign({ tovelSession: session }, payload);
    try {
      top.postMessage(envelope({ command: { type: 'pause' } }), '*');
      top.postMessage(envelope({ command: { type: 'seek', seconds: 3 } }), '*');
      top.postMessage(envelope({ command: { type: 'downloadSource', requestId: 'evil' } }), '*');
      parent.postMessage(envelope({ selectedMedia: '' }), '*');
      top.postMessage(envelope({ mediaOffer: { id: 42, score: 1e15, remove: false, decoded: true } }), '*');
      top.postMessage(envelope({ mediaOffer: { id: 'evil', score: Infinity, remove: false, decoded: true } }), '*');
      top.postMessage(envelope({ mediaOffer: { id: 'evil', score: NaN, remove: false } }), '*');
      top.postMessage({ tovelTelemetry: null }, '*');
      top.postMessage({ tovelTelemetry: 'progress' }, '*');
      top.postMessage({ tovelTelemetry: { sessionId: 'other-session', type: 'progress', position: 1, duration: 2, playing: true } }, '*');
      top.postMessage({ tovelTelemetry: { sessionId: session, type: 'progress', position: 1e9, duration: -5, playing: true, mediaId: 'evil' } }, '*');
    } catch (error) {
      document.title = 'hostile failed ' + error;
    }
  }, 700);
})();
</script>`;

function filmoPage(languages) {
  const rows = languages.map((language, row) => `<div class="provider-row"><span class="provider-row__lang"> ${language} </span>
    ${[0, 1, 2, 3].map((chip) => `<span class="provider-chip" role="button" data-provider-chip="${row}-${chip}">Hoster ${chip + 1}</span>`).join('')}</div>`).join('');
  return page('<style>.provider-frame__play{display:none;width:120px;height:40px}.provider-frame.is-ready .provider-frame__play{display:block}</style>',
    `${rows}<div class="provider-frame"><button class="provider-frame__play">Abspielen</button></div><script>
      window.clicks = [];
      for (const chip of document.querySelectorAll('.provider-chip')) chip.addEventListener('click', () => {
        window.clicks.push(chip.dataset.providerChip);
        setTimeout(() => document.querySelector('.provider-frame').classList.add('is-ready'), 200);
      });
      document.querySelector('.provider-frame__play').addEventListener('click', () => {
        window.clicks.push('play');
        const frame = document.createElement('iframe');
        frame.src = 'http://video.fixture.test/e/long';
        frame.style.cssText = 'border:0;width:640px;height:360px';
        document.querySelector('.provider-frame').appendChild(frame);
      });
    </script>`);
}

export function pages() {
  return {
    // A hoster page: a 60 s teaser in the top document, the episode two
    // cross-origin frames deep, an ad frame of a listed host, a hostile frame.
    'watch.fixture.test/embed/nested': page(
      `<style>body{margin:0;background:#20242c;color:#eee;font:15px sans-serif}.promo{position:absolute;left:20px;top:20px;width:300px;height:120px;background:#b02a2a;color:#fff;padding:12px}
        ol{list-style:decimal}li::marker{color:red}input::placeholder{color:red}</style>`,
      `<div class="promo" id="promo">Jetzt gewinnen!</div>
       <ol id="list"><li>Eintrag</li></ol><input id="field" placeholder="Suche"><input id="upload" type="file">
       <video id="teaser" src="/clips/60.mp4" preload="auto" style="width:480px;height:270px"></video>
       <iframe id="player" src="http://frames.fixture.test/mid.html" style="${frameStyle};width:800px;height:450px" allow="autoplay; fullscreen"></iframe>
       <iframe id="ad" src="http://banner.exoclick.com/banner.html" style="${frameStyle};width:300px;height:250px"></iframe>
       <iframe id="hostile" src="http://evil.fixture.test/hostile.html" style="${frameStyle};width:200px;height:100px"></iframe>
       <a id="blank-link" href="http://watch.fixture.test/popup.html" target="_blank">Mehr ansehen</a>
       <a id="named-link" href="http://watch.fixture.test/popup.html" target="fenster">Im Fenster</a>
       <form id="blank-form" action="http://watch.fixture.test/popup.html" target="_blank"><button id="blank-submit">Senden</button></form>
       <a id="self-link" href="http://watch.fixture.test/popup.html">Hier</a>`),
    'frames.fixture.test/mid.html': page('<style>body{margin:0;background:#000}</style>',
      `<iframe id="inner" src="http://video.fixture.test/e/long" style="${frameStyle};width:100vw;height:100vh" allow="autoplay; fullscreen"></iframe>`),
    'video.fixture.test/e/long': hosterEmbed('650'),
    // The benchmark page: the nested fixture with a clip that starts itself and
    // reports its first "playing" to the fixture (for a browser without the bridge).
    'watch.fixture.test/embed/bench': page('<style>body{margin:0;background:#000}</style>',
      `<iframe src="http://frames.fixture.test/bench-mid.html" style="${frameStyle};width:100vw;height:100vh" allow="autoplay"></iframe>`),
    'frames.fixture.test/bench-mid.html': page('<style>body{margin:0;background:#000}</style>',
      `<iframe src="http://video.fixture.test/e/bench" style="${frameStyle};width:100vw;height:100vh" allow="autoplay"></iframe>`),
    'video.fixture.test/e/bench': page('<style>body{margin:0;background:#000}video{width:100%;height:100%}</style>',
      `<video id="v" src="/clips/650.mp4" autoplay playsinline preload="auto"></video><script>
        document.getElementById('v').addEventListener('playing', () => { new Image().src = '/__beacon?playing'; }, { once: true });
      </script>`),
    'video.fixture.test/e/cut': hosterEmbed('650-cut'),
    'video.fixture.test/e/c1200': hosterEmbed('1200'),
    'frames.fixture.test/e/c300': hosterEmbed('300'),
    'frames.fixture.test/e/c1200': hosterEmbed('1200'),
    'banner.exoclick.com/banner.html': page('<style>body{margin:0;background:#ff0;font:20px sans-serif}</style>',
      '<div>Werbung</div><video src="/clips/60.mp4" autoplay muted style="width:200px;height:120px"></video>'),
    'evil.fixture.test/hostile.html': page('', `<p>Fremder Rahmen</p>${hostileScript}`),
    'watch.fixture.test/popup.html': page('', '<p>Popup</p>'),

    // The stall case: the clip is cut short after an eightieth of its bytes (about 8 s).
    'watch.fixture.test/embed/cut': page('<style>body{margin:0;background:#000}</style>',
      `<iframe src="http://video.fixture.test/e/cut" style="${frameStyle};width:800px;height:450px"></iframe>`),

    // Score cases: a 20-minute clip in a small frame and a 5-minute clip filling the page.
    'watch.fixture.test/embed/scores': page('<style>body{margin:0;background:#000}</style>',
      `<iframe id="big" src="http://frames.fixture.test/e/c300" style="${frameStyle};position:absolute;inset:0;width:100vw;height:100vh"></iframe>
       <iframe id="small" src="http://video.fixture.test/e/c1200" style="${frameStyle};position:absolute;right:0;bottom:0;width:320px;height:180px"></iframe>`),
    // Two 20-minute clips; the larger frame wins.
    'watch.fixture.test/embed/twins': page('<style>body{margin:0;background:#000}</style>',
      `<iframe id="large" src="http://frames.fixture.test/e/c1200" style="${frameStyle};width:900px;height:500px"></iframe>
       <iframe id="little" src="http://video.fixture.test/e/c1200" style="${frameStyle};width:300px;height:170px"></iframe>`),

    // A page that replaces globals before adding its video.
    'watch.fixture.test/embed/overwrite': page('', `<p>Überschriebene Globale</p><script>
      window.results = {};
      window.__TOVEL_CONFIG__ = { url: 'http://evil.test/', sessionId: 'fake-session', resumeAt: 0, title: 'X', accent: 'mono', isTV: false };
      try { window.open = () => 'page-open'; } catch (e) {}
      try { Object.defineProperty(window, 'open', { value: () => 'page-open' }); } catch (e) { results.openRedefine = String(e.name); }
      try { window.confirm = () => true; } catch (e) {}
      const ours = window.fetch;
      window.fetch = function (...args) { return ours.apply(this, args); };
      EventTarget.prototype.addEventListener = function () {};
      try { window.__tovelAds = { fake: true }; } catch (e) { results.adsAssign = String(e.name); }
      try { delete window.__tovelAds; } catch (e) { results.adsDelete = String(e.name); }
      try { Object.defineProperty(window, '__tovelAds', { value: 1 }); } catch (e) { results.adsDefine = String(e.name); }
      setTimeout(() => {
        const video = document.createElement('video');
        video.src = '/clips/650.mp4';
        video.style.cssText = 'width:640px;height:360px';
        document.body.appendChild(video);
      }, 400);
    </script>`),

    // Frames filled by script: about:blank written by document.write, and srcdoc.
    'watch.fixture.test/embed/scripted': page('<style>body{margin:0;background:#000}</style>', `<script>
      const written = document.createElement('iframe');
      written.id = 'written';
      written.style.cssText = 'border:0;width:640px;height:360px';
      document.body.appendChild(written);
      written.contentDocument.open();
      written.contentDocument.write('<!doctype html><body style="margin:0"><video src="http://watch.fixture.test/clips/650.mp4" style="width:100%;height:100%"></video></body>');
      written.contentDocument.close();
    </script>`),
    'watch.fixture.test/embed/srcdoc': page('<style>body{margin:0;background:#000}</style>',
      `<iframe id="srcdoc" style="${frameStyle};width:640px;height:360px" srcdoc='<body style="margin:0"><video src="http://watch.fixture.test/clips/650.mp4" style="width:100%;height:100%"></video></body>'></iframe>`),

    // The filmo provider's movie page: audio rows with hoster chips and a play button.
    '91.202.233.231/movies/der-lange-weg/': filmoPage(['Deutsch', 'English']),
    '91.202.233.231/movies/zwei-reihen/': filmoPage(['English', 'English']),

    // Plain pages for the overlay, the ad mask and the runner cases.
    'watch.fixture.test/blank.html': page('<style>body{margin:0;background:#334}</style>', '<p id="text">Leere Seite</p>'),
    'watch.fixture.test/mask.html': page(`<style>body{margin:0}ol li::marker{color:red}#box::before{content:"vorher";color:red}
        input::file-selector-button{color:red}dialog::backdrop{background:red}</style>`,
      `<div id="wrap"><div id="box">Kasten</div><ol><li id="chain-item"><video id="clip" style="width:320px;height:180px"></video></li></ol></div>
       <ol><li id="item">Punkt</li></ol><input id="file" type="file"><dialog id="dialog">Dialog</dialog>
       <div popover id="pop">Popover</div>`),
    'watch.fixture.test/runner.html': page('', '<p>Runner</p>'),
    'child.fixture.test/child.html': page('', '<p>Unterrahmen</p>'),
  };
}
