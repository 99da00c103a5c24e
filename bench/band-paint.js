// Paints the band page built from the band's painters (ui/bench/band-paint) in MiniBrowser
// through WebKitWebDriver under Xvfb, and prints the frame cost of a one-hour, 5,000-phrase
// project beside a project holding only the first minute's phrases, at zoom 1 and 5.
import { withPage } from './minibrowser.js';

const pageDir = process.argv[2];
const GOAL = 1.25;

const ms = (v) => `${v.toFixed(3)} ms`;

const status = await withPage('band-paint', pageDir, { width: 1700, height: 700 }, 120000, async (driver) => {
  await driver.wait(async () => driver.executeScript('return typeof window.__bandPaintBench === "function"'), 20000);
  const r = await driver.executeScript('return window.__bandPaintBench()');
  console.log(`band-paint: ${r.phrases} phrases on 8 tracks over 1 h, baseline ${r.minutePhrases} phrases of the first minute`);
  let worst = 0;
  for (const zoom of [1, 5]) {
    const z = r[`zoom${zoom}`];
    const ratio = z.full.p95 / z.minute.p95;
    worst = Math.max(worst, ratio);
    console.log(`band-paint: zoom ${zoom}: full project median ${ms(z.full.median)}, p95 ${ms(z.full.p95)}; ` +
      `baseline (first minute only) median ${ms(z.minute.median)}, p95 ${ms(z.minute.p95)}; p95 ratio ${ratio.toFixed(2)}`);
  }
  console.log(`band-paint: p95 ratio ${worst.toFixed(2)} (goal ≤ ${GOAL})`);
});
process.exit(status);
