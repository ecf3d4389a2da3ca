// The player-page pieces are served and embedded as they stand: plain
// JavaScript, one IIFE per file, CR LF line ends, and the built web interface
// carries the three public ones byte for byte.
//   node tests/player_page/pieces_check.mjs REPO
import { readFileSync, existsSync } from 'node:fs';
import path from 'node:path';

const [repo] = process.argv.slice(2);
const pieces = ['web/public/player-optional-init.js', 'web/public/player-ads.js', 'web/public/player-bridge.js',
  'web/player-page/overlay.js'];
let failures = 0;
const fail = (text) => {
  failures++;
  console.log(`FAIL ${text}`);
};
for (const piece of pieces) {
  const bytes = readFileSync(path.join(repo, piece));
  const text = bytes.toString('utf8');
  if (/(^|[^\r])\n/.test(text) || /\r(?!\n)/.test(text)) fail(`${piece}: line ends other than CR LF`);
  if (!text.startsWith('// @ts-check\r\n')) fail(`${piece}: does not start with // @ts-check`);
  const code = text.split('\r\n').filter((line) => line.trim() !== '' && !line.startsWith('//'));
  if (code[0] !== '(() => {' || code[code.length - 1] !== '})();') fail(`${piece}: not one IIFE`);
  if (/^\s*(import|export)\s/m.test(text)) fail(`${piece}: uses modules`);
  try {
    new Function(text);
  } catch (error) {
    fail(`${piece}: ${error.message}`);
  }
  if (piece.startsWith('web/public/')) {
    const dist = path.join(repo, 'web/dist', path.basename(piece));
    if (!existsSync(dist)) fail(`${piece}: missing from the built interface`);
    else if (!readFileSync(dist).equals(bytes)) fail(`${piece}: the built interface carries other bytes`);
  }
}
console.log(failures ? `${failures} failed` : `${pieces.length} pieces as they stand`);
process.exit(failures ? 1 : 0);
