// The page's calls to the back end, over the framework's page-side interface.

function internals() {
  return window.__TRELLIS_INTERNALS__;
}

// Async so that a missing or throwing bridge becomes a rejection, never a throw.
async function invoke(cmd, args) {
  return internals().invoke(cmd, args);
}

export function getAppMode() {
  return invoke('app_mode', {});
}

export function getDefaultInstallDir() {
  return invoke('default_install_dir', {});
}

// The page's two first questions, asked together: the mode and the default folder.
export function askFirst() {
  return { mode: getAppMode(), dir: getDefaultInstallDir() };
}

export function browseDir(current) {
  return invoke('browse_dir', { current });
}

export function launchApp(dir) {
  return invoke('launch_app', { dir });
}

export function closeWindow() {
  return invoke('plugin:window|close', { label: 'main' }).catch(() => {});
}

// Subscribes `handler` to `event`; answers the function that unsubscribes. The
// unsubscription is sent and not waited for.
async function listen(event, handler) {
  const bridge = internals();
  const callback = bridge.transformCallback(handler);
  let eventId;
  try {
    eventId = await bridge.invoke('plugin:event|listen', {
      event,
      target: { kind: 'Any' },
      handler: callback,
    });
  } catch (error) {
    bridge.unregisterCallback(callback);
    throw error;
  }
  return () => {
    bridge.unregisterListener(event, eventId);
    bridge.invoke('plugin:event|unlisten', { event, eventId }).catch(() => {});
  };
}

async function runWithProgress(event, cmd, args, onProgress) {
  const unlisten = await listen(event, (message) => onProgress(message.payload));
  try {
    return await invoke(cmd, args);
  } finally {
    unlisten();
  }
}

export function installWithProgress(opts, onProgress) {
  return runWithProgress('install://progress', 'install', { opts }, onProgress);
}

export function uninstallWithProgress(onProgress) {
  return runWithProgress('uninstall://progress', 'uninstall', {}, onProgress);
}
