import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { participantLabels, retryTarget, StartView, WatchPartyPanel } from "./WatchPartyPanel";

afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("retry targets", () => {
  const join = { kind: "join" as const, code: "K7M4" };
  it.each([
    ["a join that ended in room_full", "room_full", join, "", null],
    ["a join that timed out", "Party connection timed out", join, "", join],
    ["a lost room", "Party disconnected", join, "AB2C", { kind: "rejoin", code: "AB2C" }],
    ["a sign-in code", "unauthorized", { kind: "create" as const }, "AB2C", null],
    ["a failed create", "capacity", { kind: "create" as const }, "", { kind: "create" }],
    ["an expired room after create", "room_expired", { kind: "create" as const }, "AB2C", { kind: "create" }],
  ])("%s", (_name, code, intent, lastRoom, target) => expect(retryTarget(code, intent, lastRoom)).toEqual(target));
});

it("labels participants by role and numbers the devices of one account", () => {
  const p = (actor: string, device: string) => ({ actor, device, ready: true, connected: true, reason: "ready" as const });
  expect(participantLabels([p("b", "1"), p("me", "x"), p("c", "2"), p("b", "3"), p("me", "y")], "me")).toEqual([
    "Teilnehmer 1 · Gerät 1",
    "Du · Gerät 1",
    "Teilnehmer 2",
    "Teilnehmer 1 · Gerät 2",
    "Du · Gerät 2",
  ]);
});

describe("the panel", () => {
  it("cleans each keystroke of the invite code and refuses codes with I, O, 0 or 1", () => {
    const onStart = vi.fn();
    render(<StartView onStart={onStart} />);
    const field = screen.getByPlaceholderText("z. B. K7M4") as HTMLInputElement;
    let text = "";
    for (const key of ["k", "7", "-", "m", " ", "4"]) {
      text = field.value + key;
      fireEvent.change(field, { target: { value: text } });
    }
    expect(field.value).toBe("K7M4");
    fireEvent.change(field, { target: { value: "ab0c" } });
    fireEvent.click(screen.getByRole("button", { name: "Beitreten" }));
    expect(screen.getByRole("alert").textContent).toBe("Der Code hat 4 Zeichen: Buchstaben und Ziffern 2–9, ohne I und O.");
    expect(onStart).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "k7m4" } });
    fireEvent.click(screen.getByRole("button", { name: "Beitreten" }));
    expect(onStart).toHaveBeenCalledWith({ kind: "join", code: "K7M4" });
  });

  it("waits for a sign-in expiry beyond setTimeout's reach in steps", async () => {
    vi.useFakeTimers();
    const delays: number[] = [];
    const real = globalThis.setTimeout;
    vi.spyOn(globalThis, "setTimeout").mockImplementation(((run: () => void, ms?: number) => {
      delays.push(ms ?? 0);
      return real(() => {}, 0);
    }) as typeof setTimeout);
    localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: "account", user: { id: "u-1", username: "mika" }, serverUrl: "http://127.0.0.1:1", expires_at: Date.now() + 40 * 86_400_000 }));
    vi.resetModules();
    const { WatchPartyPanel: Panel, MAX_TIMER_MS } = await import("./WatchPartyPanel");
    const account = await import("../account/accountStore");
    await vi.waitFor(() => expect(account.getAccountSnapshot().mode).toBe("account"));
    render(<Panel />);
    expect(delays).toContain(MAX_TIMER_MS);
    expect(delays.every((ms) => ms <= MAX_TIMER_MS)).toBe(true);
    vi.restoreAllMocks();
  });

  it("shows the guest note when nobody is signed in", () => {
    localStorage.clear();
    render(<WatchPartyPanel onSignIn={() => {}} />);
    expect(screen.getByText(/Watch-Partys gibt es nur mit einem persönlichen Tovel-Konto/)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Anmelden" })).toBeTruthy();
  });
});
