// Draws the two pictures the pages show and writes them to public/: the product icon
// (512 × 512) and the picture of the browser's address-bar suggestions that the extension
// page shows (1350 × 506). The same icon drawing, at the smaller sizes of the desktop's icon
// theme, goes to ../app/install/icons/ for installing. Run it again after changing a
// drawing: node scripts/images.mjs
import { mkdirSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { launchChromium } from './chromium.mjs';

const out = (name) => fileURLToPath(new URL(`../public/${name}`, import.meta.url));
const installed = (name) => fileURLToPath(new URL(`../../app/install/icons/${name}`, import.meta.url));

// The hicolor sizes besides 512, which is public/icon.png itself.
const kInstalledSizes = [16, 32, 48, 64, 128, 256];

// The product's initial in white on a rounded square of the brand green, drawn on a 512-unit
// grid and shown at any size.
const icon = (size) => `<!doctype html><html><body style="margin:0;background:transparent">
<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 512 512">
  <defs>
    <linearGradient id="g" x1="0" y1="0" x2="0" y2="1">
      <stop offset="0" stop-color="#11795a"/><stop offset="1" stop-color="#0E6B4F"/>
    </linearGradient>
  </defs>
  <rect x="0" y="0" width="512" height="512" rx="112" fill="url(#g)"/>
  <circle cx="248" cy="236" r="118" fill="none" stroke="#fff" stroke-width="54"/>
  <path d="M322 310 L382 370" stroke="#fff" stroke-width="56" stroke-linecap="round"/>
</svg></body></html>`;

const kGlass = `<svg width="20" height="20" viewBox="0 0 20 20"><circle cx="8.5" cy="8.5" r="5.5"
  fill="none" stroke="#5f6368" stroke-width="2"/><path d="M12.6 12.6 L17 17" stroke="#5f6368"
  stroke-width="2" stroke-linecap="round"/></svg>`;
const kLogo = `<svg width="22" height="22" viewBox="0 0 512 512"><rect width="512" height="512"
  rx="112" fill="#0E6B4F"/><circle cx="248" cy="236" r="118" fill="none" stroke="#fff"
  stroke-width="54"/><path d="M322 310 L382 370" stroke="#fff" stroke-width="56"
  stroke-linecap="round"/></svg>`;
const kTag = `<svg width="20" height="20" viewBox="0 0 20 20"><path d="M3 3h7l7 7-7 7-7-7z"
  fill="none" stroke="#0E6B4F" stroke-width="2" stroke-linejoin="round"/><circle cx="7" cy="7"
  r="1.4" fill="#0E6B4F"/></svg>`;
const kThumb = `<svg width="40" height="40" viewBox="0 0 40 40"><rect width="40" height="40" rx="8"
  fill="#eef1f3"/><path d="M13 11c-3 0-4 3-4 6s1 6 4 6v7h3V11z M27 11c3 0 4 3 4 6s-1 6-4 6v7h-3V11z"
  fill="#fff" stroke="#b8c0c7" stroke-width="1.2"/></svg>`;

// A browser window's address bar with its suggestion list open after typing a product word.
const kOmnibox = `<!doctype html><html><head><style>
  body { margin: 0; width: 1350px; height: 506px; background: transparent;
    font-family: 'DejaVu Sans', sans-serif; color: #202124; }
  .desk { position: absolute; inset: 0; background: #dfe3e8; border-radius: 16px; overflow: hidden; }
  .frame { position: absolute; inset: 18px 24px 0; background: #fff; border-radius: 12px 12px 0 0;
    box-shadow: 0 2px 10px rgba(0,0,0,.12); overflow: hidden; }
  .tabs { height: 40px; background: #e8ebef; display: flex; align-items: end; padding: 0 12px; gap: 6px; }
  .tab { width: 230px; height: 32px; background: #fff; border-radius: 10px 10px 0 0; display: flex;
    align-items: center; gap: 8px; padding: 0 12px; font-size: 13px; color: #3c4043; }
  .dot { width: 12px; height: 12px; border-radius: 50%; }
  .bar { height: 52px; display: flex; align-items: center; gap: 14px; padding: 0 16px;
    border-bottom: 1px solid #e4e8ea; }
  .nav { width: 20px; height: 20px; border-radius: 50%; background: #eceff1; }
  .pop { position: absolute; top: 48px; left: 118px; right: 150px; background: #fff;
    border-radius: 18px; box-shadow: 0 6px 24px rgba(0,0,0,.2); padding: 0 0 10px; }
  .input { height: 50px; display: flex; align-items: center; gap: 14px; padding: 0 20px;
    font-size: 17px; border-bottom: 1px solid #eceff1; }
  .caret { width: 2px; height: 22px; background: #1a73e8; margin-left: -12px; }
  .row { height: 48px; display: flex; align-items: center; gap: 16px; padding: 0 20px; font-size: 16px; }
  .row.sel { background: #eef3f1; }
  .row b { font-weight: 700; }
  .row .dim { color: #5f6368; }
  .watch { height: 64px; }
  .pill { font-size: 12px; font-weight: 700; background: #e7f3ef; color: #0a5540;
    padding: 3px 9px; border-radius: 999px; }
  .price { font-weight: 700; color: #0E6B4F; }
  .cmp { color: #0a5540; font-weight: 600; }
  .page { position: absolute; top: 92px; left: 0; right: 0; bottom: 0; background: #f8f9fa; }
</style></head><body><div class="desk"><div class="frame">
  <div class="tabs"><div class="tab"><span class="dot" style="background:#0E6B4F"></span>New Tab</div></div>
  <div class="bar"><span class="nav"></span><span class="nav"></span><span class="nav"></span></div>
  <div class="page"></div>
  <div class="pop">
    <div class="input">${kGlass}<span>airpods</span><span class="caret"></span></div>
    <div class="row sel">${kLogo}<span><b>airpods</b> <span class="dim">— Search Quorvantis</span></span></div>
    <div class="row watch">${kThumb}<span><b>AirPods Pro 2</b></span><span class="pill">Watching</span>
      <span class="price">$189</span><span class="dim">at Best Buy</span></div>
    <div class="row">${kGlass}<span><b>airpods</b> pro 2</span></div>
    <div class="row">${kGlass}<span><b>airpods</b> 4</span></div>
    <div class="row">${kGlass}<span><b>airpods</b> max</span></div>
    <div class="row">${kTag}<span class="cmp">Compare prices</span><span class="dim">for “airpods”</span></div>
  </div>
</div></div></body></html>`;

// Always with an alpha channel: both pictures are RGBA.
async function render(context, html, width, height, transparent) {
  const page = await context.newPage();
  await page.setViewportSize({ width, height });
  await page.setContent(html);
  const png = await page.screenshot({ omitBackground: transparent, type: 'png' });
  await page.close();
  return png;
}

const chromium = await launchChromium();
try {
  writeFileSync(out('icon.png'), await render(chromium.context, icon(512), 512, 512, true));
  mkdirSync(installed(''), { recursive: true });
  for (const size of kInstalledSizes) {
    const png = await render(chromium.context, icon(size), size, size, true);
    writeFileSync(installed(`quorvantis-${size}.png`), png);
  }
  writeFileSync(out('omnibox.png'), await render(chromium.context, kOmnibox, 1350, 506, true));
} finally {
  await chromium.close();
}
