// The composed player-page script as open_player injects it. The product's own
// bytes come from build/tovel-player-script (the native composition); the
// options are written in the configuration's field order.
import { execFileSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import path from 'node:path';
import { buildDir } from './fixture.mjs';

export const sessionId = 'sess-4f1c9a7e-2b1d-4c55-9e0a-7d6b3a1f0c22';

export function playerOptions(overrides = {}) {
  const options = { url: 'http://watch.fixture.test/embed/nested', sessionId, resumeAt: 0, title: 'Folge 7 – Die lange Reise',
    accent: 'mono', isTV: false, ...overrides };
  return { url: options.url, sessionId: options.sessionId, resumeAt: options.resumeAt, title: options.title,
    accent: options.accent, isTV: options.isTV };
}

export function composedScript(options, { fired = false } = {}) {
  const tool = path.join(buildDir, 'tovel-player-script');
  if (!existsSync(tool)) throw new Error(`${tool} is missing (built with the tests)`);
  const args = [JSON.stringify(options)];
  if (fired) args.push('--fired');
  return execFileSync(tool, args, { maxBuffer: 16 * 1024 * 1024 }).toString('utf8');
}

