// The built page in a real browser (Debian's headless Chromium) at the window's size:
// a screenshot of every screen under build/page-look/, and the layout rules that only
// a browser can show.
import assert from 'node:assert/strict';
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './cdp.mjs';
import { startServer } from './serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, '../dist');
const shots = resolve(here, '../../build/page-look');

let server;
let origin;
let browser;
before(async () => {
  mkdirSync(shots, { recursive: true });
  ({ server, origin } = await startServer(dist, join(here, 'mock.js')));
  browser = await launchChromium({ width: 1120, height: 720 });
});
after(async () => {
  await browser?.close();
  server?.close();
});

// Opens the page on a scenario of the stand-in bridge (see mock.js) and waits for the
// page to have measured itself, its screen's fade-up over.
async function look(query, { reducedMotion = false, screenshot } = {}) {
  await browser.page('Emulation.setEmulatedMedia', {
    features: [{ name: 'prefers-reduced-motion', value: reducedMotion ? 'reduce' : 'no-preference' }],
  });
  await browser.page('Page.navigate', {
    url: `${origin}/index.html?${new URLSearchParams(query)}`,
  });
  let text = null;
  for (let i = 0; i < 200 && text === null; i++) {
    await new Promise((r) => setTimeout(r, 100));
    text = await browser.evaluate(`document.getElementById('look-result')?.textContent ?? null`);
  }
  assert.ok(text, 'the page ran and measured itself');
  if (screenshot) {
    const { data } = await browser.page('Page.captureScreenshot', { format: 'png' });
    writeFileSync(join(shots, `${screenshot}.png`), Buffer.from(data, 'base64'));
  }
  return JSON.parse(text);
}

const SCREENS = [
  ['1-install-welcome', { mode: 'install' }],
  ['2-install-progress', { mode: 'install', to: 'progress', run: 'hang', fraction: 0.625, lines: 4 }],
  ['3-install-done', { mode: 'install', to: 'done' }],
  ['4-uninstall-welcome', { mode: 'uninstall' }],
  ['5-uninstall-progress', { mode: 'uninstall', to: 'progress', run: 'hang', fraction: 0.4, lines: 3 }],
  ['6-uninstall-done', { mode: 'uninstall', to: 'done' }],
  ['7-install-failed', { mode: 'install', to: 'progress', run: 'fail', fraction: 0.5, lines: 5 }],
  ['8-seven-lines', { mode: 'install', to: 'progress', run: 'hang', fraction: 1.5, lines: 7 }],
];

describe('the page build', () => {
  it('is four files: the shell, one module script, one style sheet, the logo', () => {
    const files = readdirSync(dist, { recursive: true }).filter((f) => f.includes('.')).sort();
    assert.equal(files.length, 4, files.join(', '));
    const [script] = files.filter((f) => /^assets\/index-[\w-]{8}\.js$/.test(f));
    const [sheet] = files.filter((f) => /^assets\/index-[\w-]{8}\.css$/.test(f));
    const [logo] = files.filter((f) => /^assets\/logo-[\w-]{8}\.png$/.test(f));
    assert.ok(script && sheet && logo && files.includes('index.html'), files.join(', '));
    assert.equal(
      readFileSync(join(dist, 'index.html'), 'utf8'),
      [
        '<!doctype html>',
        '<html lang="ru">',
        '  <head>',
        '    <meta charset="UTF-8" />',
        '    <meta name="viewport" content="width=device-width, initial-scale=1.0" />',
        '    <title>Установка Korvalen Connect</title>',
        `    <script type="module" crossorigin src="/${script}"></script>`,
        `    <link rel="stylesheet" crossorigin href="/${sheet}">`,
        '  </head>',
        '  <body>',
        '    <div id="root"></div>',
        '  </body>',
        '</html>',
        '',
      ].join('\n'),
    );
    // the script names the logo by its key; a 128 x 128 RGBA PNG
    assert.ok(readFileSync(join(dist, script), 'utf8').includes(`"/${logo}"`));
    const png = readFileSync(join(dist, logo));
    assert.deepEqual([png.readUInt32BE(16), png.readUInt32BE(20), png[24], png[25]], [128, 128, 8, 6]);
  });
});

