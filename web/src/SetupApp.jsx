import { useLayoutEffect, useRef, useState } from 'react';
import {
  askFirst,
  browseDir,
  closeWindow,
  installWithProgress,
  launchApp,
  uninstallWithProgress,
} from './bridge.js';
import { Backdrop, Frame } from './frame.jsx';
import { DoneView, InstallWelcome, ProgressView, UninstallConfirm } from './screens.jsx';

const ignore = () => {};

// A progress event is shown only when it carries a payload with a numeric fraction.
const isProgress = (payload) => typeof payload?.fraction === 'number';

function failureText(error) {
  return typeof error === 'string' ? error : String(error?.message ?? error);
}

// asked: the answers of askFirst when the page asked before its first render.
export function SetupApp({ asked }) {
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

  // Taken as the first render is committed, before it is painted: the answers do not
  // wait behind the first frame.
  useLayoutEffect(() => {
    const { mode: modeAnswer, dir } = asked ?? askFirst();
    modeAnswer.then(setMode, ignore);
    dir.then((d) => setOpts((o) => ({ ...o, dir: d })), ignore);
  }, []);

  const uninstallMode = mode === 'uninstall';
  // Off the welcome screen the folder is settled: a late picker answer changes nothing.
  const onWelcome = useRef(true);
  // The folder the install was started with; "Завершить" starts the client from it.
  const installedDir = useRef(null);
  const finishing = useRef(false);
  const onProgress = (payload) => {
    if (isProgress(payload)) setProgress(payload);
  };

  const run = (started) => {
    onWelcome.current = false;
    setScreen('progress');
    started.then(
      () => setScreen('done'),
      (error) => setFailure(failureText(error)),
    );
  };
  const onInstall = () => {
    installedDir.current = opts.dir;
    run(installWithProgress(opts, onProgress));
  };
  const onUninstall = () => run(uninstallWithProgress(onProgress));

  const onBrowse = () => {
    browseDir(opts.dir).then((picked) => {
      if (picked && onWelcome.current) setOpts((o) => ({ ...o, dir: picked }));
    }, ignore);
  };

  const onCancel = () => closeWindow();

  const onFinish = async () => {
    if (finishing.current) return;
    finishing.current = true;
    if (mode === 'install' && launch) {
      try {
        await launchApp(installedDir.current ?? opts.dir);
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
