// The calendar and the inbox against the fixture account server, with the
// real account store signed in.
import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterAll, afterEach, beforeAll, beforeEach, expect, it, vi } from "vitest";
import { startAccountServer, type AccountServer } from "../../../e2e/support/account-server.mjs";
import { signedInAccount } from "../testing/signedInAccount";

let server: AccountServer;
beforeAll(async () => {
  server = await startAccountServer({ setupCode: "code-7" });
});
afterAll(() => server.close());
beforeEach(() => server.reset());
afterEach(cleanup);

async function signedIn() {
  const account = await signedInAccount(server.url, "code-7");
  return { account, api: await import("./accountApi") };
}

const week = (items: unknown[]) => ({ week: "2026-W51", items, available_weeks: ["2026-W50", "2026-W51", "2026-W52"], fetched_at: 1_765_000_000 });
const entry = (title: string, over: Record<string, unknown> = {}) => ({
  anime: { id: title, title, cover: "" },
  id: title,
  season: 1,
  episode: 3,
  date: "2026-12-16",
  time: null,
  kind: "dub",
  audio: "de",
  language: "de-dub",
  ...over,
});

it("marks 250 unread items read in chunks of 100, 100 and 50; a failed chunk keeps its items unread", { timeout: 30_000 }, async () => {
  await signedIn();
  server.seed("notifications", { count: 250, failChunks: [2] });
  const { NotificationInbox } = await import("./NotificationInbox");
  const { dubSubscriptions } = await import("./notifications");
  render(<NotificationInbox loggedIn loadInbox={dubSubscriptions.loadInbox} markRead={dubSubscriptions.markRead} onOpenAnime={() => {}} />);
  const all = await screen.findByRole("button", { name: "Alle gelesen (250)" }, { timeout: 8_000 });
  expect((server.state.notifications as { pageCalls: (string | null)[] }).pageCalls).toEqual([null, "151", "51"]);
  fireEvent.click(all);
  await screen.findByText("Als gelesen markieren fehlgeschlagen. Bitte erneut versuchen.", undefined, { timeout: 8_000 });
  expect(server.state.notifications.readCalls).toEqual([100, 100]);
  await screen.findByRole("button", { name: "Alle gelesen (150)" }, { timeout: 8_000 });
  fireEvent.click(screen.getByRole("button", { name: "Alle gelesen (150)" }));
  await waitFor(() => expect(screen.queryByRole("button", { name: /Alle gelesen/ })).toBeNull(), { timeout: 8_000 });
  expect(server.state.notifications.readCalls).toEqual([100, 100, 100, 50]);
});

it("shows a week with its open times and the dub filter, then a 401 ends the sign-in", async () => {
  const { account, api } = await signedIn();
  const { calendarService } = await import("./calendar");
  const { ReleaseCalendar } = await import("./ReleaseCalendar");
  server.seed("calendar", { current: "2026-W51", weeks: { "2026-W51": week([entry("Sternenpfad"), entry("Nebelwald", { audio: "en" })]) } });
  const now = () => Date.UTC(2026, 11, 16, 12);
  const view = render(<ReleaseCalendar loadWeek={calendarService.loadWeek} onOpenAnime={() => {}} now={now} loggedIn />);
  await screen.findByText("KW 51 · 14.12.–20.12.2026");
  expect(screen.getByText("Sternenpfad")).toBeTruthy();
  expect(screen.queryByText("Nebelwald")).toBeNull();
  expect(screen.getByText("Uhrzeit offen")).toBeTruthy();
  fireEvent.click(screen.getByRole("radio", { name: "Englisch (Dub)" }));
  await screen.findByText("Nebelwald");
  server.script({ path: "/api/calendar", status: 401, json: { error: "unauthorized" } });
  fireEvent.click(screen.getByRole("radio", { name: "Deutsch (Dub)" }));
  await waitFor(() => expect(account.getCredentials()).toBeNull());
  view.rerender(<ReleaseCalendar loadWeek={calendarService.loadWeek} onOpenAnime={() => {}} now={now} loggedIn={account.getCredentials() !== null} />);
  expect(screen.getByText("Nur mit Tovel-Konto")).toBeTruthy();
  await expect(api.accountApiRequest("/api/calendar")).rejects.toThrow("Mit persönlichem Tovel-Konto anmelden.");
});

it("keeps cached data when the live request fails and names the failure", async () => {
  await signedIn();
  const { ReleaseCalendar } = await import("./ReleaseCalendar");
  const cached = week([entry("Sternenpfad")]);
  const cache = { read: async () => cached, write: vi.fn(async () => {}) };
  render(<ReleaseCalendar loadWeek={() => Promise.reject(new Error("x"))} cache={cache} onOpenAnime={() => {}} loggedIn />);
  await screen.findByText("Gespeicherter Stand");
  expect(screen.getByText("Sternenpfad")).toBeTruthy();
  expect(screen.getByText(/Der Kalender konnte nicht geladen werden\. Angezeigt wird der zuletzt geladene Kalender/)).toBeTruthy();
});

it("aborts a request at once when the account changes", async () => {
  const { account, api } = await signedIn();
  server.script({ path: "/api/calendar", delayMs: 5_000, json: {} });
  const pending = api.accountApiRequest("/api/calendar");
  await new Promise((resolve) => setTimeout(resolve, 50));
  const aborted = expect(pending).rejects.toThrow("Anfrage wurde abgebrochen.");
  await account.signOut();
  await aborted;
});

it.each([
  ["the inbox", "Benachrichtigungen gibt es nur mit einem persönlichen Tovel-Konto."],
  ["the calendar", "Nur mit Tovel-Konto"],
  ["the subscription of a title", "Benachrichtigungen gibt es nur mit einem persönlichen Tovel-Konto."],
])("a guest sees why %s needs an account, and “Anmelden” opens the sign-in only where one is offered", async (screenName, note) => {
  const { NotificationInbox } = await import("./NotificationInbox");
  const { ReleaseCalendar } = await import("./ReleaseCalendar");
  const { DubNotificationPanel } = await import("./DubNotificationPanel");
  const never = () => new Promise<never>(() => {});
  const guestView = (onSignIn?: () => void) =>
    screenName === "the inbox" ? (
      <NotificationInbox loggedIn={false} onSignIn={onSignIn} loadInbox={never} markRead={never} onOpenAnime={() => {}} />
    ) : screenName === "the calendar" ? (
      <ReleaseCalendar loggedIn={false} onSignIn={onSignIn} loadWeek={never} onOpenAnime={() => {}} />
    ) : (
      <DubNotificationPanel
        anime={{ id: "aniworld:kaze", refs: { aniworld: "kaze" } }}
        loggedIn={false}
        onSignIn={onSignIn}
        loadSubscriptions={never}
        subscribe={never}
        unsubscribe={never}
      />
    );
  const onSignIn = vi.fn();
  const { unmount } = render(guestView(onSignIn));
  expect(screen.getByText(note)).toBeTruthy();
  fireEvent.click(screen.getByRole("button", { name: "Anmelden" }));
  expect(onSignIn).toHaveBeenCalledTimes(1);
  unmount();
  render(guestView());
  expect(screen.getByText(note)).toBeTruthy();
  expect(screen.queryByRole("button", { name: "Anmelden" })).toBeNull();
});
