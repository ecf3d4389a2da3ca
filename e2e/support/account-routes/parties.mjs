// The watch-party relay of the fixture account server: a WebSocket endpoint on
// /api/parties/ws (node:http's upgrade event, node:crypto for the handshake
// and a small frame reader and writer), rooms with 4-character codes and the
// room rules the client relies on.
//
// Test hooks (no bearer needed; JSON bodies):
//   POST /api/parties/__drop     {actor?, device?}  ends matching sockets without a close frame
//   POST /api/parties/__raw      {actor?, device?, kind}  sends a hostile frame: "oversized",
//                                "binary", "notjson", "foreign", "wrongauth", "unknown"
//   POST /api/parties/__delay    {ms}   every answer of the relay waits that long
//   POST /api/parties/__pongs    {on}   false: pings get no pong
//   GET  /api/parties/__rooms    the rooms and the message log
// From Node the same is reachable as state.party (see `init`).

import { createHash, randomInt } from "node:crypto";

const GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
const ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
const MAX_PARTICIPANTS = 12;
const ROOM_MS = 6 * 3_600_000;

// ---------------------------------------------------------------- frames

function frame(opcode, payload) {
  const data = Buffer.isBuffer(payload) ? payload : Buffer.from(payload ?? "");
  let head;
  if (data.length < 126) head = Buffer.from([0x80 | opcode, data.length]);
  else if (data.length < 65_536) {
    head = Buffer.alloc(4);
    head[0] = 0x80 | opcode;
    head[1] = 126;
    head.writeUInt16BE(data.length, 2);
  } else {
    head = Buffer.alloc(10);
    head[0] = 0x80 | opcode;
    head[1] = 127;
    head.writeBigUInt64BE(BigInt(data.length), 2);
  }
  return Buffer.concat([head, data]);
}

/** Reads client frames (masked) from a socket; calls onFrame(opcode, payload) per complete message. */
function frameReader(onFrame) {
  let buffer = Buffer.alloc(0);
  let parts = [];
  let partsOpcode = 0;
  return (chunk) => {
    buffer = Buffer.concat([buffer, chunk]);
    for (;;) {
      if (buffer.length < 2) return;
      const fin = (buffer[0] & 0x80) !== 0;
      const opcode = buffer[0] & 0x0f;
      const masked = (buffer[1] & 0x80) !== 0;
      let length = buffer[1] & 0x7f;
      let offset = 2;
      if (length === 126) {
        if (buffer.length < 4) return;
        length = buffer.readUInt16BE(2);
        offset = 4;
      } else if (length === 127) {
        if (buffer.length < 10) return;
        length = Number(buffer.readBigUInt64BE(2));
        offset = 10;
      }
      const maskAt = offset;
      if (masked) offset += 4;
      if (buffer.length < offset + length) return;
      const payload = Buffer.from(buffer.subarray(offset, offset + length));
      if (masked) for (let i = 0; i < payload.length; i += 1) payload[i] ^= buffer[maskAt + (i % 4)];
      buffer = buffer.subarray(offset + length);
      if (opcode === 0) {
        parts.push(payload);
        if (fin) {
          onFrame(partsOpcode, Buffer.concat(parts));
          parts = [];
        }
      } else if (opcode >= 8 || fin) onFrame(opcode, payload);
      else {
        parts = [payload];
        partsOpcode = opcode;
      }
    }
  };
}

// ---------------------------------------------------------------- rooms

function newCode(rooms) {
  for (;;) {
    const code = Array.from({ length: 4 }, () => ALPHABET[randomInt(ALPHABET.length)]).join("");
    if (!rooms.has(code)) return code;
  }
}

function publicRoom(room) {
  return {
    code: room.code,
    host: room.host,
    expiresAt: room.expiresAt,
    mediaRevision: room.mediaRevision,
    media: room.media,
    playback: { ...room.playback },
    participants: room.participants.map((p) => ({ ...p })),
  };
}

export function init(state) {
  state.party = { rooms: new Map(), connections: new Set(), delayMs: 0, pongs: true, messages: [] };
}

