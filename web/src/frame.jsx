import { closeWindow } from './bridge.js';
import { palette } from './palette.js';
import logo from './generated/logo.png';

const DISCS = [
  { color: palette.indigo, left: '-10%', top: '-5%', size: 520, animation: 'mesh-float-a' },
  { color: palette.magenta, left: '70%', top: '10%', size: 420, animation: 'mesh-float-b' },
  { color: palette.blue, left: '35%', top: '60%', size: 480, animation: 'mesh-float-c' },
];

// x, y, colour, duration (s), delay (s)
const DOTS = [
  ['12%', '18%', palette.cyan, 6, 0],
  ['82%', '24%', palette.blue, 8, 1.5],
  ['45%', '68%', palette.mint, 7, 3],
  ['68%', '82%', palette.magenta, 9, 2],
  ['28%', '48%', palette.blue, 6.5, 4],
  ['92%', '60%', palette.cyan, 7.5, 1],
  ['58%', '12%', palette.magenta, 8.5, 2.5],
  ['8%', '78%', palette.blue, 6.8, 3.5],
  ['38%', '90%', palette.cyan, 9.2, 0.5],
];

// The discs are blurred with a Gaussian of this standard deviation (px).
const BLUR = 120;
// How far the blur reaches beyond a disc's edge: three deviations.
const REACH = 3 * BLUR;

// Abramowitz and Stegun 7.1.26 (error below 1.5e-7).
function erf(x) {
  const t = 1 / (1 + 0.3275911 * Math.abs(x));
  const y =
    1 - ((((1.061405429 * t - 1.453152027) * t + 1.421413741) * t - 0.284496736) * t + 0.254829592) * t * Math.exp(-x * x);
  return x < 0 ? -y : y;
}

// Coverage of a disc of radius `radius` blurred by a Gaussian of deviation `sigma`, at
// distance `r` from its centre: the row integral of the blurred half-planes.
function blurredDisc(r, radius, sigma) {
  const rows = 240;
  const step = (2 * radius) / rows;
  const s2 = sigma * Math.SQRT2;
  let sum = 0;
  for (let i = 0; i < rows; i++) {
    const y = -radius + (i + 0.5) * step;
    const half = Math.sqrt(radius * radius - y * y);
    const across = 0.5 * (erf((r + half) / s2) - erf((r - half) / s2));
    sum += Math.exp((-y * y) / (2 * sigma * sigma)) * across * step;
  }
  return sum / (sigma * Math.sqrt(2 * Math.PI));
}

function rgba(hex, alpha) {
  const n = parseInt(hex.slice(1), 16);
  return `rgba(${n >> 16},${(n >> 8) & 255},${n & 255},${alpha.toFixed(4)})`;
}

// A disc with its blur already drawn: a radial gradient over the disc and its blurred
// rim, so that the moving layer is painted once and never filtered again.
function blurredDiscImage(color, size) {
  const radius = size / 2;
  const outer = radius + REACH;
  const stops = [];
  const count = 40;
  for (let i = 0; i <= count; i++) {
    const r = (outer * i) / count;
    stops.push(`${rgba(color, blurredDisc(r, radius, BLUR))} ${((100 * i) / count).toFixed(2)}%`);
  }
  return `radial-gradient(circle closest-side, ${stops.join(', ')})`;
}

const DISC_IMAGES = DISCS.map((d) => blurredDiscImage(d.color, d.size));

const BACKDROP_RULES = `
@keyframes mesh-float-a { 0%, 100% { transform: translate(0,0) scale(1); } 50% { transform: translate(60px,40px) scale(1.1); } }
@keyframes mesh-float-b { 0%, 100% { transform: translate(0,0) scale(1); } 50% { transform: translate(-50px,50px) scale(1.15); } }
@keyframes mesh-float-c { 0%, 100% { transform: translate(0,0) scale(1); } 50% { transform: translate(40px,-40px) scale(1.05); } }
@keyframes mesh-grid-drift { from { transform: translate(0,0); } to { transform: translate(46px,46px); } }
.mesh-grid-drift { animation: mesh-grid-drift 12s linear infinite; }
@media (prefers-reduced-motion: reduce) { .mesh-grid-drift { animation: none; } }
`;

const layer = { position: 'absolute', inset: 0 };

