// Sign-in, registration and sign-out. Registration needs the setup code as
// bearer; every answer carries a fresh token, a future expires_at and the
// user with the name lower-cased.
export function init(state) {
  state.logins = [];
}

function credentialsOf(body) {
  const username = typeof body?.username === "string" ? body.username.trim() : "";
  const password = typeof body?.password === "string" ? body.password : "";
  return { username, password };
}

export function register(fixture) {
  fixture.route(
    "POST",
    "/api/auth/register",
    ({ token, body }) => {
      if (token !== fixture.settings.setupCode) return { status: 401, json: { error: "setup code refused" } };
      const { username, password } = credentialsOf(body);
      if (username.length < 3 || username.length > 32 || password === "") return { status: 422, json: { error: "invalid" } };
      if (fixture.findUser(username)) return { status: 409, json: { error: "taken" } };
      const user = fixture.addUser({ username, password });
      return { status: 201, json: fixture.issueSession(user) };
    },
    { auth: "none" },
  );

  fixture.route(
    "POST",
    "/api/auth/login",
    ({ body, state }) => {
      const { username, password } = credentialsOf(body);
      const user = fixture.findUser(username);
      state.logins.push({ username, device_id: body?.device_id, previous_token: body?.previous_token });
      if (!user || user.password !== password) return { status: 401, json: { error: "wrong name or password" } };
      return { json: fixture.issueSession(user) };
    },
    { auth: "none" },
  );

  fixture.route("POST", "/api/auth/logout", ({ token }) => {
    fixture.revoke(token);
    return { status: 204 };
  });
}
