// @vitest-environment node
import { beforeAll, expect, it } from "vitest";
import { build } from "vite";

// Builds in memory; the files of public/ are copied as they are, so they are
// looked up where they stand.
const webRoot = decodeURIComponent(new URL("../..", import.meta.url).pathname);
const publicFiles = new Set(Object.keys(import.meta.glob("/public/*")).map((path) => path.replace(/^\/public\//, "")));
const manifestText = Object.values(
  import.meta.glob<string>("/public/tovel.webmanifest", { query: "?raw", import: "default", eager: true }),
)[0];
const emitted = new Map<string, string>();
let html = "";

beforeAll(async () => {
  const result = await build({ root: webRoot, logLevel: "silent", build: { write: false } });
  for (const output of Array.isArray(result) ? result : [result]) {
    if (!("output" in output)) continue;
    for (const file of output.output) {
      emitted.set(file.fileName, file.type === "chunk" ? file.code : String(file.source));
    }
  }
  html = emitted.get("index.html") ?? "";
}, 60_000);

function exists(reference: string): boolean {
  const path = reference.slice(2);
  return emitted.has(path) || publicFiles.has(path);
}

function tags(source: string): string[] {
  return [...source.matchAll(/<(meta|link|script|title|div)\b[^>]*>/g)].map((match) => match[0]);
}

it("loads the main module, then preloads the host bridge, account store and cache, then the stylesheet", () => {
  const head = html.slice(html.indexOf("<head>"), html.indexOf("</head>"));
  const loads = tags(head).filter((tag) => /<script|rel="(modulepreload|stylesheet)"/.test(tag));
  expect(loads).toHaveLength(5);
  expect(loads[0]).toMatch(/^<script type="module" crossorigin src="\.\/assets\/index-[\w-]+\.js">$/);
  expect(loads.slice(1, 4).map((tag) => tag.match(/^<link rel="modulepreload" crossorigin href="\.\/assets\/(\w+)-[\w-]+\.js">$/)?.[1])).toEqual([
    "native",
    "account",
    "cache",
  ]);
  expect(loads[4]).toMatch(/^<link rel="stylesheet" crossorigin href="\.\/assets\/style-[\w-]+\.css">$/);
});

it("emits what the boot reaches: the cache and the bank's request helper", () => {
  const code = [...emitted.values()].join("\n");
  expect(code).toContain("tovel-cache");
  expect(code).toContain("/api/sync");
});

it("keeps the settings page and its panels in a chunk of their own, loaded only on demand", () => {
  // Texts of the account panel, the AniList panel and its store.
  const panelTexts = ["Kontodetails werden geladen …", "Verbunden als", "AniList-Anfrage läuft bereits.", "Einstellungsbereiche"];
  const holders = (text: string) => [...emitted].filter(([name, code]) => name.endsWith(".js") && code.includes(text)).map(([name]) => name);
  for (const text of panelTexts) {
    expect(holders(text)).toHaveLength(1);
    expect(holders(text)[0]).toMatch(/^assets\/SettingsPage-[\w-]+\.js$/);
  }
  // The loader and the update banner stay in the main bundle.
  expect(holders("Einstellungen werden geladen …")[0]).toMatch(/^assets\/index-[\w-]+\.js$/);
  expect(holders("Jetzt updaten")[0]).toMatch(/^assets\/index-[\w-]+\.js$/);
  expect(html).not.toContain("SettingsPage-");
});

it("keeps the page's head and an empty root in the body", () => {
  expect(html).toMatch(/^<!doctype html>\s*<html lang="de">/);
  for (const line of [
    '<meta charset="UTF-8" />',
    '<meta name="viewport" content="width=device-width,initial-scale=1,viewport-fit=cover,interactive-widget=resizes-content" />',
    '<meta name="theme-color" content="#111315" />',
    '<meta name="apple-mobile-web-app-capable" content="yes" />',
    '<link rel="icon" type="image/svg+xml" href="./tovel.svg" />',
    '<link rel="manifest" href="./tovel.webmanifest" />',
    '<link rel="apple-touch-icon" href="./tovel-180.png" />',
    "<title>Tovel · Dein Anime-Zuhause</title>",
  ]) {
    expect(html).toContain(line);
  }
  // The shell allows scripts of the page's own origin only: nothing inline.
  expect(html).not.toMatch(/<script(?![^>]*\bsrc=)[^>]*>/);
  const body = html.slice(html.indexOf("<body>") + 6, html.indexOf("</body>")).trim();
  expect(body).toBe('<div id="root"></div>');
});

it("finds every file the page and its manifest name, all relative to the page", () => {
  const references = [...html.matchAll(/(?:src|href)="([^"]+)"/g)].map((match) => match[1]);
  expect(references.length).toBeGreaterThan(0);
  for (const reference of references) {
    expect(reference.startsWith("./")).toBe(true);
    expect(exists(reference), reference).toBe(true);
  }
  // The manifest's icons are bare names beside it.
  const manifest = JSON.parse(manifestText) as { icons: { src: string }[] };
  expect(manifest.icons.length).toBeGreaterThan(0);
  for (const icon of manifest.icons) {
    expect(icon.src).toMatch(/^[\w-]+\.png$/);
    expect(exists(`./${icon.src}`), icon.src).toBe(true);
  }
});

it("emits exactly one stylesheet", () => {
  expect([...emitted.keys()].filter((name) => name.endsWith(".css"))).toHaveLength(1);
});

it("keeps the AniList page policy out of the preloaded chunks", () => {
  const native = html.match(/\.\/assets\/native-[\w-]+\.js/)![0];
  const code = emitted.get(native.slice(2)) ?? "";
  expect(code).toMatch(/import\(`\.\/anilistPagePolicy-[\w-]+\.js`\)/);
  expect(code).not.toContain("oauth/authorize");
});
