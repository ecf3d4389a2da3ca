// The root with the real account and bank stores and host bridge (over the
// fake command bridge), the account-server client replaced by a script.
import { act, cleanup, configure, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { deferred, fakeKeyring } from "../host/testHosts";
import type { AnimeRecord, PlaybackResult } from "../titles/records";

// Each case loads the whole interface afresh: give it room on a busy machine.
vi.setConfig({ testTimeout: 30_000 });
configure({ asyncUtilTimeout: 10_000 });

const server = vi.hoisted(() => ({
  loadDetails: vi.fn(),
  requestPlayback: vi.fn(),
  loadDiscover: vi.fn(),
  searchTitles: vi.fn(async () => []),
  loadCachedDetails: vi.fn(async () => undefined),
}));
vi.mock("../server/serverClient", async (original) => ({ ...(await original<object>()), ...server }));

const TITLE: AnimeRecord = { id: "aniworld:glockenwald", title: "Glockenwald", cover: "", description: "", refs: { aniworld: "glockenwald" } };
const DETAILS: AnimeRecord = {
  ...TITLE,
  seasons: [{ number: 1, episodes: [1, 2].map((n) => ({ number: n, title: `Folge ${n}`, languages: ["de-dub" as const], url: "" })) }],
};

async function mountGuest() {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: "guest", user: null, serverUrl: "", expires_at: 0 }));
  const keyring = fakeKeyring();
  window.__tovelIpc = keyring.ipc;
  const { App } = await import("./App");
  render(<App />);
  await waitFor(() => expect(document.querySelector(".app-shell")).not.toBeNull());
  return keyring;
}

beforeEach(() => {
  window.scrollTo = () => {}; // jsdom draws nothing to scroll
  for (const fn of Object.values(server)) fn.mockReset();
  server.searchTitles.mockResolvedValue([]);
  server.loadCachedDetails.mockResolvedValue(undefined);
  server.loadDiscover.mockResolvedValue([TITLE]);
  server.loadDetails.mockResolvedValue(DETAILS);
});
afterEach(() => {
  cleanup();
  delete window.__tovelIpc;
});

async function openDiscoverCard() {
  fireEvent.click(document.querySelector<HTMLButtonElement>(".side-nav .nav-item[aria-label='Entdecken']")!);
  const card = await waitFor(() => {
    const found = document.querySelector<HTMLButtonElement>(".discover-content button.anime-card");
    expect(found).not.toBeNull();
    return found!;
  });
  fireEvent.click(card);
  await screen.findByRole("button", { name: "Folge 1 abspielen" });
}

describe("application root", () => {
  it("closing the details while a start resolves cancels it: its late offers never open a player", async () => {
    const keyring = await mountGuest();
    await openDiscoverCard();
    const answer = deferred<PlaybackResult>();
    server.requestPlayback.mockReturnValue(answer.promise);
    fireEvent.click(screen.getByRole("button", { name: "Folge 1 abspielen" }));
    await screen.findByRole("region", { name: "Wiedergabestart" });
    fireEvent.click(screen.getByRole("button", { name: "Schließen" }));
    await act(async () =>
      answer.resolve({
        status: "available",
        audio: "de",
        season: 1,
        episode: 1,
        streams: [{ provider: "relay", hoster: "R", player_url: "http://127.0.0.1:9/p", language: "de-dub", embed_verified: true }],
        errors: [],
        message: "",
        playback_verified: true,
      }),
    );
    expect(keyring.ipc.invoke.mock.calls.some(([command]) => command === "open_player")).toBe(false);
    expect(screen.queryByRole("region", { name: "Wiedergabestart" })).toBeNull();
    expect(document.querySelector(".player-overlay")).toBeNull();
  });

  it("a guest's start ends with the sign-in offer of the start panel", async () => {
    await mountGuest();
    await openDiscoverCard();
    server.requestPlayback.mockRejectedValue(new Error("Für geschützte Online-Wiedergabe bitte anmelden."));
    fireEvent.click(screen.getByRole("button", { name: "Folge 1 abspielen" }));
    const status = await screen.findByText("Für geschützte Online-Wiedergabe bitte anmelden.");
    expect(status.getAttribute("role")).toBe("status");
    fireEvent.click(screen.getByRole("button", { name: "Anmelden" }));
    expect(screen.getByRole("dialog", { name: "Anmelden" })).not.toBeNull();
    expect(screen.queryByRole("region", { name: "Wiedergabestart" })).toBeNull();
  });

  it("a stale details answer is dropped: the later title wins", async () => {
    const OTHER: AnimeRecord = { ...TITLE, id: "aniworld:nebelhafen", title: "Nebelhafen" };
    server.loadDiscover.mockResolvedValue([TITLE, OTHER]);
    const slow = deferred<AnimeRecord>();
    server.loadDetails.mockImplementation((title: AnimeRecord) =>
      title.id === TITLE.id ? slow.promise : Promise.resolve({ ...OTHER, seasons: DETAILS.seasons }),
    );
    await mountGuest();
    fireEvent.click(document.querySelector<HTMLButtonElement>(".side-nav .nav-item[aria-label='Entdecken']")!);
    const cards = await waitFor(() => {
      const found = [...document.querySelectorAll<HTMLButtonElement>(".discover-content button.anime-card")];
      expect(found).toHaveLength(2);
      return found;
    });
    fireEvent.click(cards[0]);
    fireEvent.click(cards[1]);
    await screen.findByRole("dialog", { name: "Nebelhafen" });
    await act(async () => slow.resolve(DETAILS));
    expect(screen.getByRole("dialog", { name: "Nebelhafen" })).not.toBeNull();
    expect(screen.queryByRole("dialog", { name: "Glockenwald" })).toBeNull();
  });
});
