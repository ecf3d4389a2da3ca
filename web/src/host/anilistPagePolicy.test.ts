import { describe, expect, it } from "vitest";
import { sharedTable } from "../testing/sharedTables";
import { validAniListHelp, validAniListPage } from "./anilistPagePolicy";

const CALLBACK = "https://account.tovel.dev/integrations/anilist/callback";
const STATE = "abcdefghijklmnop"; // 16 characters

function authorize(params: [string, string][]): string {
  return `https://anilist.co/api/v2/oauth/authorize?${new URLSearchParams(params)}`;
}

const good: [string, string][] = [
  ["client_id", "12345"],
  ["response_type", "code"],
  ["redirect_uri", CALLBACK],
  ["state", STATE],
];

describe("validAniListPage", () => {
  it.each([
    ["the developer-settings page", "https://anilist.co/settings/developer", true],
    ["the developer-settings page with a lone ?", "https://anilist.co/settings/developer?", true],
    ["the developer-settings page with a lone #", "https://anilist.co/settings/developer#", true],
    ["the developer-settings page with a fragment", "https://anilist.co/settings/developer#x", false],
    ["the developer-settings page with a query", "https://anilist.co/settings/developer?a=1", false],
    ["an authorization address", authorize(good), true],
    ["the parameters in another order", authorize([...good].reverse()), true],
    ["a percent-encoded callback", `https://anilist.co/api/v2/oauth/authorize?client_id=1&response_type=code&redirect_uri=${encodeURIComponent(CALLBACK)}&state=${STATE}`, true],
    ["a callback written as it stands", `https://anilist.co/api/v2/oauth/authorize?client_id=1&response_type=code&redirect_uri=${CALLBACK}&state=${STATE}`, true],
    ["a fifth parameter", authorize([...good, ["scope", "x"]]), false],
    ["a repeated state", authorize([...good.slice(0, 3), ["state", STATE], ["state", STATE]]), false],
    ["a repeated key among four pairs", authorize([good[0], good[1], ["state", STATE], ["state", STATE]]), false],
    ["another response type", authorize([good[0], ["response_type", "token"], good[2], good[3]]), false],
    ["a client id of 20 digits", authorize([["client_id", "1".repeat(20)], ...good.slice(1)]), true],
    ["a client id of 21 digits", authorize([["client_id", "1".repeat(21)], ...good.slice(1)]), false],
    ["a client id with a letter", authorize([["client_id", "12a"], ...good.slice(1)]), false],
    ["a state of 15 characters", authorize([...good.slice(0, 3), ["state", STATE.slice(1)]]), false],
    ["a state with a dot", authorize([...good.slice(0, 3), ["state", `${STATE}.`]]), false],
    ["a state of 512 characters", authorize([...good.slice(0, 3), ["state", "a".repeat(512)]]), true],
    ["a state of 513 characters", authorize([...good.slice(0, 3), ["state", "a".repeat(513)]]), false],
    ["another callback", authorize([good[0], good[1], ["redirect_uri", "https://evil.example/cb"], good[3]]), false],
    ["another path", "https://anilist.co/home", false],
    ["plain http", "http://anilist.co/settings/developer", false],
    ["another host", "https://anilist.co.evil.example/settings/developer", false],
    ["an explicit port", "https://anilist.co:443/settings/developer", false],
    ["an empty port", "https://anilist.co:/settings/developer", false],
    ["user information", "https://user@anilist.co/settings/developer", false],
    ["empty user information", "https://@anilist.co/settings/developer", false],
    ["capitals in the host", "https://AniList.co/settings/developer", false],
    ["a space", "https://anilist.co/settings/developer ", false],
    ["a tab", "https://anilist.co/settings/\tdeveloper", false],
    ["U+00A0", "https://anilist.co/settings/developer\u00a0", false],
    ["U+3000", "https://anilist.co/settings/developer\u3000", false],
    ["U+FEFF", "\ufeffhttps://anilist.co/settings/developer", false],
  ])("%s → %s", (_name, url, allowed) => {
    expect(validAniListPage(url)).toBe(allowed);
  });

  it("allows 2,048 characters and refuses 2,049", () => {
    // "./" segments vanish when the address is parsed, so only the length differs.
    const atLimit = `https://anilist.co/${"./".repeat(1005)}settings/developer?`;
    const overLimit = `https://anilist.co/${"./".repeat(1006)}settings/developer`;
    expect([atLimit.length, overLimit.length]).toEqual([2048, 2049]);
    expect(validAniListPage(atLimit)).toBe(true);
    expect(validAniListPage(overLimit)).toBe(false);
  });
});

describe("validAniListHelp", () => {
  it.each([
    ["https://docs.anilist.co/guide/auth/", true],
    ["https://docs.anilist.co/guide/auth", false],
    ["https://docs.anilist.co/guide/auth/#x", false],
    ["https://anilist.co/settings/developer", false],
  ])("%s → %s", (url, allowed) => {
    expect(validAniListHelp(url)).toBe(allowed);
  });
});

describe("the case table shared with the host's rule", () => {
  const rows = sharedTable<{ url: string; host: boolean; web: boolean; note: string }>("anilist/page_policy_cases.json");
  it.each(rows.map((row) => [row.note, row] as const))("%s", (_note, row) => {
    expect(validAniListPage(row.url) || validAniListHelp(row.url)).toBe(row.web);
  });
});
