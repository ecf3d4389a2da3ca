// Diagnostics batches: with a live bearer or none at all (a guest); each
// accepted body is kept in state.diagnostics with the Authorization it came with.
export function init(state) {
  state.diagnostics = [];
}

export function register(fixture) {
  fixture.route(
    "POST",
    "/api/diagnostics",
    ({ body, headers, state }) => {
      const valid =
        body && typeof body === "object" && typeof body.session === "string" && Array.isArray(body.events) && body.events.length >= 1 && body.events.length <= 16;
      if (!valid) return { status: 400, json: { error: "invalid batch" } };
      state.diagnostics.push({ ...body, authorization: headers.authorization ?? null });
      return { status: 204 };
    },
    { auth: "optional" },
  );
}
