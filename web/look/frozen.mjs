// Screenshots of a built page with every animation held at the same moments, for
// comparing two builds pixel by pixel (tools/compare_shots.py).
//   node look/frozen.mjs DIST OUT_DIR
import { mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './cdp.mjs';
import { startServer } from './serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const [dist, out] = process.argv.slice(2).map((p) => resolve(p));
mkdirSync(out, { recursive: true });

const SCREENS = [
  ['install-welcome', { mode: 'install' }],
  ['install-progress', { mode: 'install', to: 'progress', run: 'hang', fraction: 0.625, lines: 4 }],
  ['uninstall-done', { mode: 'uninstall', to: 'done' }],
];
// A hundredth of a second past each quarter: the backdrop's motion changes on the quarter
// seconds, and a moment exactly on one could show either side of the change.
const MOMENTS = [0.5, 3.25, 6.5, 9.75, 13].map((t) => t + 0.01);

const { server, origin } = await startServer(dist, join(here, 'mock.js'));
const browser = await launchChromium({ width: 1120, height: 720 });
try {
  for (const [name, query] of SCREENS) {
    await browser.page('Page.navigate', { url: `${origin}/index.html?${new URLSearchParams(query)}` });
    for (let i = 0; i < 200; i++) {
      await new Promise((r) => setTimeout(r, 100));
      if (await browser.evaluate(`!!document.getElementById('look-result')`)) break;
    }
    for (const t of MOMENTS) {
      await browser.evaluate(`(() => {
        for (const a of document.getAnimations()) { a.pause(); a.currentTime = ${t * 1000}; }
        for (const s of document.querySelectorAll('svg')) { s.pauseAnimations(); s.setCurrentTime(${t}); }
        return new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
      })()`);
      const { data } = await browser.page('Page.captureScreenshot', { format: 'png' });
      writeFileSync(join(out, `${name}-${t}s.png`), Buffer.from(data, 'base64'));
    }
  }
} finally {
  await browser.close();
  server.close();
}
