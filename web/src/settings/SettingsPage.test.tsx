// The settings page's own rules: the loader's retry, the focus targets, a
// section request by nonce, out-of-list values and the back request.
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { AccountSnapshot } from "../account/accountStore";
import type { SettingsPageProps } from "./settingsProps";

vi.mock("./updateStore", () => ({
  useAppUpdate: () => ({ status: "idle", release: null, progress: 0, error: "", manualUrl: "" }),
}));
vi.mock("./AniListPanel", () => ({ AniListPanel: () => <section className="settings-card">AniList</section> }));
vi.mock("./AccountSecurityPanel", () => ({ AccountSecurityPanel: () => null }));

const guest: AccountSnapshot = { ready: true, mode: "guest", user: null, busy: false, error: "", serverUrl: "https://x.example" };

function props(patch: Partial<SettingsPageProps> = {}): SettingsPageProps {
  return {
    settings: {},
    onChange: vi.fn(),
    syncing: false,
    pending: 0,
    online: true,
    onSync: vi.fn(),
    account: guest,
    signingOut: false,
    onSignOut: vi.fn(),
    onAuth: vi.fn(),
    sleepTimer: null,
    playerActive: false,
    onSleep: vi.fn(),
    onResetSurprise: vi.fn(),
    updateSlot: <section className="update-card" />,
    ...patch,
  };
}

beforeEach(() => {
  window.scrollTo = vi.fn() as never;
});
afterEach(cleanup);

describe("SettingsPageLoader", () => {
  it("shows the failure with a reload button, and tries again on the next mount", async () => {
    const { SettingsPageLoader, setSettingsImportForTests } = await import("./SettingsPageLoader");
    setSettingsImportForTests(() => Promise.reject(new Error("chunk")));
    const first = render(<SettingsPageLoader {...props()} />);
    expect(screen.getByText("Einstellungen werden geladen …")).toBeTruthy();
    await screen.findByText("Einstellungen konnten nicht geladen werden.");
    expect(screen.getByRole("button", { name: "App neu laden" })).toBeTruthy();
    first.unmount();
    const load = vi.fn(async () => (await import("./SettingsPage")).SettingsPage);
    setSettingsImportForTests(load, false);
    render(<SettingsPageLoader {...props()} />);
    await screen.findByRole("heading", { name: "Einstellungen" }, { timeout: 10_000 });
    cleanup();
    render(<SettingsPageLoader {...props()} />);
    expect(screen.getByRole("heading", { name: "Einstellungen" })).toBeTruthy(); // at once, from the slot
    expect(load).toHaveBeenCalledTimes(1);
  });
});

describe("SettingsPage", () => {
  it("focuses the first control after a keyboard opening, the heading after a click, the entry after back", async () => {
    const { SettingsPage } = await import("./SettingsPage");
    render(<SettingsPage {...props()} />);
    const entry = document.querySelector<HTMLButtonElement>('[data-settings-entry="playback"]')!;
    fireEvent.click(entry, { detail: 0 });
    expect(document.activeElement?.tagName).toBe("SELECT");
    fireEvent.click(document.querySelector('[data-group="playback"] .settings-back')!);
    expect(document.activeElement).toBe(entry);
    fireEvent.click(document.querySelector('[data-settings-entry="privacy"]')!, { detail: 1 });
    expect(document.activeElement?.textContent).toBe("Datenschutz & Diagnosen");
  });

  it("shows an out-of-list value as the default and writes nothing until a choice", async () => {
    const { SettingsPage } = await import("./SettingsPage");
    const onChange = vi.fn();
    render(<SettingsPage {...props({ onChange, settings: { appearance: "sepia", accent: "pink", audio: "ja", diagnostics: undefined } })} />);
    fireEvent.click(document.querySelector('[data-settings-entry="appearance"]')!, { detail: 1 });
    expect(screen.getByRole("radio", { name: /Dunkel/ }).getAttribute("aria-checked")).toBe("true");
    expect(screen.getByRole("radio", { name: /Schwarz-Weiß/ }).getAttribute("aria-checked")).toBe("true");
    fireEvent.click(document.querySelector('[data-settings-entry="playback"]')!, { detail: 1 });
    expect(document.querySelector<HTMLSelectElement>('[data-group="playback"] select')!.value).toBe("auto");
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole("switch", { name: "Nächste Folge automatisch starten" }));
    expect(onChange).toHaveBeenCalledWith({ autoplay: false });
  });

  it("opens a requested section per nonce, and answers back requests", async () => {
    const { SettingsPage } = await import("./SettingsPage");
    const backRef = { current: null as (() => boolean) | null };
    const view = render(<SettingsPage {...props({ backRef, groupRequest: { id: "connections", nonce: 1 } })} />);
    expect(document.querySelector('[data-group="connections"]')!.hasAttribute("hidden")).toBe(false);
    expect(document.activeElement?.textContent).toBe("Verbindungen");
    fireEvent.click(document.querySelector('[data-settings-entry="privacy"]')!, { detail: 1 });
    view.rerender(<SettingsPage {...props({ backRef, groupRequest: { id: "connections", nonce: 2 } })} />);
    expect(document.querySelector('[data-group="connections"]')!.hasAttribute("hidden")).toBe(false);
    let answer = false;
    act(() => void (answer = backRef.current!()));
    expect(answer).toBe(true);
    expect(document.querySelector(".settings-shell")!.classList.contains("is-overview")).toBe(true);
    expect(backRef.current!()).toBe(false);
  });

  it("guest profile: sign-in buttons call onAuth with their mode", async () => {
    const { SettingsPage } = await import("./SettingsPage");
    const onAuth = vi.fn();
    render(<SettingsPage {...props({ onAuth })} />);
    fireEvent.click(document.querySelector('[data-settings-entry="profile"]')!, { detail: 1 });
    fireEvent.click(screen.getByRole("button", { name: "Konto erstellen" }));
    fireEvent.click(screen.getByRole("button", { name: "Anmelden" }));
    expect(onAuth.mock.calls).toEqual([["signup"], ["signin"]]);
  });
});
