import { cleanup, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { title } from "../testing/titles";
import { DiscoverPage, UniversalSearchPage } from "./DiscoverPage";

vi.mock("../../covers/coverLoader", () => ({ useCoverImage: () => ({ src: "", loading: false, error: true }) }));
afterEach(cleanup);

const mixed = [title("s1", { media_type: "series", year: "2019" }), title("a1"), title("f1", { media_type: "film" })];
const noop = () => undefined;

describe("search across sections", () => {
  it.each([
    ["anime first, others still running", { items: [title("a1"), title("a2")], errors: [], complete: false }, "2 Titel bisher · weitere Quellen werden durchsucht …", null],
    ["all three failing", { items: [], errors: ["Anime: weg", "Serien: weg", "Filme: weg"], complete: true }, "0 Titel gefunden", "Keine Bereiche erreichbar"],
    ["two answering, one failing", { items: mixed.slice(0, 2), errors: ["Filme: Quelle ist nicht erreichbar."], complete: true }, "2 Titel gefunden", "Nicht alle Bereiche konnten durchsucht werden"],
  ])("%s", (_name, state, status, alert) => {
    render(<UniversalSearchPage state={{ query: "nebel", error: "", ...state }} onOpen={noop} onClear={noop} onRetry={noop} />);
    expect(screen.getByRole("status").textContent).toBe(status);
    if (alert) {
      const box = screen.getByRole("alert");
      expect(box.querySelector("b")?.textContent).toBe(alert);
      expect(box.querySelectorAll("small").length).toBe(state.errors.length + 1);
      expect(document.querySelector(".empty-state")).toBeNull();
    }
  });

  it("groups by kind in order with kind labels on the cards", () => {
    render(<UniversalSearchPage state={{ query: "x", items: mixed, errors: [], complete: true, error: "" }} onOpen={noop} onClear={noop} onRetry={noop} />);
    const ids = Array.from(document.querySelectorAll("section.universal-group")).map((section) => section.id);
    expect(ids).toEqual(["universal-anime", "universal-series", "universal-film"]);
    const series = document.querySelector("#universal-series .anime-card")!;
    expect(series.getAttribute("data-media-kind")).toBe("series");
    expect(series.querySelector(".card-subtitle")?.textContent).toBe("Serie · 2019");
  });
});

describe("discover page", () => {
  it("shows the surprise card only without a query", () => {
    const view = render(<DiscoverPage items={[]} loading={false} query="" error="" onOpen={noop} onClear={noop} onRetry={noop} onSurprise={noop} />);
    expect(screen.getByRole("button", { name: "Überrasch mich" })).toBeTruthy();
    view.rerender(<DiscoverPage items={[]} loading query="nebel" error="" onOpen={noop} onClear={noop} onRetry={noop} onSurprise={noop} />);
    expect(screen.queryByRole("button", { name: "Überrasch mich" })).toBeNull();
    expect(screen.getByText("Suche läuft …")).toBeTruthy();
  });

  it("names a failing discover request", () => {
    render(<DiscoverPage items={[]} loading={false} query="" error="Server antwortet nicht." onOpen={noop} onClear={noop} onRetry={noop} onSurprise={noop} />);
    expect(screen.getByText("Entdeckungen konnten nicht geladen werden")).toBeTruthy();
    expect(screen.getByText("Server antwortet nicht.")).toBeTruthy();
  });
});
