import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AnimeRecord } from "../titles/records";
import { LanguageSwitchDialog, StartFeedbackPanel } from "./PlaybackViews";

afterEach(cleanup);

const anime: AnimeRecord = { id: "aniworld:glockenwald", title: "Glockenwald", cover: "", description: "", refs: {} };
const episode = { number: 2, title: "Die Glocke", languages: ["de-dub" as const], url: "" };

describe("playback start panel", () => {
  it("while working: spinner, busy region and the cancel action", () => {
    const onCancel = vi.fn();
    render(
      <StartFeedbackPanel
        feedback={{ kind: "playback", anime, episode, season: 1, audio: "en" }}
        loggedIn
        detailsShown={false}
        onSignIn={vi.fn()}
        onRetry={vi.fn()}
        onCancel={onCancel}
      />,
    );
    const region = screen.getByRole("region", { name: "Wiedergabestart" });
    expect(region.getAttribute("aria-busy")).toBe("true");
    expect(region.querySelector("svg.spin")).not.toBeNull();
    expect(screen.getByRole("status").textContent).toBe("Folge wird vorbereitet …");
    expect(region.querySelector("small")?.textContent).toBe("Staffel 1 · Folge 2 · Englisch angefragt");
    const cancel = screen.getByRole("button", { name: "Wiedergabestart abbrechen" });
    expect(cancel.textContent).toBe("Abbrechen");
    expect(document.activeElement).toBe(cancel);
    fireEvent.click(cancel);
    expect(onCancel).toHaveBeenCalled();
  });

  it("a guest's message offers the sign-in, nobody else's", () => {
    const onSignIn = vi.fn();
    const feedback = { kind: "playback" as const, anime, episode, season: 0, audio: "de" as const, message: "Für geschützte Online-Wiedergabe bitte anmelden." };
    const { rerender } = render(
      <StartFeedbackPanel feedback={feedback} loggedIn={false} detailsShown onSignIn={onSignIn} onRetry={vi.fn()} onCancel={vi.fn()} />,
    );
    expect(screen.getByRole("status").textContent).toBe("Für geschützte Online-Wiedergabe bitte anmelden.");
    expect(screen.getByRole("region").querySelector("small")?.textContent).toBe("Film · Deutsch angefragt");
    fireEvent.click(screen.getByRole("button", { name: "Anmelden" }));
    expect(onSignIn).toHaveBeenCalled();
    expect(screen.queryByRole("button", { name: "Erneut versuchen" })).toBeNull();
    expect(screen.getByRole("button", { name: "Wiedergabehinweis ausblenden" }).textContent).toBe("Ausblenden");
    rerender(<StartFeedbackPanel feedback={feedback} loggedIn detailsShown onSignIn={onSignIn} onRetry={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.queryByRole("button", { name: "Anmelden" })).toBeNull();
    expect(screen.getByRole("button", { name: "Erneut versuchen" })).not.toBeNull();
  });

  it("a resume start names its own texts", () => {
    render(<StartFeedbackPanel feedback={{ kind: "resume", anime }} loggedIn detailsShown onSignIn={vi.fn()} onRetry={vi.fn()} onCancel={vi.fn()} />);
    expect(screen.getByRole("status").textContent).toBe("Fortsetzen wird vorbereitet …");
    expect(screen.getByRole("region").querySelector("small")?.textContent).toBe("Titeldaten und gespeicherte Position werden geladen.");
  });
});

describe("language-switch dialog", () => {
  it("asks before continuing in English; the scrim and the close button cancel", () => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    const pending = { anime, episode, season: 1, audio: "en" as const, excluded: [], attempts: 0, intent: 1 };
    const { container } = render(<LanguageSwitchDialog pending={pending} onConfirm={onConfirm} onCancel={onCancel} />);
    const dialog = screen.getByRole("dialog");
    expect(dialog.getAttribute("aria-labelledby")).toBe("language-title");
    expect(screen.getByRole("heading").textContent).toBe("Auf Englisch fortfahren?");
    expect(dialog.querySelector(".choice-context")?.textContent).toBe("Glockenwald · Staffel 1, Folge 2");
    expect(dialog.querySelector(".language-confirm")?.textContent).toBe("Ab hier geht es auf Englisch weiter. Der Fortschritt bleibt erhalten.");
    fireEvent.click(screen.getByRole("button", { name: "Auf Englisch fortfahren" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    fireEvent.mouseDown(container.querySelector(".modal-scrim")!);
    fireEvent.click(screen.getByRole("button", { name: "Schließen" }));
    expect(onCancel).toHaveBeenCalledTimes(2);
  });
});
