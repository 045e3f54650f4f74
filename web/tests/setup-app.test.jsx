import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { askFirst } from '../src/bridge.js';
import { SetupApp } from '../src/SetupApp.jsx';
import { deferred, installMockBridge } from './mock-bridge.js';

const BUILT_IN_DIR = 'C:\\Program Files\\Korvalen Connect';

afterEach(() => {
  cleanup();
  delete window.__TRELLIS_INTERNALS__;
});

// Lets every settled promise run its reactions.
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function start(handlers) {
  const bridge = installMockBridge(handlers);
  const view = render(<SetupApp />);
  await settle();
  return { bridge, ...view };
}

const folderText = (container) =>
  container.querySelector('[style*="text-overflow: ellipsis"]').textContent;
const closeGlyph = () => screen.queryByText('✕');
const fill = (container) => container.querySelector('[style*="transition: width"]');
const click = (text) => fireEvent.click(screen.getByText(text));

describe('start-up', () => {
  it('asks the mode and the default folder at once, each with an empty object', async () => {
    const mode = deferred();
    const { bridge } = await start({ app_mode: () => mode.promise });
    // the second call went out while the first was still unanswered
    expect(bridge.calls).toEqual([
      { cmd: 'app_mode', args: {} },
      { cmd: 'default_install_dir', args: {} },
    ]);
    expect(screen.getByText('Установка Korvalen Connect')).toBeTruthy();
  });

  it('takes the answers of the questions asked before its first render, and asks nothing again', async () => {
    const bridge = installMockBridge({ app_mode: () => 'uninstall', default_install_dir: () => 'D:\\K' });
    const asked = askFirst();
    expect(bridge.calls.map((c) => c.cmd)).toEqual(['app_mode', 'default_install_dir']);
    render(<SetupApp asked={asked} />);
    await settle();
    expect(bridge.calls).toHaveLength(2);
    expect(screen.getByText('Удаление Korvalen Connect')).toBeTruthy();
  });

  it.each([
    ['both calls reject', { app_mode: () => { throw 'нет'; }, default_install_dir: () => Promise.reject('нет') }],
    ['the bridge is missing', null],
  ])('keeps install mode and the built-in folder when %s', async (_, handlers) => {
    let container;
    if (handlers) ({ container } = await start(handlers));
    else {
      ({ container } = render(<SetupApp />));
      await settle();
    }
    expect(screen.getByText('Установка Korvalen Connect')).toBeTruthy();
    expect(screen.getByText('Установить')).toBeTruthy();
    expect(folderText(container)).toBe(BUILT_IN_DIR);
  });

  it('shows the install welcome until the mode answers "uninstall"', async () => {
    const mode = deferred();
    const { container } = await start({ app_mode: () => mode.promise });
    expect(folderText(container)).toBe(BUILT_IN_DIR);
    expect(screen.getByText('Создать ярлык на рабочем столе')).toBeTruthy();
    mode.resolve('uninstall');
    await settle();
    expect(screen.getByText('Удаление Korvalen Connect')).toBeTruthy();
    expect(screen.getByText('Удалить')).toBeTruthy();
    expect(screen.getByText('Отмена')).toBeTruthy();
    expect(screen.queryByText('Установить')).toBeNull();
  });

  it('takes the default folder whenever it answers, over a picked one and when empty', async () => {
    const dir = deferred();
    const { bridge, container } = await start({
      default_install_dir: () => dir.promise,
      browse_dir: () => 'D:\\Apps',
    });
    click('Обзор…');
    await settle();
    expect(folderText(container)).toBe('D:\\Apps');
    dir.resolve('');
    await settle();
    expect(folderText(container)).toBe('');
    click('Установить');
    await settle();
    expect(bridge.argsOf('install')).toEqual([
      { opts: { dir: '', desktopShortcut: true, autostart: true } },
    ]);
  });
});

