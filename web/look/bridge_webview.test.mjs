// The framework's bridge script on its WebView2 path (window.chrome.webview), with the
// built page in headless Chromium: the script comes from the C++ (build/host's
// bridge_host, the framework's core and plugins over a stand-in host), the page's
// messages go to that host and its answer and event scripts are run in the page, as
// the WebView2 backend does.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { createInterface } from 'node:readline';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './cdp.mjs';
import { startServer } from './serve.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const dist = resolve(here, '../dist');
const shots = resolve(here, '../../build/page-look');
const hostProgram = resolve(here, '../../build/host/tests/bridge_host');

// bridge_host: one JSON line in, one out; its first line is the bridge script.
function startHost() {
  const proc = spawn(hostProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = createInterface({ input: proc.stdout });
  const waiting = [];
  const exited = new Promise((resolve) => proc.on('exit', resolve));
  lines.on('line', (line) => waiting.shift()?.resolve(JSON.parse(line)));
  exited.then((code) => {
    for (const w of waiting.splice(0)) w.reject(new Error(`bridge_host ended (${code})`));
  });
  const next = () => new Promise((resolve, reject) => waiting.push({ resolve, reject }));
  const first = next();
  return {
    bridge: first.then((line) => line.bridge),
    request(message) {
      const reply = next();
      proc.stdin.write(JSON.stringify(message) + '\n');
      return reply;
    },
    async close() {
      proc.stdin.end();
      await exited;
    },
  };
}

// The stand-in of WebView2's page object: postMessage hands what the page posts, and
// its type, to the test through a binding.
const WEBVIEW = `
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    postMessage(message) {
      window.__webviewPost(JSON.stringify({ type: typeof message, text: String(message) }));
    },
  };
`;

let server;
let origin;
let browser;
let host;
// Every message the page posted, in order: { type, text, message (parsed), reply }.
let posted = [];
before(async () => {
  assert.ok(
    existsSync(hostProgram),
    `${hostProgram} is missing: build it with \`cmake --preset host && cmake --build --preset host --target bridge_host\` (scripts/test builds the host before this stage)`,
  );
  mkdirSync(shots, { recursive: true });
  const first = startHost();
  const bridge = await first.bridge;
  await first.close();
  assert.match(bridge, /window\.chrome\.webview\.postMessage\(text\)/);
  ({ server, origin } = await startServer(dist, null));
  browser = await launchChromium({ width: 1120, height: 720 });
  // No fade or width transition still running when a screenshot is taken.
  await browser.page('Emulation.setEmulatedMedia', {
    features: [{ name: 'prefers-reduced-motion', value: 'reduce' }],
  });
  await browser.page('Runtime.enable');
  await browser.page('Runtime.addBinding', { name: '__webviewPost' });
  // In this order before every document's own scripts, as the backend adds the bridge.
  await browser.page('Page.addScriptToEvaluateOnNewDocument', { source: WEBVIEW });
  await browser.page('Page.addScriptToEvaluateOnNewDocument', { source: bridge });
  // The host takes the messages one at a time, in order, and runs what it answers in
  // the page.
  let queue = Promise.resolve();
  browser.on('Runtime.bindingCalled', ({ name, payload }) => {
    if (name !== '__webviewPost') return;
    const entry = JSON.parse(payload);
    posted.push(entry);
    const to = host;
    queue = queue.then(async () => {
      try {
        // WebView2's host reads the message as a string (TryGetWebMessageAsString)
        if (entry.type !== 'string') throw new Error(`the page posted a ${entry.type}, not a string`);
        entry.message = JSON.parse(entry.text);
        entry.reply = await to.request({ page: entry.text });
        await run(entry.reply);
      } catch (error) {
        entry.failed = error;
      }
    });
  });
});
after(async () => {
  await host?.close();
  await browser?.close();
  server?.close();
});

// Runs the scripts the host answered with in the page, as the backend evaluates them.
async function run(reply) {
  for (const script of reply.eval) await browser.evaluate(script);
}

// Waits (up to 20 s) until check() gives something other than undefined or false.
async function until(check, what) {
  for (let i = 0; i < 200; i++) {
    const value = await check();
    if (value !== undefined && value !== false) return value;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}
const text = () => browser.evaluate('document.body.innerText');
const showing = (s) => until(async () => (await text()).includes(s), `the page to show ${JSON.stringify(s)}`);
const nth = (n) =>
  until(() => {
    if (posted[n]?.failed) throw new Error(`message ${n + 1}, ${posted[n].text}: ${posted[n].failed.message}`);
    return posted[n]?.reply !== undefined && posted[n];
  }, `message ${n + 1} (have: ${posted.map((p) => p.text)})`);
const clickText = (label) =>
  browser.evaluate(`(() => {
    const e = [...document.querySelectorAll('button, div, span')].find((e) => e.textContent === ${JSON.stringify(label)});
    e.click();
    return true;
  })()`);
async function screenshot(name) {
  const { data } = await browser.page('Page.captureScreenshot', { format: 'png' });
  writeFileSync(join(shots, `${name}.png`), Buffer.from(data, 'base64'));
}

// A fresh host and the page opened anew over it.
async function open() {
  await host?.close();
  host = startHost();
  await host.bridge;
  posted = [];
  await browser.page('Page.navigate', { url: `${origin}/index.html` });
}

const FOLDER = 'D:\\Программы\\Korvalen Connect';
const PROGRESS = {
  fraction: 0.625,
  step: 'Ярлык в меню «Пуск» создан',
  log: ['Служба остановлена', 'Файлы распакованы', 'Файлы скопированы', 'Ярлык в меню «Пуск» создан'],
};
const FAILURE = 'Ошибка записи реестра: Отказано в доступе. (os error 5)';

const RUNS = [
  {
    name: 'an install that succeeds ends on the done screen',
    mode: 'install',
    start: 'Установить',
    event: 'install://progress',
    cmd: 'install',
    args: { opts: { dir: FOLDER, desktopShortcut: true, autostart: true } },
    answer: { resolved: true, value: null },
    ends: 'Korvalen Connect установлен и готов к работе.',
    shots: ['bridge-install-welcome', 'bridge-install-progress', 'bridge-install-done'],
  },
  {
    name: 'an install rejected keeps the progress screen with the message and the close glyph',
    mode: 'install',
    start: 'Установить',
    event: 'install://progress',
    cmd: 'install',
    args: { opts: { dir: FOLDER, desktopShortcut: true, autostart: true } },
    answer: { resolved: false, value: FAILURE },
    ends: FAILURE,
    shots: [null, null, 'bridge-install-failed'],
  },
  {
    name: 'an uninstall that succeeds ends on the done screen',
    mode: 'uninstall',
    start: 'Удалить',
    event: 'uninstall://progress',
    cmd: 'uninstall',
    args: {},
    answer: { resolved: true, value: null },
    ends: 'Korvalen Connect удалён с вашего компьютера.',
    shots: [null, null, null],
  },
];

describe('the bridge script over window.chrome.webview, with the built page', () => {
  for (const r of RUNS) {
    it(r.name, async () => {
      await open();
      // The first calls: asked before any answer, each a string of {cmd, callback,
      // error, payload} that the host reads.
      const [mode, dir] = [await nth(0), await nth(1)];
      for (const [entry, cmd] of [
        [mode, 'app_mode'],
        [dir, 'default_install_dir'],
      ]) {
        assert.deepEqual(Object.keys(entry.message), ['cmd', 'callback', 'error', 'payload']);
        assert.equal(entry.message.cmd, cmd);
        assert.deepEqual(entry.message.payload, {});
        assert.deepEqual(entry.reply.call, entry.message);
        assert.deepEqual(entry.reply.eval, [], 'an app command waits for its answer');
      }
      const numbers = [mode, dir].flatMap((e) => [e.message.callback, e.message.error]);
      assert.equal(new Set(numbers).size, 4, `callback numbers ${numbers}`);
      for (const n of numbers) assert.ok(Number.isInteger(n) && n > 0);
      // Answered in the other order: each answer finds its own call.
      await run(await host.request({ answer: { cmd: 'default_install_dir', value: FOLDER } }));
      await run(await host.request({ answer: { cmd: 'app_mode', value: r.mode } }));
      if (r.mode === 'install') {
        await showing(FOLDER);
      } else {
        await showing('Удаление Korvalen Connect');
      }
      await showing(r.start);
      if (r.shots[0]) await screenshot(r.shots[0]);
      assert.deepEqual(
        posted.map((p) => p.message.cmd),
        ['app_mode', 'default_install_dir'],
        'nothing more before the user acts',
      );

      // The run: subscribed first, the listener's number answered by the host's event
      // plugin, then the command with its arguments.
      await clickText(r.start);
      const listen = await nth(2);
      assert.equal(listen.message.cmd, 'plugin:event|listen');
      const { handler, ...subscription } = listen.message.payload;
      assert.deepEqual(subscription, { event: r.event, target: { kind: 'Any' } });
      assert.ok(Number.isInteger(handler) && !numbers.includes(handler));
      assert.equal(listen.reply.eval.length, 1);
      const eventId = Number(listen.reply.eval[0].match(/__answer\(\d+,\d+,true,(\d+)\);$/)?.[1]);
      assert.ok(eventId > 0, listen.reply.eval[0]);
      const command = await nth(3);
      assert.equal(command.message.cmd, r.cmd);
      assert.deepEqual(command.message.payload, r.args);
      // the options in their own key order
      assert.ok(command.text.endsWith(`"payload":${JSON.stringify(r.args)}}`), command.text);

      // A progress event reaches the screen through the page's handler.
      const progress = await host.request({ emit: { event: r.event, payload: PROGRESS } });
      assert.equal(progress.eval.length, 1);
      assert.ok(progress.eval[0].startsWith(`window.__TRELLIS_INTERNALS__.__event(${handler},`), progress.eval[0]);
      await run(progress);
      await showing('63%');
      await showing(PROGRESS.log[0]);
      const screen = await text();
      for (const line of PROGRESS.log) assert.ok(screen.includes(line), line);
      assert.ok(!screen.includes('✕'), 'no close glyph while the run goes on');
      if (r.shots[1]) await screenshot(r.shots[1]);

      // The command's answer, then the unsubscription with the listener's number.
      await run(await host.request({ answer: { cmd: r.cmd, ...r.answer } }));
      await showing(r.ends);
      const unlisten = await nth(4);
      assert.equal(unlisten.message.cmd, 'plugin:event|unlisten');
      assert.deepEqual(unlisten.message.payload, { event: r.event, eventId });
      assert.equal((await host.request({ emit: { event: r.event, payload: PROGRESS } })).eval.length, 0);
      if (!r.answer.resolved) {
        await showing('✕');
        const failed = await text();
        assert.ok(failed.includes('63%') && failed.includes(PROGRESS.step), 'still the progress screen');
      }
      if (r.shots[2]) await screenshot(r.shots[2]);
      assert.deepEqual(
        posted.map((p) => p.message.cmd),
        ['app_mode', 'default_install_dir', 'plugin:event|listen', r.cmd, 'plugin:event|unlisten'],
      );
      for (const p of posted) assert.equal(p.reply.unreadable, undefined, p.text);
    });
  }

  it('a press on the title bar asks the host to drag window "main"; the close glyph closes it', async () => {
    await open();
    await nth(1);
    await run(await host.request({ answer: { cmd: 'app_mode', value: 'install' } }));
    await showing('Установить');
    const at = await browser.evaluate(`(() => {
      const r = [...document.querySelectorAll('span')].find((e) => e.textContent === 'Установка Korvalen Connect').getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    })()`);
    for (const type of ['mousePressed', 'mouseReleased'])
      await browser.page('Input.dispatchMouseEvent', { type, ...at, button: 'left', clickCount: 1 });
    const drag = await nth(2);
    assert.equal(drag.message.cmd, 'plugin:window|start_dragging');
    assert.deepEqual(drag.message.payload, { label: 'main' });
    assert.deepEqual(drag.reply.window, ['start_dragging']);
    await clickText('✕');
    const close = await nth(3);
    assert.equal(close.message.cmd, 'plugin:window|close');
    assert.deepEqual(close.message.payload, { label: 'main' });
    assert.deepEqual(close.reply.window, ['close']);
    assert.deepEqual(
      posted.map((p) => p.message.cmd),
      ['app_mode', 'default_install_dir', 'plugin:window|start_dragging', 'plugin:window|close'],
    );
  });
});
