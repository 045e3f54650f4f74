// A stand-in for the framework's page-side bridge: records every call in order and
// answers each command from a table of handlers (a value, a promise, or a throw).

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const DEFAULTS = {
  app_mode: () => 'install',
  default_install_dir: () => 'C:\\Program Files\\Korvalen Connect',
  browse_dir: () => null,
  install: () => null,
  uninstall: () => null,
  launch_app: () => null,
  'plugin:window|close': () => null,
  'plugin:event|unlisten': () => null,
};

export function installMockBridge(handlers = {}) {
  const table = { ...DEFAULTS, ...handlers };
  const calls = [];
  const callbacks = new Map();
  const listeners = new Map(); // eventId -> { event, handler }
  let nextCallback = 1;
  let nextEventId = 100;

  const bridge = {
    calls,
    invoke(cmd, args) {
      calls.push({ cmd, args: structuredClone(args) });
      if (cmd === 'plugin:event|listen' && !(cmd in handlers)) {
        const eventId = nextEventId++;
        listeners.set(eventId, { event: args.event, handler: args.handler });
        return Promise.resolve(eventId);
      }
      const handler = table[cmd];
      if (!handler) return Promise.reject(`Command ${cmd} not found`);
      try {
        return Promise.resolve(handler(args));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    transformCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      calls.push({ cmd: 'unregisterCallback', args: { id } });
      callbacks.delete(id);
    },
    unregisterListener(event, eventId) {
      calls.push({ cmd: 'unregisterListener', args: { event, eventId } });
      listeners.delete(eventId);
    },
    // Delivers an event as the framework does, to every listener of that name.
    emit(event, payload) {
      for (const [eventId, l] of listeners) {
        if (l.event === event) callbacks.get(l.handler)?.({ event, id: eventId, payload });
      }
    },
    names() {
      return calls.map((c) => c.cmd);
    },
    argsOf(cmd) {
      return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
    },
  };
  window.__TRELLIS_INTERNALS__ = bridge;
  return bridge;
}
