// Skip times: seed "skips" with { "<mal_id>:<episode>": intervals, default: intervals }.
export function register(fixture) {
  fixture.route("GET", "/api/skips", ({ query, seeds }) => {
    const table = seeds.skips ?? {};
    const key = `${query.get("mal_id")}:${query.get("episode")}`;
    const intervals = table[key] ?? table.default ?? [
      { type: "op", start: 90, end: 180 },
      { type: "ed", start: 1300, end: 1390 },
    ];
    return { json: { intervals } };
  });
}
