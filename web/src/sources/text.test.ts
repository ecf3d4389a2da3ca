import { describe, expect, it } from "vitest";
import { cleanDescription, cutCodePoints, stripTags, tagsToBlanks } from "./text";

describe("text helpers", () => {
  it.each([
    ["a short text", "abc", 5, "abc"],
    ["plain letters", "abcdef", 3, "abc"],
    ["never half a surrogate pair", "ab😀c", 3, "ab😀"],
    ["pairs count once", "😀😀😀", 2, "😀😀"],
  ])("cuts %s by code points", (_name, text, limit, cut) => {
    expect(cutCodePoints(text, limit)).toBe(cut);
  });

  it.each([
    [cleanDescription, "Eins<br>Zwei&nbsp;&amp;&#160;<i>drei</i> &quot;vier&quot; &#39;f&apos;", "Eins Zwei & drei \"vier\" 'f'"],
    [cleanDescription, "&amp;quot;", "&quot;"],
    [stripTags, "Eins<br/>Zwei<i>drei</i>&amp;", "Eins Zweidrei&amp;"],
    [tagsToBlanks, "Ein <b>Licht</b>  im\nMoor.", "Ein Licht im Moor."],
  ] as const)("%o cleans descriptions", (clean, text, plain) => {
    expect(clean(text, 1200)).toBe(plain);
  });

  it("cuts a cleaned description at 1200 code points", () => {
    expect(cleanDescription("😀".repeat(1300))).toBe("😀".repeat(1200));
  });
});
