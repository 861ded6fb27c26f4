// Entry point: the interface is built as soon as the script runs (the stored language is
// already read by i18n.js); the engine starts once the document is ready.
import './style.css';
import { buildInterface } from './dom.js';
import { initLanguageToggle } from './i18n.js';
import { start } from './poll.js';

buildInterface(document.getElementById('app'));
initLanguageToggle();

if (document.readyState === 'loading') {
  document.addEventListener('DOMContentLoaded', () => start(), { once: true });
} else {
  start();
}
