import { palette } from './palette.js';
import { ActionButton, CheckRow, LeadText, ScreenBox } from './widgets.jsx';

// fraction × 100 to the nearest whole number, halves upwards: 0.125 → 13.
export function percentOf(fraction) {
  return Math.round(fraction * 100);
}

export function InstallWelcome({ opts, setOpts, onBrowse, onInstall }) {
  const toggle = (key) => setOpts((o) => ({ ...o, [key]: !o[key] }));
  return (
    <ScreenBox>
      <LeadText>
        Сейчас Korvalen Connect будет установлен на ваш компьютер. Это займёт меньше минуты.
      </LeadText>
      <div
        style={{
          width: 320,
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          background: palette.surface,
          border: `1px solid ${palette.stroke}`,
          borderRadius: 12,
          padding: '10px 12px',
          fontSize: 13,
          color: palette.muted,
        }}
      >
        <span style={{ flex: 1, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
          {opts.dir}
        </span>
        <span
          onClick={onBrowse}
          style={{
            fontSize: 12,
            color: palette.blue,
            fontWeight: 600,
            border: `1px solid ${palette.stroke}`,
            borderRadius: 8,
            padding: '5px 10px',
            cursor: 'pointer',
          }}
        >
          Обзор…
        </span>
      </div>
      <div style={{ width: 320, display: 'flex', flexDirection: 'column', gap: 11 }}>
        <CheckRow
          checked={opts.desktopShortcut}
          onToggle={() => toggle('desktopShortcut')}
          label="Создать ярлык на рабочем столе"
        />
        <CheckRow
          checked={opts.autostart}
          onToggle={() => toggle('autostart')}
          label="Запускать при входе в Windows"
        />
      </div>
      <ActionButton onClick={onInstall}>Установить</ActionButton>
    </ScreenBox>
  );
}

export function UninstallConfirm({ onUninstall, onCancel }) {
  return (
    <ScreenBox>
      <LeadText>
        Korvalen Connect будет полностью удалён с компьютера: файлы программы, ярлыки, служба и
        сохранённые данные входа.
      </LeadText>
      <ActionButton onClick={onUninstall}>Удалить</ActionButton>
      <ActionButton variant="ghost" onClick={onCancel}>
        Отмена
      </ActionButton>
    </ScreenBox>
  );
}

// `failure`: the text of a rejected run, shown under the bar; null while none.
export function ProgressView({ progress, mode, failure = null }) {
  const percent = percentOf(progress.fraction);
  const log = Array.isArray(progress.log) ? progress.log : [];
  return (
    <ScreenBox>
      <LeadText>
        {mode === 'uninstall'
          ? 'Останавливаем службу и удаляем компоненты. Не закрывайте окно.'
          : 'Распаковываем ядра и настраиваем компоненты. Не закрывайте окно.'}
      </LeadText>
      <div style={{ width: 320, display: 'flex', flexDirection: 'column', gap: 12 }}>
        <div
          style={{ height: 10, borderRadius: 6, background: palette.surfaceHi, overflow: 'hidden' }}
        >
          <div
            style={{
              height: '100%',
              width: `${percent}%`,
              borderRadius: 6,
              position: 'relative',
              transition: 'width .3s ease',
              background: `linear-gradient(90deg, ${palette.indigo}, ${palette.blue}, ${palette.magenta})`,
            }}
          >
            <div
              style={{
                position: 'absolute',
                inset: 0,
                background:
                  'linear-gradient(90deg, transparent, rgba(255,255,255,0.35), transparent)',
                animation: 'kc-sheen 1.4s linear infinite',
              }}
            />
          </div>
        </div>
        <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 12.5 }}>
          <span style={{ color: palette.muted }}>{progress.step}</span>
          <span style={{ color: palette.cyan, fontWeight: 700, fontVariantNumeric: 'tabular-nums' }}>
            {percent}%
          </span>
        </div>
        {failure !== null && (
          <div
            style={{ fontSize: 12.5, lineHeight: 1.5, color: '#ff9aa6', overflowWrap: 'anywhere' }}
          >
            {failure}
          </div>
        )}
      </div>
      <div
        style={{
          width: 320,
          height: 150,
          background: 'rgba(11,7,22,0.6)',
          border: `1px solid ${palette.stroke}`,
          borderRadius: 12,
          padding: '12px 14px',
          fontSize: 12,
          color: palette.mutedDim,
          lineHeight: 1.7,
          fontFamily: "'Cascadia Code', Consolas, monospace",
          display: 'flex',
          flexDirection: 'column-reverse',
          overflow: 'hidden',
        }}
      >
        <div>
          {log.map((line, i) => (
            <div key={i}>
              <span style={{ color: palette.mint, fontWeight: 600 }}>✓</span> {line}
            </div>
          ))}
        </div>
      </div>
    </ScreenBox>
  );
}

export function DoneView({ mode, launch, setLaunch, onFinish }) {
  const uninstall = mode === 'uninstall';
  return (
    <ScreenBox>
      <div
        style={{
          width: 66,
          height: 66,
          borderRadius: '50%',
          background: 'radial-gradient(circle at 50% 40%, #2b5f4d, #143327)',
          border: '1px solid #2f8f6a',
          display: 'grid',
          placeItems: 'center',
          color: palette.mint,
          fontSize: 32,
          boxShadow: '0 0 40px -6px rgba(34,225,161,0.5)',
        }}
      >
        ✓
      </div>
      <LeadText>
        {uninstall
          ? 'Korvalen Connect удалён с вашего компьютера.'
          : 'Korvalen Connect установлен и готов к работе.'}
      </LeadText>
      {!uninstall && (
        <CheckRow
          checked={launch}
          onToggle={() => setLaunch((l) => !l)}
          label="Запустить Korvalen Connect сейчас"
        />
      )}
      <ActionButton onClick={onFinish}>{uninstall ? 'Закрыть' : 'Завершить'}</ActionButton>
    </ScreenBox>
  );
}
