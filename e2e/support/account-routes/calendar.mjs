// /api/calendar of the fixture account server: the weeks the test seeds.
//
// Seed "calendar" (POST /__fixture/seed {"calendar": {...}}):
//   weeks     {"2026-W51": answer, ...}  answers by week, served as they are
//   current   the week answered without a `week` query
//   delayMs   every answer waits that long
//   failStatus  every answer is this status (until the seed changes)
// A 401, a 500 or a dropped answer come from the core's scripted rules.

export function init(state) {
  state.calendar = { requests: [] };
}

export function register(fixture) {
  fixture.route("GET", "/api/calendar", async ({ query, state, seeds }) => {
    const seed = seeds.calendar ?? {};
    const week = query.get("week") ?? seed.current;
    state.calendar.requests.push({ week: query.get("week"), audio: query.get("audio") });
    if (seed.delayMs) await new Promise((resolve) => setTimeout(resolve, seed.delayMs));
    if (seed.failStatus) return { status: seed.failStatus, json: { error: "scripted failure" } };
    const answer = seed.weeks?.[week];
    if (answer === undefined) return { status: 404, json: { error: "unknown week" } };
    return typeof answer === "string" ? { body: answer, type: "application/json" } : { json: answer };
  });
}