describe('the built page in Chromium', () => {
  it('renders every screen (screenshots in build/page-look)', async () => {
    for (const [name, query] of SCREENS) {
      const r = await look(query, { screenshot: name });
      assert.match(r.text, /Korvalen Labs · Korvalen Setup 1\.0\.4/);
    }
  });

  it('starts once under StrictMode and keeps the install caption as document title', async () => {
    const r = await look({ mode: 'uninstall' });
    assert.deepEqual(r.calls, ['app_mode', 'default_install_dir']);
    assert.equal(r.title, 'Установка Korvalen Connect');
    assert.match(r.text, /Удаление Korvalen Connect/);
  });

  it('shows the newest of seven log lines and hides the oldest above the box', async () => {
    // reduced motion: no width transition of the fill to wait for
    const r = await look(
      { mode: 'install', to: 'progress', run: 'hang', fraction: 1.5, lines: 7 },
      { reducedMotion: true },
    );
    const inner = { top: r.logBox.top + 13, bottom: r.logBox.bottom - 13 }; // border + padding
    const lines = r.logLines;
    assert.equal(lines.length, 7);
    for (let i = 1; i < lines.length; i++) assert.ok(lines[i].top > lines[i - 1].top, 'oldest on top');
    const newest = lines.at(-1);
    assert.ok(newest.top >= inner.top && newest.bottom <= inner.bottom + 0.5, 'newest in sight');
    assert.ok(lines[0].top < inner.top, 'oldest past the top edge');
    const whole = lines.filter((l) => l.top >= inner.top - 0.5 && l.bottom <= inner.bottom + 0.5);
    assert.equal(whole.length, 6);
    // a fraction above 1: the fill is wider than the track that clips it; the text says 150 %
    assert.ok(Math.abs(r.fill.width - 1.5 * r.track.width) < 1);
    assert.match(r.text, /150%/);
  });

  it('ends a folder path wider than its box in an ellipsis', async () => {
    const dir = 'D:\\' + 'Очень длинное имя папки\\'.repeat(6) + 'Korvalen Connect';
    const r = await look({ mode: 'install', dir });
    assert.ok(r.folder.scrollWidth > r.folder.clientWidth);
  });

  it('moves the backdrop only by transform and opacity, with no filter to redraw', async () => {
    await look({ mode: 'install', to: 'progress', run: 'hang', fraction: 0.5, lines: 2 });
    const r = await browser.evaluate(`(() => {
      const animated = document.getAnimations().map((a) => ({
        name: a.animationName,
        properties: [...new Set(a.effect.getKeyframes().flatMap((k) => Object.keys(k)))].filter(
          (p) => !['offset', 'computedOffset', 'easing', 'composite'].includes(p)),
      }));
      const filtered = [...document.querySelectorAll('[aria-hidden="true"] *')].filter(
        (e) => getComputedStyle(e).filter !== 'none').length;
      return { animated, filtered };
    })()`);
    const names = r.animated.map((a) => a.name).sort();
    for (const n of ['kc-sheen', 'mesh-float-a', 'mesh-float-b', 'mesh-float-c', 'mesh-grid-drift'])
      assert.ok(names.includes(n), `${n} runs: ${names}`);
    for (const a of r.animated)
      for (const p of a.properties) assert.ok(['transform', 'opacity'].includes(p), `${a.name} animates ${p}`);
    assert.equal(r.filtered, 0);
  });

  it('stops every CSS animation when reduced motion is preferred, not the dots', async () => {
    const moving = await look({ mode: 'install' });
    assert.equal(moving.discAnimation, 'mesh-float-a');
    assert.equal(moving.driftAnimation, 'mesh-grid-drift');
    assert.equal(moving.screenAnimation, 'kc-fade-up');
    const still = await look({ mode: 'install' }, { reducedMotion: true });
    assert.equal(still.discAnimation, 'none');
    assert.equal(still.driftAnimation, 'none');
    assert.equal(still.screenAnimation, 'none');
    assert.equal(still.dots, 9);
  });

  it('puts the backdrop back on its shared start time when motion is turned back on', async () => {
    await look({ mode: 'install' });
    const starts = `(() => {
      const back = document.querySelector('[aria-hidden="true"]');
      return [...new Set(document.getAnimations().filter((a) => back.contains(a.effect.target)).map((a) => a.startTime))];
    })()`;
    const discs = `document.getAnimations().filter((a) => a.animationName === 'mesh-float-a').length`;
    const [first] = await browser.evaluate(starts);
    // waits (up to 5 s) until what the page shows passes the check
    const until = async (script, passes) => {
      let value;
      for (let i = 0; i < 50; i++) {
        value = await browser.evaluate(script);
        if (passes(value)) break;
        await new Promise((r) => setTimeout(r, 100));
      }
      return value;
    };
    const setMotion = (value) =>
      browser.page('Emulation.setEmulatedMedia', { features: [{ name: 'prefers-reduced-motion', value }] });
    // the browser may round a start time it is given to its clock's precision
    const shared = (times) => times.every((t) => Math.abs(t - first) < 0.01);
    await setMotion('reduce');
    assert.equal(await until(discs, (n) => n === 0), 0, 'reduced motion stops the discs');
    await setMotion('no-preference');
    assert.equal(await until(discs, (n) => n === 1), 1, 'the discs move again');
    const times = await until(starts, shared);
    assert.ok(shared(times), `start times ${times}, not ${first}`);
  });

  it('changes the backdrop only on shared quarter-second ticks, at the values of the smooth motion', async () => {
    await look({ mode: 'install' });
    const r = await browser.evaluate(`(() => {
      const back = document.querySelector('[aria-hidden="true"]');
      const mine = document.getAnimations().filter((a) => back.contains(a.effect.target));
      const timing = mine.map((a) => {
        const t = a.effect.getComputedTiming();
        const frames = a.effect.getKeyframes();
        return {
          start: a.startTime,
          duration: t.duration,
          delay: t.delay,
          easing: t.easing,
          changes: frames.slice(0, -1).map((k) => ({ at: k.computedOffset * t.duration, easing: k.easing })),
        };
      });
      for (const a of mine) { a.pause(); a.currentTime = 6510; }
      const disc = getComputedStyle(back.firstElementChild).transform;
      const grid = getComputedStyle(back.querySelector('.mesh-grid-drift')).transform;
      const dot = back.querySelector('circle');
      return { timing, disc, grid, dotOpacity: getComputedStyle(dot).opacity, dotScale: getComputedStyle(dot).transform };
    })()`);
    assert.equal(r.timing.length, 3 + 1 + 9);
    const onTick = (ms) => Math.abs(ms - 250 * Math.round(ms / 250)) < 1e-3;
    for (const a of r.timing) {
      assert.equal(a.start, r.timing[0].start, 'one start time');
      assert.equal(a.easing, 'linear');
      assert.ok(onTick(a.duration) && onTick(a.delay), `${a.duration} ms after ${a.delay} ms`);
      for (const c of a.changes) {
        assert.ok(onTick(c.at), `a change at ${c.at} ms`);
        assert.match(c.easing, /^steps\(1(, end)?\)$|^step-end$/);
      }
    }
    const matrix = (m) => m.match(/-?[\d.]+(e-?\d+)?/g).map(Number);
    // 6.5 s into the cycles: the grid has drifted 46 * 6.5 / 12 px; disc a is at the
    // ease-in-out of 6.5 / 13 = 0.5 on its way out: 0.5 of (60, 40) and of 0.1 more scale.
    const [, , , , gx, gy] = matrix(r.grid);
    assert.ok(Math.abs(gx - (46 * 6.5) / 12) < 1e-3 && Math.abs(gy - gx) < 1e-9, r.grid);
    const [sx, , , sy, dx, dy] = matrix(r.disc);
    assert.ok(Math.abs(sx - 1.05) < 1e-4 && Math.abs(sy - 1.05) < 1e-4, r.disc);
    assert.ok(Math.abs(dx - 30) < 1e-2 && Math.abs(dy - 20) < 1e-2, r.disc);
    // the first dot (6 s, no delay), 0.5 s into its second cycle: 1/6 of the way up
    assert.ok(Math.abs(Number(r.dotOpacity) - (0.2 + 0.8 / 6)) < 1e-4, r.dotOpacity);
    assert.ok(Math.abs(matrix(r.dotScale)[0] - (2 + 2 / 6) / 3) < 1e-4, r.dotScale);
  });
});
