// /api/notifications of the fixture account server: an inbox in pages of 100
// with cursors, read marks, and dub subscriptions.
//
// Seed "notifications":
//   items        the inbox (any order; ids are decimal texts), or
//   count        that many generated items (ids 1..count, one minute apart)
//   failChunks   1-based numbers of /read requests that answer 500
//   pageSize     items per page (100 unless given)
//   subscriptions  initial subscription records
//   answerAudio  a subscribe answers this audio whatever was asked

import { randomBytes } from "node:crypto";

const PAGE = 100;

function generated(count) {
  const base = Date.UTC(2026, 11, 14, 18, 0);
  return Array.from({ length: count }, (_, i) => ({
    id: String(i + 1),
    anime: { id: `fixture-${(i % 7) + 1}`, title: `Sternenpfad ${(i % 7) + 1}`, cover: "", refs: { aniworld: `sternenpfad-${(i % 7) + 1}` } },
    season: 1 + (i % 3),
    episode: 1 + (i % 12),
    audio: i % 4 === 0 ? "en" : "de",
    available_at: base + i * 60_000 - Math.floor(i / 40) * 86_400_000,
    read: false,
  }));
}

function inbox(state, seeds) {
  if (!state.notifications.items) {
    const seed = seeds.notifications ?? {};
    state.notifications.items = (seed.items ?? generated(seed.count ?? 0)).map((item) => ({ ...item }));
  }
  return state.notifications.items;
}

export function init(state) {
  state.notifications = { items: null, subscriptions: null, readCalls: [], pageCalls: [] };
  state.counters.notificationReads = state.notifications.readCalls;
}

export function register(fixture) {
  fixture.route("GET", "/api/notifications", ({ query, state, seeds }) => {
    const size = seeds.notifications?.pageSize ?? PAGE;
    const after = query.get("after");
    state.notifications.pageCalls.push(after);
    const sorted = [...inbox(state, seeds)].sort((a, b) => (BigInt(b.id) > BigInt(a.id) ? 1 : BigInt(b.id) < BigInt(a.id) ? -1 : 0));
    const rest = after ? sorted.filter((item) => /^\d+$/.test(String(item.id)) && BigInt(item.id) < BigInt(after)) : sorted;
    const page = rest.slice(0, size);
    const last = page.at(-1);
    return { json: { items: page, next_cursor: last && /^\d{1,19}$/.test(last.id) ? last.id : (after ?? "0") } };
  });

  fixture.route("POST", "/api/notifications/read", ({ body, state, seeds }) => {
    const number = state.notifications.readCalls.length + 1;
    const ids = Array.isArray(body?.ids) ? body.ids : [];
    state.notifications.readCalls.push(ids.length);
    if ((seeds.notifications?.failChunks ?? []).includes(number)) return { status: 500, json: { error: "scripted failure" } };
    const wanted = new Set(ids);
    for (const item of inbox(state, seeds)) if (wanted.has(item.id)) item.read = true;
    return { json: { ok: true } };
  });

  const subscriptions = (state, seeds) => (state.notifications.subscriptions ??= [...(seeds.notifications?.subscriptions ?? [])]);

  fixture.route("GET", "/api/notifications/subscriptions", ({ state, seeds }) => ({ json: { items: subscriptions(state, seeds) } }));

  fixture.route("POST", "/api/notifications/subscribe", ({ body, state, seeds }) => {
    if (!body?.anime?.id || (body.audio !== "de" && body.audio !== "en")) return { status: 400, json: { error: "bad request" } };
    const made = {
      id: randomBytes(16).toString("hex"),
      audio: seeds.notifications?.answerAudio ?? body.audio,
      anime: { id: body.anime.id, title: body.anime.title, refs: body.anime.refs ?? {} },
      created_at: Date.now(),
      last_checked_at: null,
      initialized: false,
      error: null,
    };
    subscriptions(state, seeds).push(made);
    return { json: made };
  });

  fixture.route("POST", "/api/notifications/unsubscribe", ({ body, state, seeds }) => {
    const list = subscriptions(state, seeds);
    const at = list.findIndex((entry) => entry.id === body?.id);
    if (at < 0) return { status: 404, json: { error: "not found" } };
    list.splice(at, 1);
    return { json: { ok: true } };
  });
}
