// The sign-in form against the fixture account server, with the real account store.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { startAccountServer, type AccountServer } from "../../../e2e/support/account-server.mjs";
import { fakeKeyring } from "../host/testHosts";

let server: AccountServer;

beforeAll(async () => {
  server = await startAccountServer({ setupCode: "code-42" });
});
afterAll(() => server.close());
beforeEach(() => server.reset());
afterEach(cleanup);

async function mountForm(mode: "signin" | "signup" = "signin") {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: null, serverUrl: server.url }));
  window.__tovelIpc = fakeKeyring().ipc;
  const store = await import("../account/accountStore");
  await vi.waitFor(() => expect(store.getAccountSnapshot().ready).toBe(true));
  const { AuthForm } = await import("./AuthForm");
  const onDone = vi.fn();
  const onModeChange = vi.fn();
  const view = render(<AuthForm mode={mode} onModeChange={onModeChange} onDone={onDone} />);
  const field = (name: string) => view.container.querySelector<HTMLInputElement>(`input[name="${name}"]`)!;
  const type = (name: string, value: string) => fireEvent.change(field(name), { target: { value } });
  const submit = () => fireEvent.click(view.container.querySelector<HTMLButtonElement>('button[type="submit"]')!, { detail: 0 });
  const logins = () => server.log().filter((entry: { path: string }) => entry.path === "/api/auth/login");
  return { store, view, field, type, submit, onDone, onModeChange, logins };
}

it("signs in with 128 emoji and refuses 129 code points before any request", async () => {
  const emoji = "😀".repeat(128);
  server.seed("users", [{ id: "u1", username: "mika", password: emoji }]);
  const form = await mountForm();
  form.type("username", "  mika ");
  form.type("password", `${emoji}😀`);
  form.submit();
  expect(await screen.findByRole("alert")).toHaveProperty("textContent", "Das Passwort darf höchstens 128 Zeichen lang sein.");
  expect(form.logins()).toHaveLength(0);
  form.type("password", emoji);
  form.submit();
  await vi.waitFor(() => expect(form.onDone).toHaveBeenCalled());
  expect(form.logins()[0].body).toMatchObject({ username: "mika", password: emoji });
  expect(form.store.getAccountSnapshot().mode).toBe("account");
});

it("keeps the fields after a 401, shows the store's text, and hides it again on a mode change", async () => {
  server.seed("users", [{ id: "u1", username: "mika", password: "richtig" }]);
  const form = await mountForm();
  form.type("username", "ab");
  form.submit();
  expect(screen.getByRole("alert").textContent).toBe("Benutzername: 3–32 Zeichen, nur Buchstaben, Ziffern sowie _ . -");
  expect(form.logins()).toHaveLength(0);
  form.type("username", "mika");
  form.type("password", "falsch");
  form.submit();
  await vi.waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Benutzername oder Passwort stimmt nicht."));
  expect(form.field("password").value).toBe("falsch");
  expect(form.field("username").value).toBe("mika");
  expect(form.onDone).not.toHaveBeenCalled();
  const { AuthForm } = await import("./AuthForm");
  form.view.rerender(<AuthForm mode="signup" onModeChange={form.onModeChange} />);
  expect(screen.queryByRole("alert")).toBeNull();
  expect(document.activeElement).toBe(form.field("username"));
});

it("runs one submission for a double click: the second click is swallowed", async () => {
  server.seed("users", [{ id: "u1", username: "mika", password: "pw" }]);
  server.script({ method: "POST", path: "/api/auth/login", delayMs: 150, status: 401, json: {} });
  const form = await mountForm();
  form.type("username", "mika");
  form.type("password", "pw");
  const button = form.view.container.querySelector<HTMLButtonElement>('button[type="submit"]')!;
  await act(async () => {
    fireEvent.click(button, { detail: 1, clientX: 50, clientY: 20 });
    fireEvent.click(button, { detail: 2, clientX: 51, clientY: 21 });
  });
  await vi.waitFor(() => expect(screen.getByRole("alert").textContent).toBe("Benutzername oder Passwort stimmt nicht."));
  expect(form.logins()).toHaveLength(1);
});
