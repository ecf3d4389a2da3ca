// Playback offers: seed "playback" with a PlaybackResult (or a function of
// the request body); counters.playback counts the requests.
export function init(state) {
  state.counters.playback = 0;
}

function defaultResult(fixture, body) {
  const audio = body?.audio === "en" ? "en" : "de";
  return {
    status: "available",
    audio,
    season: body?.season ?? 1,
    episode: body?.episode ?? 1,
    streams: [
      {
        provider: "fixture",
        hoster: "Fixture",
        player_url: `${fixture.url}/player/${encodeURIComponent(body?.anime?.id ?? "title")}`,
        language: `${audio}-dub`,
        embed_verified: true,
      },
    ],
    errors: [],
    message: "",
    playback_verified: true,
  };
}

export function register(fixture) {
  for (const path of ["/api/playback", "/api/media/playback"]) {
    fixture.route("POST", path, ({ body, state, seeds }) => {
      state.counters.playback += 1;
      const seeded = seeds.playback;
      const result = typeof seeded === "function" ? seeded(body) : (seeded ?? defaultResult(fixture, body));
      return { json: result };
    });
  }
}
