// Account management (the account's facts, password change, signing out the
// other sign-ins) and the AniList link of the settings page. The AniList side
// is a stand-in for the account server's own work: no request leaves it.
//
// Seeds read at every request:
//   accountCreatedAt   ms, the created_at of every account (default 2025-03-05)
//   anilist            { [userId]: partial link record, merged over the default }
//   anilistItems       { [userId]: list items }
//   anilistOAuthUrl    address answered by oauth/start in place of the built one
import { randomBytes } from "node:crypto";

const DEFAULT_CREATED_AT = Date.UTC(2025, 2, 5, 13, 5);
const CALLBACK = "https://account.tovel.dev/integrations/anilist/callback";
const TOKEN = /^[A-Za-z0-9._~+/-]{20,8000}={0,2}$/;

export function init(state) {
  state.anilist = new Map();
  state.passwordChanges = [];
}

function linkOf(state, seeds, userId) {
  if (!state.anilist.has(userId)) {
    state.anilist.set(userId, {
      status: "disconnected",
      connected: false,
      username: null,
      lastSync: 0,
      pending: 0,
      error: "",
      oauthAvailable: false,
      oauthClientId: null,
      oauthClientConfigured: false,
      cooldownUntil: 0,
      ...(seeds.anilist?.[userId] ?? {}),
    });
  }
  return state.anilist.get(userId);
}

const liveSessions = (state, userId) =>
  [...state.sessions.values()].filter((entry) => entry.user.id === userId && !entry.revoked && entry.expires_at > Date.now());

function revokeOthers(state, session) {
  const others = liveSessions(state, session.user.id).filter((entry) => entry.token !== session.token);
  for (const entry of others) entry.revoked = true;
  return others.length;
}

const passwordOk = (text) => typeof text === "string" && text !== "" && [...text].length <= 128;

export function register(fixture) {
  fixture.route("GET", "/api/auth/account", ({ session, state, seeds }) => ({
    json: {
      user: session.user,
      created_at: seeds.accountCreatedAt ?? DEFAULT_CREATED_AT,
      expires_at: session.expires_at,
      active_sessions: liveSessions(state, session.user.id).length,
    },
  }));

  fixture.route("POST", "/api/auth/password", ({ session, state, body }) => {
    const user = [...state.users.values()].find((entry) => entry.id === session.user.id);
    if (!passwordOk(body?.current_password) || !passwordOk(body?.new_password)) return { status: 422, json: { error: "invalid" } };
    if (!user || user.password !== body.current_password) return { status: 403, json: { error: "wrong password" } };
    user.password = body.new_password;
    state.passwordChanges.push(session.user.id);
    return { json: { ok: true, revoked_sessions: revokeOthers(state, session) } };
  });

  fixture.route("POST", "/api/auth/logout-others", ({ session, state, body }) => {
    const user = [...state.users.values()].find((entry) => entry.id === session.user.id);
    if (!passwordOk(body?.current_password)) return { status: 422, json: { error: "invalid" } };
    if (!user || user.password !== body.current_password) return { status: 403, json: { error: "wrong password" } };
    return { json: { ok: true, revoked_sessions: revokeOthers(state, session) } };
  });

  const anilist = "/api/integrations/anilist/";
  fixture.route("GET", `${anilist}status`, ({ session, state, seeds }) => ({ json: linkOf(state, seeds, session.user.id) }));

  fixture.route("GET", `${anilist}list`, ({ session, state, seeds }) => {
    const link = linkOf(state, seeds, session.user.id);
    return { json: { items: link.connected ? (seeds.anilistItems?.[session.user.id] ?? []) : [] } };
  });

  fixture.route("POST", `${anilist}connect`, ({ session, state, seeds, body }) => {
    const token = typeof body?.token === "string" ? body.token : "";
    if (token.length > 8000) return { status: 413, json: {} };
    if (!TOKEN.test(token) || token.startsWith("refused")) return { status: 422, json: {} };
    const link = linkOf(state, seeds, session.user.id);
    Object.assign(link, { status: "connected", connected: true, username: "fixture-anilist", error: "" });
    return { json: link };
  });

  fixture.route("POST", `${anilist}disconnect`, ({ session, state, seeds }) => {
    const link = linkOf(state, seeds, session.user.id);
    Object.assign(link, { status: "disconnected", connected: false, username: null, lastSync: 0, pending: 0 });
    return { json: link };
  });

  fixture.route("POST", `${anilist}sync`, ({ session, state, seeds }) => {
    const link = linkOf(state, seeds, session.user.id);
    if (!link.connected) return { status: 409, json: {} };
    const items = seeds.anilistItems?.[session.user.id] ?? [];
    Object.assign(link, { status: "connected", lastSync: Date.now(), pending: items.filter((item) => !item.mapped).length });
    return { json: link };
  });

  fixture.route("POST", `${anilist}oauth/client`, ({ session, state, seeds, body }) => {
    const id = typeof body?.client_id === "string" ? body.client_id : "";
    const secret = typeof body?.client_secret === "string" ? body.client_secret : "";
    if (!/^[0-9]{1,20}$/.test(id) || !/^[\x21-\x7e]{16,512}$/.test(secret)) return { status: 422, json: {} };
    const link = linkOf(state, seeds, session.user.id);
    Object.assign(link, { oauthAvailable: true, oauthClientId: id, oauthClientConfigured: true });
    return { json: link };
  });

  fixture.route("POST", `${anilist}oauth/start`, ({ session, state, seeds }) => {
    const link = linkOf(state, seeds, session.user.id);
    if (!link.oauthAvailable) return { status: 409, json: {} };
    if (seeds.anilistOAuthUrl) return { json: { url: seeds.anilistOAuthUrl } };
    const query = new URLSearchParams({
      client_id: link.oauthClientId ?? "4242",
      redirect_uri: CALLBACK,
      response_type: "code",
      state: randomBytes(16).toString("hex"),
    });
    return { json: { url: `https://anilist.co/api/v2/oauth/authorize?${query}` } };
  });
}
