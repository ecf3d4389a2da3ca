// Derives the ad-host list web/public/adblock-hosts.txt and its notice
// web/public/adblock-NOTICE.txt from a copy of EasyList. Run by hand; the
// output is committed. Nothing is downloaded: the caller supplies the file.
//   node tools/gen_adblock_hosts.mjs PATH/easylist.txt           write both files
//   node tools/gen_adblock_hosts.mjs PATH/easylist.txt --check   fail when they differ
//                                                                 (the generation time aside)
// The copy used is Debian's (package webext-ublock-origin-chromium, taken
// apart with dpkg-deb -x, never installed): …/assets/thirdparties/easylist/easylist.txt.
import { createHash } from "node:crypto";
import { readFileSync, statSync, writeFileSync, existsSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const check = args.includes("--check");
const sourcePath = args.find((a) => !a.startsWith("--"));
const sourceLabel =
  (args.find((a) => a.startsWith("--source=")) ?? "").slice("--source=".length) ||
  "Debian package webext-ublock-origin-chromium 1.67.0+dfsg-1~deb12u1";
if (!sourcePath) {
  console.error("usage: node tools/gen_adblock_hosts.mjs PATH/easylist.txt [--check] [--source=LABEL]");
  process.exit(2);
}

const MAX_HOSTS = 20000;
const MAX_HOST_BYTES = 22;
// Established ad-only roots; each is kept only when the list itself blocks it
// or one of its subdomains.
const AD_ONLY_ROOTS = [
  "doubleclick.net",
  "googlesyndication.com",
  "adnxs.com",
  "taboola.com",
  "outbrain.com",
  "popads.net",
  "propellerads.com",
  "exoclick.com",
  "criteo.com",
];

const outside = JSON.parse(readFileSync(join(root, "src/net/outside_hosts.json"), "utf8"));
const neverBlocked = outside.neverBlocked;
if (!Array.isArray(neverBlocked) || neverBlocked.length !== 19) throw new Error("outside_hosts.json: neverBlocked must list 19 roots");

const isNeverBlocked = (host) =>
  host === "127.0.0.1" || host === "::1" || host === "[::1]" ||
  neverBlocked.some((r) => host === r || host.endsWith("." + r));

// The rule the application's parser applies to every listed host.
const validHost = (host) =>
  host.length <= 253 &&
  host.includes(".") &&
  /^[a-z0-9.-]+$/.test(host) &&
  host.split(".").every((l) => l.length >= 1 && l.length <= 63 && !l.startsWith("-") && !l.endsWith("-"));

const bytes = readFileSync(sourcePath);
const text = bytes.toString("utf8");
const sha256 = createHash("sha256").update(bytes).digest("hex");
// EasyList's own "Last modified" line is an unfilled placeholder in this copy:
// the version is the file's modification time as shipped (UTC).
const mtime = statSync(sourcePath).mtime;
const pad = (n) => String(n).padStart(2, "0");
const version =
  `${mtime.getUTCFullYear()}${pad(mtime.getUTCMonth() + 1)}${pad(mtime.getUTCDate())}` +
  `${pad(mtime.getUTCHours())}${pad(mtime.getUTCMinutes())}`;

// Only unconditional host rules: "||host^" with nothing before or after.
const ruled = new Set();
for (const raw of text.split("\n")) {
  const line = raw.replace(/\r$/, "");
  const match = /^\|\|([a-z0-9.-]+)\^$/.exec(line);
  if (match) ruled.add(match[1]);
}
const chosen = new Set([...ruled]);
for (const rootHost of AD_ONLY_ROOTS)
  if ([...ruled].some((h) => h === rootHost || h.endsWith("." + rootHost))) chosen.add(rootHost);

const candidates = [...chosen].filter((h) => validHost(h) && !isNeverBlocked(h));
const selected = new Set(candidates);
// The matcher tries every parent domain: a host under a selected parent adds nothing.
const parentSelected = (host) => {
  for (let dot = host.indexOf("."); dot !== -1; dot = host.indexOf(".", dot + 1))
    if (selected.has(host.slice(dot + 1))) return true;
  return false;
};
const byteOrder = (a, b) => (Buffer.compare(Buffer.from(a), Buffer.from(b)));
const hosts = candidates
  .filter((h) => !parentSelected(h))
  .sort((a, b) => a.length - b.length || byteOrder(a, b))
  .slice(0, MAX_HOSTS)
  .sort(byteOrder);
if (hosts.length === 0) throw new Error("no host selected");
const longest = Math.max(...hosts.map((h) => h.length));
if (longest > MAX_HOST_BYTES) throw new Error(`a selected host is ${longest} bytes long`);

const generated = new Date().toISOString().replace("Z", "+00:00");
const header = [
  "# Tovel ad-host list: host names taken from EasyList, by the EasyList authors (https://easylist.to/)",
  `# Source list: easylist.txt from ${sourceLabel}`,
  `# Upstream version: ${version} sha256:${sha256}`,
  `# Generated: ${generated}`,
  "# Licence: CC BY-SA 3.0 Unported or any later version, chosen from EasyList's dual licence (GPL-3+ or CC BY-SA 3.0+)",
  "# Licence text: https://creativecommons.org/licenses/by-sa/3.0/ - source licence: https://easylist.to/pages/licence.html",
  `# Selection: only unconditional ||domain^ host rules of EasyList plus a few established ad-only roots the list confirms; at most ${MAX_HOSTS} hosts, short domain roots preferred`,
  "# Excluded: application, provider, hoster and challenge hosts; no regular-expression rules, rule options, cosmetic rules or scriptlets",
  "# Format: one lower-case host per line, sorted in byte order",
];
const list = [...header, ...hosts].map((l) => l + "\r\n").join("");

const notice = [
  "Tovel ad-host list (adblock-hosts.txt)",
  "",
  "adblock-hosts.txt is a domain-only subset derived from EasyList",
  "(https://easylist.to/), written by the EasyList authors.",
  "",
  "EasyList is offered under the GNU General Public License, version 3 or",
  "later, and under the Creative Commons Attribution-ShareAlike 3.0 Unported",
  "licence or any later version. This subset takes the Creative Commons",
  "Attribution-ShareAlike 3.0 Unported licence (CC BY-SA 3.0):",
  "https://creativecommons.org/licenses/by-sa/3.0/",
  "EasyList licence page: https://easylist.to/pages/licence.html",
  "",
  `Source: easylist.txt from ${sourceLabel}, version ${version},`,
  `SHA-256 ${sha256}.`,
  "",
  "Changes made to EasyList:",
  "- only unconditional ||domain^ host rules were kept, plus a few established",
  "  ad-only host roots that the list itself confirms;",
  `- at most ${MAX_HOSTS} hosts, short domain roots preferred (a host whose parent`,
  "  domain is listed is left out, since the parent already covers it);",
  "- application, provider, video-hoster and challenge hosts were excluded;",
  "- regular-expression rules, rule options, exception rules, cosmetic rules and",
  "  scriptlets were dropped;",
  "- comment lines record the upstream version and its SHA-256 digest.",
  "",
  "The derived host data stays under the same CC BY-SA terms. The list is",
  "reviewed and regenerated with tools/gen_adblock_hosts.mjs before a build; the",
  "application never downloads or refreshes it. It holds no automatic refresh,",
  "no regular-expression or cosmetic filters, no scriptlets and no extension",
  "runtime, and it is not the full EasyList.",
  "",
].join("\n");

const listPath = join(root, "web/public/adblock-hosts.txt");
const noticePath = join(root, "web/public/adblock-NOTICE.txt");
if (check) {
  const withoutTime = (t) => t.split("\r\n").filter((l) => !l.startsWith("# Generated: ")).join("\r\n");
  let stale = false;
  if (!existsSync(listPath) || withoutTime(readFileSync(listPath, "utf8")) !== withoutTime(list)) {
    console.error(`${listPath} differs from what ${sourcePath} gives`);
    stale = true;
  }
  if (!existsSync(noticePath) || readFileSync(noticePath, "utf8") !== notice) {
    console.error(`${noticePath} differs from what ${sourcePath} gives`);
    stale = true;
  }
  process.exit(stale ? 1 : 0);
}
writeFileSync(listPath, list);
writeFileSync(noticePath, notice);
console.log(`${hosts.length} hosts (longest ${longest} bytes), version ${version}`);