// The discs and the grid are drawn once and then only carried by their transform, each
// on a layer of its own.
export function Backdrop() {
  return (
    <div
      aria-hidden="true"
      style={{
        position: 'fixed',
        inset: 0,
        overflow: 'hidden',
        zIndex: 0,
        pointerEvents: 'none',
        background: `radial-gradient(1200px 800px at 20% -10%, #1B1140 0%, ${palette.space} 60%)`,
      }}
    >
      {DISCS.map((d, i) => (
        <div
          key={d.animation}
          style={{
            position: 'absolute',
            left: `calc(${d.left} - ${REACH}px)`,
            top: `calc(${d.top} - ${REACH}px)`,
            width: d.size + 2 * REACH,
            height: d.size + 2 * REACH,
            background: DISC_IMAGES[i],
            opacity: 0.28,
            animation: `${d.animation} 26s ease-in-out infinite`,
            willChange: 'transform',
          }}
        />
      ))}
      {/* The grid's lines and its fade mask move together, so the group is drawn still
          and its layer drifts. */}
      <div className="mesh-grid-drift" style={{ ...layer, opacity: 0.8, willChange: 'transform' }}>
        <svg width="100%" height="100%" style={layer}>
          <defs>
            <pattern id="grid" width="52" height="52" patternUnits="userSpaceOnUse">
              <path
                d="M 52 0 L 0 0 0 52"
                fill="none"
                stroke={palette.indigo}
                strokeOpacity="0.35"
                strokeWidth="1"
              />
            </pattern>
            <radialGradient id="gridFade" cx="50%" cy="35%" r="85%">
              <stop offset="0%" stopColor="white" stopOpacity="1" />
              <stop offset="70%" stopColor="white" stopOpacity="0.4" />
              <stop offset="100%" stopColor="white" stopOpacity="0" />
            </radialGradient>
            <mask id="gridMask">
              <rect width="100%" height="100%" fill="url(#gridFade)" />
            </mask>
          </defs>
          <g mask="url(#gridMask)">
            <rect x="-52" y="-52" width="200%" height="200%" fill="url(#grid)" />
          </g>
        </svg>
      </div>
      <svg width="100%" height="100%" style={{ ...layer, opacity: 0.8 }}>
        {DOTS.map(([x, y, color, dur, delay]) => (
          <circle key={`${x} ${y}`} cx={x} cy={y} r="3" fill={color}>
            <animate
              attributeName="opacity"
              values="0.2;1;0.2"
              dur={`${dur}s`}
              begin={`${delay}s`}
              repeatCount="indefinite"
            />
            <animate
              attributeName="r"
              values="2;4;2"
              dur={`${dur}s`}
              begin={`${delay}s`}
              repeatCount="indefinite"
            />
          </circle>
        ))}
      </svg>
      <style>{BACKDROP_RULES}</style>
    </div>
  );
}

function CloseGlyph() {
  const onMouseEnter = (e) => {
    e.currentTarget.style.background = '#E85C6E33';
    e.currentTarget.style.color = '#ff9aa6';
  };
  const onMouseLeave = (e) => {
    e.currentTarget.style.background = 'transparent';
    e.currentTarget.style.color = palette.mutedDim;
  };
  return (
    <div
      onClick={() => closeWindow()}
      onMouseEnter={onMouseEnter}
      onMouseLeave={onMouseLeave}
      style={{
        width: 34,
        height: 30,
        display: 'grid',
        placeItems: 'center',
        color: palette.mutedDim,
        fontSize: 13,
        borderRadius: 6,
        cursor: 'pointer',
      }}
    >
      ✕
    </div>
  );
}

export function TitleBar({ title, closable }) {
  return (
    <div
      data-trellis-drag-region="true"
      style={{
        height: 38,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        padding: '0 6px 0 14px',
        flexShrink: 0,
      }}
    >
      <span
        data-trellis-drag-region="true"
        style={{ fontSize: 12, color: palette.muted, letterSpacing: '0.02em' }}
      >
        {title}
      </span>
      {closable && <CloseGlyph />}
    </div>
  );
}

// The window's surface above the backdrop: title bar, centre (logo, heading, screen), footer.
export function Frame({ title, closable, children }) {
  return (
    <div
      style={{
        position: 'relative',
        zIndex: 1,
        height: '100vh',
        width: '100vw',
        overflow: 'hidden',
        color: palette.text,
        display: 'flex',
        flexDirection: 'column',
      }}
    >
      <TitleBar title={title} closable={closable} />
      <div
        style={{
          flex: 1,
          minHeight: 0,
          display: 'flex',
          flexDirection: 'column',
          alignItems: 'center',
          justifyContent: 'center',
          gap: 14,
          padding: 24,
        }}
      >
        <img
          src={logo}
          alt="Korvalen Connect"
          width={72}
          height={72}
          style={{ borderRadius: 20, boxShadow: '0 10px 40px #9D5CFF55' }}
        />
        <h1 style={{ margin: 0, fontSize: 24, letterSpacing: -0.5, fontWeight: 700 }}>
          Korvalen Connect
        </h1>
        {children}
      </div>
      <div
        style={{ padding: '0 0 18px', textAlign: 'center', fontSize: 11.5, color: palette.mutedDim }}
      >
        Korvalen Labs · Korvalen Setup 1.0.4
      </div>
    </div>
  );
}
