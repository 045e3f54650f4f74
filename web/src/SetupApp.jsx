import { useLayoutEffect, useState } from 'react';
import {
  browseDir,
  closeWindow,
  getAppMode,
  getDefaultInstallDir,
  installWithProgress,
  launchApp,
  uninstallWithProgress,
} from './bridge.js';
import { Backdrop, Frame } from './frame.jsx';
import { DoneView, InstallWelcome, ProgressView, UninstallConfirm } from './screens.jsx';

const ignore = () => {};

function failureText(error) {
  return typeof error === 'string' ? error : String(error?.message ?? error);
}

export function SetupApp() {
  const [mode, setMode] = useState('install');
  const [screen, setScreen] = useState('welcome');
  const [opts, setOpts] = useState({
    dir: 'C:\\Program Files\\Korvalen Connect',
    desktopShortcut: true,
    autostart: true,
  });
  const [progress, setProgress] = useState({ fraction: 0, step: '', log: [] });
  const [launch, setLaunch] = useState(true);
  // The text of a rejected install or uninstall; it also gives the close glyph back.
  const [failure, setFailure] = useState(null);

  // Sent as the first render is committed, before it is painted: the answers do not
  // wait behind the first frame.
  useLayoutEffect(() => {
    getAppMode().then(setMode, ignore);
    getDefaultInstallDir().then((dir) => setOpts((o) => ({ ...o, dir })), ignore);
  }, []);

  const uninstallMode = mode === 'uninstall';

  const run = (started) => {
    setScreen('progress');
    started.then(
      () => setScreen('done'),
      (error) => setFailure(failureText(error)),
    );
  };
  const onInstall = () => run(installWithProgress(opts, setProgress));
  const onUninstall = () => run(uninstallWithProgress(setProgress));

  const onBrowse = () => {
    browseDir(opts.dir).then((picked) => {
      if (picked) setOpts((o) => ({ ...o, dir: picked }));
    }, ignore);
  };

  const onCancel = () => closeWindow();

  const onFinish = async () => {
    if (mode === 'install' && launch) {
      try {
        await launchApp(opts.dir);
      } catch {
        // the window closes all the same
      }
    }
    closeWindow();
  };

  let view;
  if (screen === 'progress') {
    view = <ProgressView progress={progress} mode={mode} failure={failure} />;
  } else if (screen === 'done') {
    view = <DoneView mode={mode} launch={launch} setLaunch={setLaunch} onFinish={onFinish} />;
  } else if (uninstallMode) {
    view = <UninstallConfirm onUninstall={onUninstall} onCancel={onCancel} />;
  } else {
    view = (
      <InstallWelcome opts={opts} setOpts={setOpts} onBrowse={onBrowse} onInstall={onInstall} />
    );
  }

  return (
    <>
      <Backdrop />
      <Frame
        title={uninstallMode ? 'Удаление Korvalen Connect' : 'Установка Korvalen Connect'}
        closable={screen !== 'progress' || failure !== null}
      >
        {view}
      </Frame>
    </>
  );
}
