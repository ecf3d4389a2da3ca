// Differential run of our URL parser against Node's URL (WHATWG).
//   node url_differential.mjs DUMP-TOOL CORPUS.json
// For every case ours must refuse or print exactly Node's href; every
// must-accept case must be accepted and agree.
import { spawnSync } from "node:child_process";
import { readFileSync } from "node:fs";

const [tool, corpusPath] = process.argv.slice(2);
const corpus = JSON.parse(readFileSync(corpusPath, "utf8"));

// Combinations of the address parts the application meets, ordinary and odd.
function generated() {
  const schemes = ["http://", "https://", "HTTPS://", "http:", "https:\\\\"];
  const hosts = ["example.com", "Example.COM", "a.b.c.example.net", "93.184.216.34", "0x5d.0xb8.0xd8.0x22",
    "1572395042", "[2001:DB8:0:0:0:0:0:1]", "[::ffff:93.184.216.34]", "xn--bcher-kva.example", "bücher.example",
    "user:pw@example.com", "@example.com", "ex%41mple.com", "127.0.0.1", "10.0.0.1", "localhost"];
  const ports = ["", ":80", ":443", ":8080", ":0080", ":", ":65536"];
  const paths = ["", "/", "/a/b/c", "/a/./b/../c", "/a%2Fb", "/%7Euser", "/ä b", "\\x\\y", "/a/..%2f..", "/x?y=1#z"];
  const out = [];
  for (const s of schemes) for (const h of hosts) for (const p of ports) for (const q of paths) {
    if ((s + h + p + q).length % 3 !== 0 && s !== "http://") continue; // keep the run small but varied
    out.push([s + h + p + q]);
  }
  const bases = ["http://example.com/a/b/c?q#f", "https://user:pw@example.com:8443/a/b/", "http://[::1]/x"];
  const refs = ["", "/", "//", "///x", "x", "./x", "../x", "../../../../x", "?y", "#z", "\\x", "\\\\h/x",
    "//h:99/x", "http:x", "https:x", "http:/x", "%2e%2e", ".%2e/x", "a/%2e/b", "x y", "ä", "//ü.example/",
    "//[::1]:1/", "//1.2.3.4.5/", "//0x7f.1/p", "javascript:x", "a:b", "//a@b/"];
  for (const b of bases) for (const r of refs) out.push([r, b]);
  return out;
}

// Seeded random splices of hostile pieces, so every run checks the same extra cases.
function spliced(count) {
  let seed = 20261219;
  const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
  const starts = ["http://", "https://", "http:", "https:", "HTTP://", "http:\\\\", "//", "/", "", "?", "#", "ftp://"];
  const pieces = ["a", "B", "1", "0x7f", "08", "255", "256", ".", "..", "%2e", "%2E%2e", "%", "%41", "%zz", "%00",
    "@", ":", "::", "[", "]", "[::1]", "/", "\\", "?", "#", " ", "\t", "\n", "ü", "ß", "例", "xn--", "-", "_", "~",
    "'", "\"", "<", ">", "`", "{", "|", "^", ":80", ":443", ":65536", "user:pw@", "example.com", "127.0.0.1"];
  const bases = [undefined, "http://example.com/a/b?q#f", "https://u:p@h.example:8443/x/"];
  const out = [];
  for (let i = 0; i < count; i++) {
    let text = starts[Math.floor(random() * starts.length)];
    const n = 1 + Math.floor(random() * 8);
    for (let k = 0; k < n; k++) text += pieces[Math.floor(random() * pieces.length)];
    const base = bases[Math.floor(random() * bases.length)];
    out.push(base ? [text, base] : [text]);
  }
  return out;
}

// The other special schemes through parse_special_url: their own default ports.
function special() {
  const out = [];
  for (const s of ["ftp://", "FTP://", "ws://", "wss://", "ws:", "wss:\\\\", "ftp:/"])
    for (const h of ["example.com", "Example.COM", "0x7f.1", "[::1]", "user@example.com", "ex%41mple.com", "a b"])
      for (const p of ["", ":21", ":0021", ":80", ":443", ":65536", ":x"])
        for (const q of ["", "/a/./b/../c?x#y", "\\x"]) out.push({ special: s + h + p + q });
  return out;
}

const accept = corpus.mustAccept.map((c) => ({ c, must: true }));
const all = [...accept, ...corpus.cases.map((c) => ({ c, must: false })), ...generated().map((c) => ({ c, must: false })),
  ...spliced(4000).map((c) => ({ c, must: false })), ...special().map((c) => ({ c, must: false }))];
const input = all.map(({ c }) => JSON.stringify(c)).join("\n") + "\n";
const run = spawnSync(tool, [], { input, encoding: "utf8", maxBuffer: 1 << 26 });
if (run.status !== 0) {
  console.error("dump tool failed", run.status, run.stderr);
  process.exit(1);
}
const answers = run.stdout.trim().split("\n").map((l) => JSON.parse(l));
if (answers.length !== all.length) {
  console.error(`expected ${all.length} answers, got ${answers.length}`);
  process.exit(1);
}

let failures = 0, agreed = 0, refused = 0;
all.forEach(({ c, must }, i) => {
  let node = null;
  try {
    node = (c.special !== undefined ? new URL(c.special) : c.length > 1 ? new URL(c[0], c[1]) : new URL(c[0])).href;
  } catch {
    node = null;
  }
  const ours = answers[i];
  const show = JSON.stringify(c);
  if (ours.href !== undefined) {
    if (ours.href !== node) {
      failures++;
      console.error(`DISAGREE ${show}: ours ${JSON.stringify(ours.href)} node ${JSON.stringify(node)}`);
    } else agreed++;
  } else {
    refused++;
    if (must) {
      failures++;
      console.error(`MUST ACCEPT ${show}: refused (${ours.error}); node ${JSON.stringify(node)}`);
    }
  }
});
console.log(`${all.length} cases: ${agreed} agree, ${refused} refused, ${failures} failures`);
process.exit(failures ? 1 : 0);