export function register(fixture) {
  const party = () => fixture.state.party;

  function deliver(connection, text, opcode = 1) {
    const send = () => {
      if (!connection.socket.destroyed) connection.socket.write(frame(opcode, text));
    };
    if (party().delayMs > 0) setTimeout(send, party().delayMs);
    else send();
  }

  const sendJson = (connection, message) => deliver(connection, JSON.stringify(message));

  function broadcast(room) {
    const message = { type: "room", room: publicRoom(room) };
    for (const connection of party().connections) if (connection.code === room.code) sendJson(connection, message);
  }

  function participantOf(room, connection) {
    return room.participants.find((p) => p.actor === connection.actor && p.device === connection.device);
  }

  function enter(connection, room) {
    const existing = participantOf(room, connection);
    if (existing) {
      existing.connected = true;
      if (existing.reason === "disconnected") existing.reason = existing.ready ? "ready" : "preparing";
    } else {
      if (room.participants.length >= MAX_PARTICIPANTS) return sendJson(connection, { type: "error", error: "room_full" });
      room.participants.push({ actor: connection.actor, device: connection.device, ready: false, connected: true, required: room.media ? false : true, reason: "preparing" });
    }
    connection.code = room.code;
    broadcast(room);
  }

  function handle(connection, message) {
    const { rooms } = party();
    party().messages.push({ actor: connection.actor, device: connection.device ?? message.device, message });
    const error = (code) => sendJson(connection, { type: "error", error: code });
    if (message.type === "auth") {
      const session = fixture.sessionOf(message.token);
      if (!session || typeof message.device !== "string" || message.device === "") {
        error("unauthorized");
        return connection.socket.end(frame(8, Buffer.from([0x03, 0xe8])));
      }
      connection.actor = session.user.id;
      connection.device = message.device;
      return sendJson(connection, { type: "authenticated", actor: connection.actor, device: connection.device });
    }
    if (!connection.actor) return error("unauthorized");
    if (message.type === "ping") {
      if (party().pongs) sendJson(connection, { type: "pong" });
      return;
    }
    if (message.type === "create") {
      const code = newCode(rooms);
      const now = Date.now();
      const room = {
        code,
        host: connection.actor,
        expiresAt: now + ROOM_MS,
        mediaRevision: 0,
        media: null,
        playback: { position: 0, duration: 0, serverTime: now, revision: 0, seq: 0, actor: "", device: "", playing: false },
        participants: [],
      };
      rooms.set(code, room);
      return enter(connection, room);
    }
    if (message.type === "join") {
      const room = rooms.get(String(message.code ?? ""));
      if (!room) return error("room_unavailable");
      return enter(connection, room);
    }
    const room = rooms.get(connection.code ?? "");
    if (!room) return error("not_in_room");
    const me = participantOf(room, connection);
    if (message.type === "leave") {
      room.participants = room.participants.filter((p) => p !== me);
      connection.code = null;
      sendJson(connection, { type: "left" });
      return broadcast(room);
    }
    if (message.type === "ready") {
      if (message.revision !== room.playback.revision || typeof message.ready !== "boolean" || !me) return error("stale_or_invalid_ready");
      me.ready = message.ready;
      me.reason = typeof message.reason === "string" ? message.reason : message.ready ? "ready" : "preparing";
      return broadcast(room);
    }
    if (message.type === "media" || message.type === "playback") {
      if (room.host !== connection.actor) return error("host_only");
      if (message.revision !== room.playback.revision) return error("stale_command");
      const now = Date.now();
      const base = { serverTime: now, revision: room.playback.revision + 1, seq: Number(message.seq) || 0, actor: connection.actor, device: connection.device };
      if (message.type === "media") {
        const media = message.media;
        if (!media || typeof media.id !== "string" || typeof media.refs !== "object") return error("invalid_media");
        room.mediaRevision += 1;
        room.media = media;
        room.playback = { ...base, position: 0, duration: 0, playing: false, action: { type: "media", actor: connection.actor, device: connection.device, revision: base.revision, at: now } };
        for (const p of room.participants) Object.assign(p, { required: true, ready: false, reason: p.connected ? "preparing" : "disconnected" });
        return broadcast(room);
      }
      const { position, duration, playing } = message.playback ?? {};
      if (!Number.isFinite(position) || !Number.isFinite(duration) || typeof playing !== "boolean") return error("stale_command");
      if (playing && room.participants.some((p) => p.required !== false && !(p.connected && p.ready))) return error("not_ready");
      const type = playing !== room.playback.playing ? (playing ? "play" : "pause") : "seek";
      room.playback = { ...base, position, duration, playing, action: { type, actor: connection.actor, device: connection.device, revision: base.revision, at: now } };
      return broadcast(room);
    }
    return error("unknown_type");
  }

  function disconnect(connection) {
    if (!party().connections.delete(connection)) return;
    const room = party().rooms.get(connection.code ?? "");
    const me = room && participantOf(room, connection);
    if (me) {
      me.connected = false;
      me.reason = "disconnected";
      broadcast(room);
    }
  }

  fixture.upgrade("/api/parties/ws", (req, socket) => {
    const key = req.headers["sec-websocket-key"];
    if (typeof key !== "string" || req.headers.upgrade?.toLowerCase() !== "websocket") return socket.destroy();
    const accept = createHash("sha1").update(key + GUID).digest("base64");
    socket.write(`HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: ${accept}\r\n\r\n`);
    socket.setNoDelay(true);
    const connection = { socket, actor: null, device: null, code: null };
    party().connections.add(connection);
    socket.on(
      "data",
      frameReader((opcode, payload) => {
        if (opcode === 8) {
          socket.end(frame(8, payload.subarray(0, 2)));
          return disconnect(connection);
        }
        if (opcode === 9) return socket.write(frame(10, payload));
        if (opcode !== 1) return;
        let message;
        try {
          message = JSON.parse(payload.toString("utf8"));
        } catch {
          return;
        }
        if (message && typeof message === "object") handle(connection, message);
      }),
    );
    socket.on("close", () => disconnect(connection));
    socket.on("error", () => disconnect(connection));
  });

  const matching = (body) =>
    [...party().connections].filter((c) => (body?.actor === undefined || c.actor === body.actor) && (body?.device === undefined || c.device === body.device));

  fixture.route(
    "POST",
    "/api/parties/__drop",
    ({ body }) => {
      const hit = matching(body);
      for (const connection of hit) connection.socket.destroy();
      return { json: { dropped: hit.length } };
    },
    { auth: "none" },
  );

  fixture.route(
    "POST",
    "/api/parties/__raw",
    ({ body }) => {
      const hit = matching(body);
      for (const connection of hit) sendHostile(connection, body?.kind);
      return { json: { sent: hit.length } };
    },
    { auth: "none" },
  );

  function sendHostile(connection, kind) {
    const room = party().rooms.get(connection.code ?? "");
    switch (kind) {
      case "oversized":
        return deliver(connection, JSON.stringify({ type: "pong", pad: "x".repeat(32_769) }));
      case "binary":
        return deliver(connection, Buffer.from(JSON.stringify({ type: "pong" })), 2);
      case "notjson":
        return deliver(connection, "{not json");
      case "foreign":
        return sendJson(connection, { type: "room", room: { ...publicRoom(room), code: room.code === "ZZZZ" ? "YYYY" : "ZZZZ" } });
      case "wrongauth":
        return sendJson(connection, { type: "authenticated", actor: "someone-else", device: connection.device });
      default:
        return sendJson(connection, { type: "surprise" });
    }
  }

  fixture.route("POST", "/api/parties/__delay", ({ body }) => ((party().delayMs = Number(body?.ms) || 0), { json: { ok: true } }), { auth: "none" });
  fixture.route("POST", "/api/parties/__pongs", ({ body }) => ((party().pongs = body?.on !== false), { json: { ok: true } }), { auth: "none" });
  fixture.route(
    "GET",
    "/api/parties/__rooms",
    () => ({ json: { rooms: [...party().rooms.values()].map(publicRoom), messages: party().messages } }),
    { auth: "none" },
  );
}
