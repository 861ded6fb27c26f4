// Renders logo.svg to the page logo (1254 × 1254 RGBA PNG) with the headless chromium, which
// keeps the SVG's filters and transparency exactly; render.sh derives the window icon from it.
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
const [svgFile, pngFile, size] = [path.join(here, 'logo.svg'), process.argv[2], Number(process.argv[3])];
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'],
});
try {
  const page = await browser.newPage({ viewport: { width: size, height: size } });
  const svg = fs.readFileSync(svgFile, 'utf8');
  await page.setContent(`<!doctype html><style>html,body{margin:0;background:transparent}
    img{display:block;width:${size}px;height:${size}px}</style>
    <img src="data:image/svg+xml;base64,${Buffer.from(svg).toString('base64')}">`);
  await page.waitForFunction(() => document.querySelector('img').complete);
  await page.screenshot({ path: pngFile, omitBackground: true });
} finally {
  await browser.close();
}
