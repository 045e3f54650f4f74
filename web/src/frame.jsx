import { useLayoutEffect, useRef } from 'react';
import { closeWindow } from './bridge.js';
import { palette } from './palette.js';
import logo from './generated/logo.png';

const DISCS = [
  { color: palette.indigo, left: '-10%', top: '-5%', size: 520, animation: 'mesh-float-a', float: [60, 40, 1.1] },
  { color: palette.magenta, left: '70%', top: '10%', size: 420, animation: 'mesh-float-b', float: [-50, 50, 1.15] },
  { color: palette.blue, left: '35%', top: '60%', size: 480, animation: 'mesh-float-c', float: [40, -40, 1.05] },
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

// The backdrop moves a few pixels a second, so its motion is sampled every quarter of a
// second: each animation holds a value for one tick and all of them change at the same
// instants. Between ticks nothing changes, so the web view has nothing to redraw; at the
// display's rate it would redraw the whole window every frame.
const TICK = 0.25;

// The cubic-bezier(0.42, 0, 0.58, 1) of "ease-in-out", solved for x by bisection.
function easeInOut(x) {
  let lo = 0;
  let hi = 1;
  for (let i = 0; i < 40; i++) {
    const t = (lo + hi) / 2;
    const bx = 3 * (1 - t) * (1 - t) * t * 0.42 + 3 * (1 - t) * t * t * 0.58 + t * t * t;
    if (bx < x) lo = t;
    else hi = t;
  }
  const t = (lo + hi) / 2;
  return 3 * (1 - t) * t * t + t * t * t;
}

// `value(progress)` of a cycle of `dur` s that starts `delay` s after the backdrop, held
// from tick to tick. The keyframes cover the shortest run of whole cycles that is also a
// whole number of ticks, and start on the first tick at or after the delay, so that every
// change falls on a tick of the backdrop's shared clock.
function sampled(value, dur, delay = 0) {
  let cycles = 1;
  while (Math.abs(Math.round((cycles * dur) / TICK) - (cycles * dur) / TICK) > 1e-6) cycles++;
  const period = cycles * dur;
  const steps = Math.round(period / TICK);
  const start = Math.ceil(delay / TICK - 1e-9) * TICK;
  const at = (t) => value(((((start + t - delay) % dur) + dur) % dur) / dur);
  const frames = [];
  for (let k = 0; k < steps; k++) frames.push({ offset: k / steps, easing: 'step-end', ...at(k * TICK) });
  frames.push({ offset: 1, ...at(period) });
  return { frames, period, start };
}

// Where a cycle is: 0 at its ends, 1 halfway, in a straight line between.
const outAndBack = (p) => (p <= 0.5 ? 2 * p : 2 - 2 * p);

function cssKeyframes(name, { frames }) {
  const rules = frames.map(({ offset, transform, easing }) => {
    const timing = easing ? ` animation-timing-function: ${easing};` : '';
    return `${offset * 100}% { transform: ${transform};${timing} }`;
  });
  return `@keyframes ${name} { ${rules.join(' ')} }`;
}

// Each disc moves out to its `float` (translation and scale) and back, with ease-in-out on
// both halves of its 26 s cycle.
const floatKeyframes = ({ animation, float: [dx, dy, scale] }) =>
  cssKeyframes(
    animation,
    sampled((p) => {
      const e = easeInOut(outAndBack(p));
      const [x, y, s] = [+(dx * e).toFixed(3), +(dy * e).toFixed(3), +(1 + (scale - 1) * e).toFixed(5)];
      return { transform: `translate(${x}px,${y}px) scale(${s})` };
    }, 26),
  );
const driftKeyframes = cssKeyframes(
  'mesh-grid-drift',
  sampled((p) => {
    const d = +(46 * p).toFixed(3);
    return { transform: `translate(${d}px,${d}px)` };
  }, 12),
);

const BACKDROP_RULES = `
${DISCS.map(floatKeyframes).join('\n')}
${driftKeyframes}
.mesh-grid-drift { animation: mesh-grid-drift 12s linear infinite; }
@media (prefers-reduced-motion: reduce) { .mesh-grid-drift { animation: none; } }
`;

// A dot's twinkle: opacity 0.2, 1, 0.2 and radius 2, 4, 2 over its cycle, linearly; the
// radius as a scale of the dot's own radius of 3. These are script animations, so the
// style sheet's reduced-motion rule leaves them running.
const DOT_TWINKLES = DOTS.map(([, , , dur, delay]) =>
  sampled((p) => {
    const f = outAndBack(p);
    return { opacity: +(0.2 + 0.8 * f).toFixed(5), transform: `scale(${+((2 + 2 * f) / 3).toFixed(5)})` };
  }, dur, delay),
);

// Starts the dots' twinkles and puts every animation of the backdrop on one start time,
// so that their ticks coincide; motion turned back on after reduced motion restarts the
// CSS animations, and they are put back on that start time.
function startBackdrop(root) {
  if (typeof root.animate !== 'function' || typeof document.getAnimations !== 'function') return () => {};
  const twinkles = [...root.querySelectorAll('circle')].map((dot, i) =>
    dot.animate(DOT_TWINKLES[i].frames, {
      duration: DOT_TWINKLES[i].period * 1000,
      delay: DOT_TWINKLES[i].start * 1000,
      iterations: Infinity,
    }),
  );
  const start = document.timeline.currentTime;
  const align = () => {
    for (const a of document.getAnimations()) if (root.contains(a.effect && a.effect.target)) a.startTime = start;
  };
  align();
  const motion = typeof matchMedia === 'function' ? matchMedia('(prefers-reduced-motion: reduce)') : null;
  motion?.addEventListener('change', align);
  return () => {
    motion?.removeEventListener('change', align);
    twinkles.forEach((a) => a.cancel());
  };
}

const layer = { position: 'absolute', inset: 0 };

// The discs and the grid are drawn once and then only carried by their transform, each
// on a layer of its own.
export function Backdrop() {
  const root = useRef(null);
  useLayoutEffect(() => startBackdrop(root.current), []);
  return (
    <div
      ref={root}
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
            // each keyframe holds its eased position for one tick (its own step-end)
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
        {DOTS.map(([x, y, color]) => (
          <circle
            key={`${x} ${y}`}
            cx={x}
            cy={y}
            r="3"
            fill={color}
            style={{ transformBox: 'fill-box', transformOrigin: 'center' }}
          />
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
