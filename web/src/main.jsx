import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './style.css';
import { SetupApp } from './SetupApp.jsx';
import { askFirst } from './bridge.js';
import logo from './generated/logo.png';

// The first frame waits for the page's load, and so for the logo: fetch it before the
// first render asks for it.
new Image().src = logo;

// Asked as soon as the script runs, so that the answers do not wait behind the first
// render.
const asked = askFirst();

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <SetupApp asked={asked} />
  </StrictMode>,
);