describe('welcome screen', () => {
  it.each([
    ['null', () => null, BUILT_IN_DIR],
    ['an empty text', () => '', BUILT_IN_DIR],
    ['a rejection', () => Promise.reject('ошибка'), BUILT_IN_DIR],
    ['a folder', () => 'D:\\Apps', 'D:\\Apps'],
  ])('picker answering %s', async (_, answer, shown) => {
    const { bridge, container } = await start({ browse_dir: answer });
    click('Создать ярлык на рабочем столе'); // flags survive a pick
    click('Обзор…');
    await settle();
    expect(bridge.argsOf('browse_dir')).toEqual([{ current: BUILT_IN_DIR }]);
    expect(folderText(container)).toBe(shown);
    click('Установить');
    await settle();
    const [{ opts }] = bridge.argsOf('install');
    expect(opts).toEqual({ dir: shown, desktopShortcut: false, autostart: true });
    expect(Object.keys(opts)).toEqual(['dir', 'desktopShortcut', 'autostart']);
  });

  it('sends the options of the moment of the click, keys in order', async () => {
    const { bridge } = await start();
    click('Запускать при входе в Windows');
    click('Создать ярлык на рабочем столе');
    click('Создать ярлык на рабочем столе');
    click('Установить');
    await settle();
    const [{ opts }] = bridge.argsOf('install');
    expect(JSON.stringify(opts)).toBe(
      JSON.stringify({ dir: BUILT_IN_DIR, desktopShortcut: true, autostart: false }),
    );
  });

  it('keeps the whole path in the box for the ellipsis', async () => {
    const long = 'D:\\' + 'Очень длинная папка\\'.repeat(8) + 'Korvalen Connect';
    const { bridge, container } = await start({ default_install_dir: () => long });
    const span = container.querySelector('[style*="text-overflow: ellipsis"]');
    expect(span.style.whiteSpace).toBe('nowrap');
    expect(span.style.overflow).toBe('hidden');
    click('Установить');
    await settle();
    expect(bridge.argsOf('install')[0].opts.dir).toBe(long);
  });
});

describe('progress', () => {
  it('subscribes, then sends the command, then unsubscribes without waiting', async () => {
    const listen = deferred();
    const install = deferred();
    const { bridge } = await start({
      'plugin:event|listen': () => listen.promise,
      install: () => install.promise,
      'plugin:event|unlisten': () => new Promise(() => {}), // never answers
    });
    click('Установить');
    await settle();
    expect(bridge.names().slice(2)).toEqual(['plugin:event|listen']);
    const [listenArgs] = bridge.argsOf('plugin:event|listen');
    expect(listenArgs).toEqual({
      event: 'install://progress',
      target: { kind: 'Any' },
      handler: expect.any(Number),
    });
    listen.resolve(7);
    await settle();
    expect(bridge.names().slice(2)).toEqual(['plugin:event|listen', 'install']);
    install.resolve(null);
    await settle();
    expect(bridge.calls.slice(4)).toEqual([
      { cmd: 'unregisterListener', args: { event: 'install://progress', eventId: 7 } },
      { cmd: 'plugin:event|unlisten', args: { event: 'install://progress', eventId: 7 } },
    ]);
    expect(screen.getByText('Korvalen Connect установлен и готов к работе.')).toBeTruthy();
  });

  it('runs the uninstall over its own event with an empty object', async () => {
    const { bridge } = await start({ app_mode: () => 'uninstall' });
    click('Удалить');
    await settle();
    expect(bridge.calls.slice(2).map((c) => [c.cmd, c.args.event ?? c.args])).toEqual([
      ['plugin:event|listen', 'uninstall://progress'],
      ['uninstall', {}],
      ['unregisterListener', 'uninstall://progress'],
      ['plugin:event|unlisten', 'uninstall://progress'],
    ]);
    expect(screen.getByText('Korvalen Connect удалён с вашего компьютера.')).toBeTruthy();
    expect(screen.getByText('Закрыть')).toBeTruthy();
    expect(screen.queryByText('Запустить Korvalen Connect сейчас')).toBeNull();
  });

  it.each([
    [0.125, '13%'],
    [0.375, '38%'],
    [0.004, '0%'],
    [1, '100%'],
    [1.5, '150%'],
  ])('fraction %s shows %s in the text and the fill', async (fraction, text) => {
    const install = deferred();
    const { bridge, container } = await start({ install: () => install.promise });
    click('Установить');
    await settle();
    act(() => bridge.emit('install://progress', { fraction, step: 'Копирование файлов', log: [] }));
    expect(screen.getByText(text)).toBeTruthy();
    expect(fill(container).style.width).toBe(text);
    expect(screen.getByText('Копирование файлов')).toBeTruthy();
  });

  it('starts at 0 % and each payload replaces the last; the log keeps its order', async () => {
    const install = deferred();
    const { bridge, container } = await start({ install: () => install.promise });
    click('Установить');
    await settle();
    expect(screen.getByText('0%')).toBeTruthy();
    expect(screen.getByText('Распаковываем ядра и настраиваем компоненты. Не закрывайте окно.')).toBeTruthy();
    const lines = Array.from({ length: 7 }, (_, i) => `шаг ${i + 1}`);
    act(() => bridge.emit('install://progress', { fraction: 0.2, step: 'первый', log: ['старое'] }));
    act(() => bridge.emit('install://progress', { fraction: 0.9, step: 'седьмой', log: lines }));
    expect(screen.queryByText('первый')).toBeNull();
    const box = container.querySelector('[style*="column-reverse"]');
    expect(box.style.overflow).toBe('hidden');
    expect(box.style.height).toBe('150px');
    expect([...box.firstChild.children].map((l) => l.textContent)).toEqual(
      lines.map((l) => `✓ ${l}`),
    );
  });

  it('ignores events of another operation and after the run', async () => {
    const install = deferred();
    const { bridge } = await start({ install: () => install.promise });
    click('Установить');
    await settle();
    act(() => bridge.emit('uninstall://progress', { fraction: 0.5, step: 'чужое', log: [] }));
    expect(screen.queryByText('чужое')).toBeNull();
    install.resolve(null);
    await settle();
    expect(bridge.argsOf('unregisterListener')).toHaveLength(1);
  });
});

