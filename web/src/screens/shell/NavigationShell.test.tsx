import { cleanup, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { avatarLetter, connectionStatusText, shellStatus } from "./connectionTexts";
import { MediaSectionSwitcher, switcherTarget } from "./MediaSectionSwitcher";
import type { MediaSection } from "./mediaSection";
import { NavigationShell, type NavigationShellProps } from "./NavigationShell";
import { SearchField } from "./SearchField";
import { LibraryTabs } from "./SubNavigation";

afterEach(cleanup);

describe("section switcher", () => {
  it.each([
    ["ArrowLeft", 0, 2], ["ArrowUp", 0, 2], ["ArrowRight", 2, 0], ["ArrowDown", 1, 2], ["End", 0, 2], ["Home", 2, 0], ["a", 1, null], ["Tab", 1, null],
  ])("%s from option %s reaches %s", (key, from, to) => expect(switcherTarget(key, from, 3)).toBe(to));

  function switcher(value: MediaSection) {
    const onChange = vi.fn();
    render(<MediaSectionSwitcher value={value} onChange={onChange} />);
    return { onChange, options: screen.getAllByRole("radio") };
  }

  it("keeps one tab stop, moves focus with the keys and selects what it focuses", () => {
    const { onChange, options } = switcher("anime");
    expect(options.map((o) => o.tabIndex)).toEqual([0, -1, -1]);
    expect(options.map((o) => o.getAttribute("aria-checked"))).toEqual(["true", "false", "false"]);
    expect(options.map((o) => o.textContent)).toEqual(["Anime", "Serien", "Filme"]);
    const event = new KeyboardEvent("keydown", { key: "ArrowLeft", bubbles: true, cancelable: true });
    options[0].dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(options[2]);
    expect(onChange).toHaveBeenCalledWith("movies");
    fireEvent.click(options[0]);
    expect(onChange).toHaveBeenCalledTimes(1);
    fireEvent.click(options[1]);
    expect(onChange).toHaveBeenLastCalledWith("series");
    expect(screen.getByRole("radiogroup", { name: "Bereich" }).className).toBe("ms-switcher ms-switcher--anime");
  });
});

describe("connection texts", () => {
  it.each([
    [{ online: true, pending: 1 }, "1 Änderung ausstehend"],
    [{ online: true, pending: 3 }, "3 Änderungen ausstehend"],
    [{ online: true, pending: 0 }, "Synchronisiert"],
    [{ online: false, pending: 2 }, "Offline · lokal gespeichert"],
  ])("%j reads %s", (account, text) => expect(connectionStatusText(account)).toBe(text));

  it.each([["mara", "M"], ["", "?"], [null, "?"], ["ölf", "Ö"]])("avatar of %j is %s", (name, letter) => expect(avatarLetter(name)).toBe(letter));

  it.each([
    [{ guest: true, online: false, pending: 4 }, "quiet"],
    [{ guest: false, online: true, pending: 0 }, "quiet"],
    [{ guest: false, online: true, pending: 1 }, "notice"],
    [{ guest: false, online: false, pending: 0 }, "notice"],
  ])("status of %j is %s", (account, status) => expect(shellStatus(account)).toBe(status));
});

function shell(overrides: Partial<NavigationShellProps> = {}) {
  const props: NavigationShellProps = {
    page: "home", onPage: vi.fn(), newsActive: false, onNews: vi.fn(), mediaSection: "anime", onMediaSection: vi.fn(),
    animeActive: true, libraryCount: 0, account: { guest: true, online: true, pending: 0 }, onOpenSearch: vi.fn(), ...overrides,
  };
  render(<NavigationShell {...props} />);
  return props;
}

describe("navigation shell", () => {
  it("names every item and marks the active one", () => {
    const props = shell({ page: "surprise", libraryCount: 0 });
    const nav = screen.getByRole("navigation", { name: "Hauptnavigation" });
    const items = within(nav).getAllByRole("button");
    expect(items.map((item) => item.getAttribute("aria-label"))).toEqual(["Startseite", "Entdecken", "Neue Folgen", "Meine Liste", "Einstellungen"]);
    expect(items.filter((item) => item.getAttribute("aria-current") === "page").map((i) => i.title)).toEqual(["Entdecken"]);
    expect(nav.querySelectorAll("small")).toHaveLength(0);
    fireEvent.click(items[2]);
    expect(props.onNews).toHaveBeenCalled();
    const mobile = within(screen.getByRole("navigation", { name: "Hauptnavigation mobil" })).getAllByRole("button");
    expect(mobile.map((item) => item.textContent)).toEqual(["Start", "Entdecken", "Neu", "Meine Liste", "Mehr"]);
    expect(mobile[2].getAttribute("aria-label")).toBe("Neue Folgen");
  });

  it("selects home from the brand without following the link", () => {
    const props = shell({ page: "library", libraryCount: 3 });
    const [brand] = screen.getAllByRole("link", { name: "Tovel Startseite" });
    const click = new MouseEvent("click", { bubbles: true, cancelable: true });
    brand.dispatchEvent(click);
    expect(click.defaultPrevented).toBe(true);
    expect(props.onPage).toHaveBeenCalledWith("home");
    expect(screen.getByTitle("Meine Liste").querySelector("small")?.textContent).toBe("3");
  });

  it("shows the guest card and pill", () => {
    shell();
    expect(screen.getByTitle("Gastmodus – alles bleibt auf diesem Gerät").textContent).toBe("GastNur auf diesem Gerät");
    expect(screen.getByRole("status", { name: "Gastmodus" }).title).toBe("Gastmodus – keine Synchronisierung");
    expect(screen.queryByRole("button", { name: "Synchronisieren" })).toBeNull();
  });

  it("shows a signed-in user's sync state", () => {
    const onSync = vi.fn();
    shell({ page: "home", mediaSection: "movies", account: { guest: false, username: "jo", online: false, pending: 2, syncing: true, onSync } });
    const sync = screen.getByRole("button", { name: "Synchronisieren" }) as HTMLButtonElement;
    expect(sync.disabled).toBe(true);
    expect(sync.querySelector("svg")?.classList.contains("spin")).toBe(true);
    const pill = screen.getByRole("status", { name: "Offline" });
    expect([pill.className, pill.textContent]).toEqual(["online-pill is-offline", "Offline2"]);
    const card = document.querySelector(".connection-card") as HTMLElement;
    expect([card.title, card.className, card.textContent]).toEqual(["Offline – Änderungen bleiben lokal gespeichert", "connection-card profile-card", "JjoOffline · lokal gespeichert"]);
    expect(document.querySelector(".topbar-title")?.textContent).toBe("Filme");
  });
});

describe("search field and tabs", () => {
  it("limits the input and clears through its own button", () => {
    const onClear = vi.fn();
    const ref = { current: null as HTMLInputElement | null };
    const { rerender } = render(<SearchField value="" label="Anime suchen" placeholder="Anime suchen" onChange={vi.fn()} onClear={onClear} ref={ref} />);
    const input = screen.getByRole("searchbox", { name: "Anime suchen" }) as HTMLInputElement;
    expect(ref.current).toBe(input);
    expect(["maxlength", "enterkeyhint", "autocomplete", "spellcheck"].map((name) => input.getAttribute(name))).toEqual(["200", "search", "off", "false"]);
    expect(screen.queryByRole("button", { name: "Sucheingabe leeren" })).toBeNull();
    rerender(<SearchField value="x" label="Anime suchen" placeholder="Anime suchen" onChange={vi.fn()} onClear={onClear} ref={ref} />);
    fireEvent.click(screen.getByRole("button", { name: "Sucheingabe leeren" }));
    expect(onClear).toHaveBeenCalled();
  });

  it.each([[1, 1, "1 Eintrag", "1 Download fehlgeschlagen"], [2, 3, "2 Einträge", "3 Downloads fehlgeschlagen"]])(
    "library tabs with %s entries and %s failures", (count, failed, entries, failures) => {
      render(<LibraryTabs tab="saved" onTab={vi.fn()} count={count} failed={failed} />);
      expect(screen.getByLabelText(entries).textContent).toBe(String(count));
      expect(screen.getByRole("img", { name: failures }).title).toBe("Fehlgeschlagene Downloads");
    });
});
