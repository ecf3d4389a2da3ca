import { describe, expect, it } from "vitest";
import { runLimited, titleKey } from "./titleKey";

describe("titleKey", () => {
  it.each([
    ["Attack on Titan", "attack on titan"],
    ["  Shingeki no Kyojin!  ", "shingeki no kyojin"],
    ["Pokémon: Die Serie", "pokemon die serie"],
    ["ÄÖÜ äöü ß", "aou aou ß"],
    ["Ｆｕｌｌ　Ｗｉｄｔｈ", "full width"],
    ["Re:Zero -- Starting Life", "re zero starting life"],
    ["Ⅳ ①", "iv 1"],
    ["進撃の巨人", "進撃の巨人"],
    ["Spy×Family", "spy family"],
    ["İstanbul", "istanbul"],
    ["---", ""],
  ])("%j → %j", (text, key) => {
    expect(titleKey(text)).toBe(key);
  });
});

describe("runLimited", () => {
  function gate() {
    let open!: () => void;
    let shut!: (error: Error) => void;
    const promise = new Promise<void>((resolve, reject) => {
      open = resolve;
      shut = reject;
    });
    return { promise, open, shut };
  }
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

  it("runs at most n at once, takes items in order and answers in input order", async () => {
    const gates = [gate(), gate(), gate(), gate(), gate()];
    const started: number[] = [];
    const run = runLimited([0, 1, 2, 3, 4], 2, async (item) => {
      started.push(item);
      await gates[item].promise;
      return item * 10;
    });
    await settle();
    expect(started).toEqual([0, 1]);
    gates[1].open();
    await settle();
    expect(started).toEqual([0, 1, 2]);
    gates[2].open();
    gates[0].open();
    await settle();
    expect(started).toEqual([0, 1, 2, 3, 4]);
    gates[4].open();
    gates[3].open();
    await expect(run).resolves.toEqual([0, 10, 20, 30, 40]);
  });

  it("rejects at the first failure and takes no further items", async () => {
    const gates = [gate(), gate(), gate(), gate()];
    const started: number[] = [];
    const run = runLimited([0, 1, 2, 3], 2, async (item) => {
      started.push(item);
      await gates[item].promise;
      return item;
    });
    await settle();
    gates[0].shut(new Error("Staffeln nicht erkannt."));
    await expect(run).rejects.toThrow("Staffeln nicht erkannt.");
    gates[1].open();
    await settle();
    expect(started).toEqual([0, 1]);
  });

  it("starts no more workers than items and answers an empty list at once", async () => {
    let running = 0;
    let most = 0;
    const results = await runLimited(["a", "b"], 8, async (item) => {
      most = Math.max(most, ++running);
      await settle();
      running--;
      return item.toUpperCase();
    });
    expect(results).toEqual(["A", "B"]);
    expect(most).toBe(2);
    await expect(runLimited([], 4, async () => 1)).resolves.toEqual([]);
  });
});
