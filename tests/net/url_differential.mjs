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

const accept = corpus.mustAccept.map((c) => ({ c, must: true }));
const all = [...accept, ...corpus.cases.map((c) => ({ c, must: false })), ...generated().map((c) => ({ c, must: false }))];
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
    node = (c.length > 1 ? new URL(c[0], c[1]) : new URL(c[0])).href;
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
