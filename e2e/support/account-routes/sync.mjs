// /api/sync of the fixture account server: per user a revision, the library
// by id, the progress by key and the preferences. Events are applied in order
// and acknowledged; the revision rises by one per request that applied one.
//
// Fakes, read at every request from the seed "sync" (POST /__fixture/seed
// {"sync": {...}}, or server.seed("sync", {...}) from Node):
//   maxEvents, maxBytes      413 above them
//   poisonIds, poisonKeys    any batch holding one answers poisonStatus (422 unless given)
//   revisions                answered in place of the real revision, one per answer, in order
//   answer                   "no-settings", "bad-library" or "bad-progress" (every answer)
//   delayMs                  the answer waits that long (after applying)
//   lose                     user ids whose state the server loses before the next request
// Statuses such as 500 or a dropped answer come from the core's scripted rules.
// The batch log (ids, size, bytes, status, arrival and answer times, in order)
// is state.sync.batches (from Node: server.state.sync.batches); the core's
// request log (GET /__fixture/log) holds every batch as well.

const DEFAULT_POISON_STATUS = 422;

function emptyUserState() {
  return { revision: 0, library: new Map(), progress: new Map(), preferences: {} };
}

function isObject(value) {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function init(state) {
  state.sync = { users: new Map(), batches: [] };
}

/** The server forgets one user's state: back to revision 0 and empty. */
export function loseSyncState(state, userId) {
  state.sync.users.set(userId, emptyUserState());
}

function userState(state, userId) {
  let user = state.sync.users.get(userId);
  if (!user) {
    user = emptyUserState();
    state.sync.users.set(userId, user);
  }
  return user;
}

function applyEvents(user, events) {
  const acknowledged = [];
  for (const event of events) {
    if (!isObject(event) || typeof event.id !== "string" || typeof event.key !== "string") continue;
    const data = event.data ?? null;
    if (event.kind === "library") {
      if (data === null) user.library.delete(event.key);
      else user.library.set(event.key, data);
    } else if (event.kind === "progress") {
      if (data === null) user.progress.delete(event.key);
      else user.progress.set(event.key, data);
    } else if (event.kind === "settings") {
      if (isObject(data)) user.preferences = { ...data };
    } else {
      continue;
    }
    acknowledged.push(event.id);
  }
  if (acknowledged.length > 0) user.revision += 1;
  return acknowledged;
}

function answerOf(user, acknowledged, fakes) {
  const answer = {
    acknowledged,
    revision: Array.isArray(fakes.revisions) && fakes.revisions.length > 0 ? fakes.revisions.shift() : user.revision,
    library: [...user.library.values()],
    progress: Object.fromEntries(user.progress),
    settings: { preferences: user.preferences },
  };
  if (fakes.answer === "no-settings") delete answer.settings;
  if (fakes.answer === "bad-library") answer.library = { broken: true };
  if (fakes.answer === "bad-progress") answer.progress = { broken: 5 };
  return answer;
}

function refusal(body, raw, fakes) {
  if (!isObject(body) || typeof body.device_id !== "string" || !Array.isArray(body.events)) return 422;
  if (Number.isInteger(fakes.maxEvents) && body.events.length > fakes.maxEvents) return 413;
  if (Number.isInteger(fakes.maxBytes) && raw.length > fakes.maxBytes) return 413;
  const ids = new Set(fakes.poisonIds ?? []);
  const keys = new Set(fakes.poisonKeys ?? []);
  if (body.events.some((event) => ids.has(event?.id) || keys.has(event?.key))) {
    return fakes.poisonStatus ?? DEFAULT_POISON_STATUS;
  }
  return 0;
}

export function register(fixture) {
  fixture.route("POST", "/api/sync", async ({ body, raw, session, state, seeds }) => {
    const fakes = isObject(seeds.sync) ? seeds.sync : {};
    const userId = session.user.id;
    if (Array.isArray(fakes.lose) && fakes.lose.includes(userId)) {
      fakes.lose = fakes.lose.filter((id) => id !== userId);
      loseSyncState(state, userId);
    }
    const entry = {
      user: userId,
      ids: Array.isArray(body?.events) ? body.events.map((event) => event?.id) : [],
      size: Array.isArray(body?.events) ? body.events.length : 0,
      bytes: raw.length,
      status: 200,
      arrival: Date.now(),
      answered: 0,
    };
    state.sync.batches.push(entry);
    const status = refusal(body, raw, fakes);
    if (status !== 0) {
      entry.status = status;
      entry.answered = Date.now();
      return { status, json: { error: status === 413 ? "too large" : "refused" } };
    }
    const user = userState(state, userId);
    const answer = answerOf(user, applyEvents(user, body.events), fakes);
    if (fakes.delayMs) await new Promise((resolve) => setTimeout(resolve, fakes.delayMs));
    entry.answered = Date.now();
    return { json: answer };
  });
}