describe('close glyph', () => {
  it('is on welcome and done only', async () => {
    const install = deferred();
    await start({ install: () => install.promise });
    expect(closeGlyph()).toBeTruthy();
    click('Установить');
    await settle();
    expect(closeGlyph()).toBeNull();
    install.resolve(null);
    await settle();
    expect(closeGlyph()).toBeTruthy();
  });

  it.each([
    ['the close glyph', 'install', '✕'],
    ['"Отмена"', 'uninstall', 'Отмена'],
  ])('%s closes window "main" at once', async (_, mode, control) => {
    const { bridge } = await start({ app_mode: () => mode });
    click(control);
    expect(bridge.argsOf('plugin:window|close')).toEqual([{ label: 'main' }]);
    expect(bridge.argsOf('uninstall')).toEqual([]);
  });

  it('is inside the drag region, carrying no marker itself', async () => {
    await start();
    const glyph = closeGlyph();
    expect(glyph.hasAttribute('data-trellis-drag-region')).toBe(false);
    expect(glyph.parentElement.getAttribute('data-trellis-drag-region')).toBe('true');
    expect(screen.getByText('Установка Korvalen Connect').getAttribute('data-trellis-drag-region')).toBe('true');
  });
});

describe('finishing', () => {
  it.each([
    ['install, box ticked', 'install', false, [['launch_app', { dir: 'D:\\K' }], ['plugin:window|close', { label: 'main' }]]],
    ['install, box cleared', 'install', true, [['plugin:window|close', { label: 'main' }]]],
    ['uninstall', 'uninstall', false, [['plugin:window|close', { label: 'main' }]]],
    // any other mode text runs as install, but only "install" launches
    ['an unknown mode, box ticked', 'repair', false, [['plugin:window|close', { label: 'main' }]]],
  ])('%s', async (_, mode, clearBox, expected) => {
    const { bridge } = await start({ app_mode: () => mode, default_install_dir: () => 'D:\\K' });
    const installing = mode !== 'uninstall';
    click(installing ? 'Установить' : 'Удалить');
    await settle();
    if (clearBox) click('Запустить Korvalen Connect сейчас');
    const before = bridge.calls.length;
    click(installing ? 'Завершить' : 'Закрыть');
    await settle();
    expect(bridge.calls.slice(before).map((c) => [c.cmd, c.args])).toEqual(expected);
  });

  it('closes the window after a failed launch, and only once the launch has answered', async () => {
    const launch = deferred();
    const { bridge } = await start({ launch_app: () => launch.promise });
    click('Установить');
    await settle();
    click('Завершить');
    await settle();
    expect(bridge.argsOf('plugin:window|close')).toEqual([]);
    launch.reject('Не удалось запустить приложение: нет файла');
    await settle();
    expect(bridge.argsOf('plugin:window|close')).toEqual([{ label: 'main' }]);
  });
});

