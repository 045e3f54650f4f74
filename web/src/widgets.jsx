import { accentGradient, palette } from './palette.js';

export function ActionButton({ children, onClick, variant = 'primary' }) {
  const ghost = variant === 'ghost';
  const style = {
    width: 320,
    padding: '12px 16px',
    fontSize: 15,
    fontWeight: 700,
    borderRadius: 12,
    cursor: 'pointer',
    border: '1px solid transparent',
    transition: 'filter .15s',
    opacity: 1,
    marginTop: 4,
    ...(ghost
      ? {
          background: palette.surface,
          borderColor: palette.stroke,
          color: palette.text,
          fontWeight: 600,
          fontSize: 14,
        }
      : {
          background: accentGradient,
          color: '#fff',
          boxShadow: '0 8px 22px -8px rgba(108,60,255,0.8)',
        }),
  };
  const onMouseEnter = (e) => {
    if (ghost) e.currentTarget.style.borderColor = palette.blue;
    else e.currentTarget.style.filter = 'brightness(1.08)';
  };
  const onMouseLeave = (e) => {
    e.currentTarget.style.filter = 'none';
    if (ghost) e.currentTarget.style.borderColor = palette.stroke;
  };
  return (
    <button style={style} onClick={onClick} onMouseEnter={onMouseEnter} onMouseLeave={onMouseLeave}>
      {children}
    </button>
  );
}

export function CheckRow({ checked, onToggle, label }) {
  const box = checked
    ? {
        color: '#fff',
        background: `linear-gradient(135deg, ${palette.indigo}, ${palette.blue})`,
        border: 'none',
      }
    : { color: 'transparent', background: palette.surface, border: `1px solid ${palette.stroke}` };
  return (
    <div
      onClick={onToggle}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        fontSize: 13,
        color: palette.text,
        cursor: 'pointer',
      }}
    >
      <span
        style={{
          width: 18,
          height: 18,
          borderRadius: 6,
          flexShrink: 0,
          display: 'grid',
          placeItems: 'center',
          fontSize: 12,
          ...box,
        }}
      >
        ✓
      </span>
      {label}
    </div>
  );
}

export function LeadText({ children }) {
  return (
    <p
      style={{
        color: palette.muted,
        fontSize: 13.5,
        lineHeight: 1.5,
        margin: '0 0 8px',
        maxWidth: 380,
        textAlign: 'center',
      }}
    >
      {children}
    </p>
  );
}

// The box every screen stands in; a new screen fades up.
export function ScreenBox({ children }) {
  return (
    <div
      style={{
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        gap: 14,
        animation: 'kc-fade-up .3s ease',
      }}
    >
      {children}
    </div>
  );
}
