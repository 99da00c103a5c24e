// The download server's stand-in (velmaris-fake-download-server, built with the tests) as a child
// of a suite: it serves each PATH STATUS BODY triple of `args`, and counts the requests per path.
import path from 'node:path';
import readline from 'node:readline';
import { buildDir, spawnGroup, stopGroup } from './harness.js';

const fakeDownloadServer = path.join(buildDir, 'bin', 'velmaris-fake-download-server');

export async function startDownloadServer(args) {
  const child = spawnGroup(fakeDownloadServer, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const pending = [];
  lines.on('line', (line) => pending.shift()?.(line.trim()));
  const next = () => new Promise((resolve) => pending.push(resolve));
  const origin = await Promise.race([
    next(),
    child.exited.then(({ code }) => {
      throw new Error(`the fake download server ended with ${code}`);
    }),
  ]);
  return {
    origin,
    async hits(endpoint) {
      const answer = next();
      child.stdin.write(`hits ${endpoint}\n`);
      return Number(await answer);
    },
    async stop() {
      child.stdin.end();
      await stopGroup(child);
    },
  };
}