describe('acting once', () => {
  it('"Завершить" pressed again while launch_app is pending sends nothing more', async () => {
    const launch = deferred();
    const { bridge } = await start({ launch_app: () => launch.promise });
    click('Установить');
    await settle();
    const before = bridge.calls.length;
    click('Завершить');
    click('Завершить');
    await settle();
    launch.resolve(null);
    await settle();
    click('Завершить');
    await settle();
    expect(bridge.calls.slice(before).map((c) => c.cmd)).toEqual(['launch_app', 'plugin:window|close']);
  });

  it.each([
    ['on the progress screen', false],
    ['on the done screen', true],
  ])('a picker answer arriving %s changes neither the folder nor what "Завершить" starts', async (_, afterRun) => {
    const picker = deferred();
    const install = deferred();
    const { bridge } = await start({ browse_dir: () => picker.promise, install: () => install.promise });
    click('Обзор…');
    click('Установить');
    await settle();
    if (afterRun) {
      install.resolve(null);
      await settle();
    }
    picker.resolve('D:\\Поздно');
    await settle();
    if (!afterRun) {
      install.resolve(null);
      await settle();
    }
    click('Завершить');
    await settle();
    expect(bridge.argsOf('install')).toEqual([{ opts: { dir: BUILT_IN_DIR, desktopShortcut: true, autostart: true } }]);
    expect(bridge.argsOf('launch_app')).toEqual([{ dir: BUILT_IN_DIR }]);
  });

  it('launch_app gets the folder the install got, whatever answers after the click', async () => {
    const dir = deferred();
    const install = deferred();
    const { bridge } = await start({
      default_install_dir: () => dir.promise,
      browse_dir: () => 'D:\\Apps',
      install: () => install.promise,
    });
    click('Обзор…');
    await settle();
    click('Установить');
    await settle();
    dir.resolve('C:\\Другое');
    install.resolve(null);
    await settle();
    click('Завершить');
    await settle();
    expect(bridge.argsOf('install')[0].opts.dir).toBe('D:\\Apps');
    expect(bridge.argsOf('launch_app')).toEqual([{ dir: 'D:\\Apps' }]);
  });
});

describe('malformed progress events', () => {
  it.each([
    ['no payload', undefined],
    ['a null payload', null],
    ['an empty object', {}],
    ['a text fraction', { fraction: '0.9', step: 'чужое', log: ['чужое'] }],
    ['a text', 'чужое'],
  ])('%s is ignored and the screen stays', async (_, payload) => {
    const install = deferred();
    const { bridge, container } = await start({ install: () => install.promise });
    click('Установить');
    await settle();
    act(() => bridge.emit('install://progress', { fraction: 0.5, step: 'Реестр', log: ['Файлы скопированы'] }));
    act(() => bridge.emit('install://progress', payload));
    expect(screen.getByText('50%')).toBeTruthy();
    expect(fill(container).style.width).toBe('50%');
    expect(screen.getByText('Реестр')).toBeTruthy();
    expect(screen.getByText('Распаковываем ядра и настраиваем компоненты. Не закрывайте окно.')).toBeTruthy();
    expect(screen.queryByText('чужое')).toBeNull();
    install.resolve(null);
    await settle();
    expect(screen.getByText('Korvalen Connect установлен и готов к работе.')).toBeTruthy();
  });
});

describe('a rejected run', () => {
  it('keeps the last progress, shows the text under the bar and gives the close glyph back', async () => {
    const install = deferred();
    const { bridge, container } = await start({ install: () => install.promise });
    click('Установить');
    await settle();
    act(() => bridge.emit('install://progress', { fraction: 0.5, step: 'Реестр', log: ['Файлы скопированы'] }));
    install.reject('Ошибка записи реестра: Отказано в доступе. (os error 5)');
    await settle();
    const message = screen.getByText('Ошибка записи реестра: Отказано в доступе. (os error 5)');
    expect(fill(container).closest('[style*="width: 320px"]').contains(message)).toBe(true);
    expect(screen.getByText('50%')).toBeTruthy();
    expect(screen.getByText('Реестр')).toBeTruthy();
    expect(screen.queryByRole('button')).toBeNull(); // no retry, no done screen
    expect(bridge.argsOf('plugin:event|unlisten')).toHaveLength(1);
    fireEvent.click(closeGlyph());
    expect(bridge.argsOf('plugin:window|close')).toEqual([{ label: 'main' }]);
  });

  it('never sends the command when the subscription fails, and stays at 0 %', async () => {
    const { bridge } = await start({
      app_mode: () => 'uninstall',
      'plugin:event|listen': () => Promise.reject('Command plugin:event|listen not allowed by ACL'),
    });
    click('Удалить');
    await settle();
    expect(bridge.names().slice(2)).toEqual(['plugin:event|listen', 'unregisterCallback']);
    expect(screen.getByText('0%')).toBeTruthy();
    expect(screen.getByText('Command plugin:event|listen not allowed by ACL')).toBeTruthy();
    expect(closeGlyph()).toBeTruthy();
  });
});
