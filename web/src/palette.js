// The page's twelve colours; every style draws from here except a few literals.
export const palette = {
  space: '#0B0716',
  surface: '#1C1338',
  surfaceHi: '#261A4C',
  stroke: '#352455',
  indigo: '#6C3CFF',
  blue: '#9D5CFF',
  cyan: '#C77DFF',
  magenta: '#E85CD8',
  mint: '#22E1A1',
  text: '#F2EEFA',
  muted: '#B9A9E0',
  mutedDim: '#7C6BA6',
};

export const accentGradient = `linear-gradient(120deg, ${palette.indigo}, ${palette.magenta})`;
