import { cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { entry, progressOf, title } from "../testing/titles";
import { LibraryPage } from "./LibraryPage";
import { filterLibrary, foldLibraryText, progressSummaries } from "./libraryRules";

vi.mock("../../covers/coverLoader", () => ({ useCoverImage: () => ({ src: "", loading: false, error: true }) }));
afterEach(cleanup);

const items = [
  title("p", { title: "Platzhalter" }),
  title("d", { title: "Durchgeschaut" }),
  title("s", { title: "Angefangen" }),
  title("n", { title: "Neu" }),
  title("t10", { title: "Teil 10" }),
  title("t2", { title: "Teil 2" }),
  title("e", { title: "Éclair Über" }),
];
const progress = progressOf(
  entry("p", 1, 1),
  entry("d", 1, 1, { completed: true, position: 1400, duration: 1440, updated_at: 5 }),
  entry("s", 1, 3, { position: 300, duration: 1440, updated_at: 9 }),
);

describe("library rules", () => {
  const summaries = progressSummaries(progress);
  const ids = (options: Partial<Parameters<typeof filterLibrary>[1]>, withNext: string[] = []) =>
    filterLibrary(items, { search: "", filter: "all", sort: "saved", summaries, withNext: new Set(withNext), ...options }).map((i) => i.id);
  it.each([
    ["unseen counts the empty placeholder", { filter: "unseen" as const }, [], ["p", "n", "t10", "t2", "e"]],
    ["started without a next episode", { filter: "started" as const }, [], ["s"]],
    ["all completed is started with a next episode", { filter: "started" as const }, ["d"], ["d", "s"]],
    ["search without accents and in capitals", { search: "ECLAIR" }, [], ["e"]],
    ["numbers sort by value", { search: "teil", sort: "title" as const }, [], ["t2", "t10"]],
    ["recent first, the rest after", { sort: "recent" as const }, [], ["s", "d", "p", "n", "t10", "t2", "e"]],
  ])("%s", (_name, options, withNext, expected) => expect(ids(options, withNext)).toEqual(expected));

  it("folds German text", () => expect(foldLibraryText("  ÜBER Straße ")).toBe("uber straße"));
});

describe("library page", () => {
  const noop = () => undefined;
  it("counts, narrows, resets and keeps the sort", () => {
    render(<LibraryPage items={items} continueItems={[]} progress={progress} onOpen={noop} onExplore={noop} />);
    expect(screen.getByText("7 gespeicherte Titel")).toBeTruthy();
    expect(document.querySelector(".section-heading.is-redundant")).not.toBeNull();
    fireEvent.change(screen.getByLabelText("Sortieren nach"), { target: { value: "title" } });
    fireEvent.change(screen.getByLabelText("In der Merkliste suchen"), { target: { value: "zzz" } });
    expect(screen.getByRole("status").textContent).toBe("0 von 7 Titeln");
    fireEvent.click(screen.getByRole("button", { name: "Suche und Filter zurücksetzen" }));
    expect((screen.getByLabelText("In der Merkliste suchen") as HTMLInputElement).value).toBe("");
    expect((screen.getByLabelText("Sortieren nach") as HTMLSelectElement).value).toBe("title");
  });

  it("uses the singular for one saved title and the kind's empty state", () => {
    const one = render(<LibraryPage items={[items[0]]} continueItems={[]} progress={{}} onOpen={noop} onExplore={noop} />);
    expect(screen.getByText("1 gespeicherter Titel")).toBeTruthy();
    one.unmount();
    render(<LibraryPage kind="film" items={[]} continueItems={[]} progress={{}} onOpen={noop} onExplore={noop} />);
    expect(screen.getByText("Noch keine Filme gespeichert")).toBeTruthy();
    expect(screen.getByRole("button", { name: "Filme entdecken" })).toBeTruthy();
  });
});
