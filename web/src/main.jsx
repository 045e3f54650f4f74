import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import './style.css';
import { SetupApp } from './SetupApp.jsx';

createRoot(document.getElementById('root')).render(
  <StrictMode>
    <SetupApp />
  </StrictMode>,
);
