// A stand-in bridge for looking at the built page in a browser. The query names a
// scenario: mode, how the run ends, the progress to show, and what to measure.
(function () {
  const q = new URLSearchParams(location.search);
  const mode = q.get('mode') || 'install';
  const run = q.get('run') || 'ok'; // ok | hang | fail
  const to = q.get('to') || 'welcome'; // welcome | progress | done
  const fraction = Number(q.get('fraction') || '0.62');
  const lines = Number(q.get('lines') || '4');
  const dir = q.get('dir');
  const calls = [];
  const callbacks = new Map();
  const listeners = new Map();
  let next = 1;
  const LOG = [
    'Служба остановлена',
    'Файлы распакованы',
    'Файлы скопированы',
    'Ярлык в меню «Пуск» создан',
    'Ярлык на рабочем столе создан',
    'Запись в реестре создана',
    'Автозапуск настроен',
    'Служба зарегистрирована',
  ];
  function emit(event, payload) {
    for (const [id, l] of listeners) {
      if (l.event === event) callbacks.get(l.handler)({ event, id, payload });
    }
  }
  const answers = {
    app_mode: () => mode,
    default_install_dir: () => dir || 'C:\\Program Files\\Korvalen Connect',
    'plugin:event|listen': (a) => {
      const id = next++;
      listeners.set(id, { event: a.event, handler: a.handler });
      return id;
    },
    'plugin:event|unlisten': () => null,
    install: () => runAnswer('install://progress'),
    uninstall: () => runAnswer('uninstall://progress'),
  };
  function runAnswer(event) {
    const log = [];
    for (let i = 0; i < lines; i++) log.push(LOG[i % LOG.length]);
    emit(event, { fraction, step: log[log.length - 1] || '', log });
    if (run === 'hang') return new Promise(() => {});
    if (run === 'fail')
      return Promise.reject('Ошибка записи реестра: Отказано в доступе. (os error 5)');
    return null;
  }
  window.__TRELLIS_INTERNALS__ = {
    invoke(cmd, args) {
      calls.push([cmd, args]);
      const a = answers[cmd];
      if (!a) return Promise.resolve(null);
      try {
        return Promise.resolve(a(args));
      } catch (e) {
        return Promise.reject(e);
      }
    },
    transformCallback(fn) {
      const id = next++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    unregisterListener(event, id) {
      listeners.delete(id);
    },
  };

  function byText(text) {
    return [...document.querySelectorAll('button, span, div')].find((e) => e.textContent === text);
  }
  function rect(e) {
    const r = e.getBoundingClientRect();
    return { top: r.top, bottom: r.bottom, left: r.left, right: r.right, width: r.width };
  }
  function measure() {
    const box = document.querySelector('[style*="column-reverse"]');
    const track = document.querySelector('[style*="transition: width"]')?.parentElement;
    const folder = document.querySelector('[style*="text-overflow: ellipsis"]');
    const disc = document.querySelector('[aria-hidden="true"] > div');
    const result = {
      title: document.title,
      calls: calls.map((c) => c[0]),
      text: document.body.innerText,
      discAnimation: disc && getComputedStyle(disc).animationName,
      driftAnimation: getComputedStyle(document.querySelector('.mesh-grid-drift')).animationName,
      screenAnimation: getComputedStyle(document.querySelector('h1').nextElementSibling).animationName,
      dots: document
        .getAnimations()
        .filter((a) => a.effect.target instanceof SVGCircleElement && a.playState === 'running').length,
    };
    if (box) {
      result.logBox = rect(box);
      result.logLines = [...box.firstElementChild.children].map(rect);
    }
    if (track) {
      result.track = rect(track);
      result.fill = rect(track.firstElementChild);
    }
    if (folder) result.folder = { scrollWidth: folder.scrollWidth, clientWidth: folder.clientWidth };
    const out = document.createElement('script');
    out.type = 'application/json';
    out.id = 'look-result';
    out.textContent = JSON.stringify(result);
    document.body.appendChild(out);
  }

  window.addEventListener('load', () => {
    setTimeout(() => {
      if (to !== 'welcome') byText(mode === 'uninstall' ? 'Удалить' : 'Установить').click();
      setTimeout(measure, 800);
    }, 300);
  });
})();
