// The onboarding, the settings panel, the watch list and the browser-extension link in
// Chromium: the built pages, served as the program serves them with the stand-in maker
// service on a loopback port as the product's web host. The page reaches the service with
// its own requests (cross-origin, as in the program); the native side is a stand-in that
// keeps the settings and the watch list and runs the price check against the service.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../scripts/chromium.mjs';
import { calls, kProductInfo, withMockBridge } from './mockBridge.mjs';
import { pageFaults } from './server.mjs';
import { findStandin, startStandin } from './standin.mjs';
import { serveFor, WatchNative } from './watchNative.mjs';

const kDist = fileURLToPath(new URL('../../dist', import.meta.url));
const kShots = fileURLToPath(new URL('../../test-results', import.meta.url));
const kStandin = findStandin();
const skip = kStandin ? false : 'no stand-in service build (build the C++ project first)';
const kHex32 = /^[0-9a-f]{32}$/;

let server;
let browser;
let service;

before(async () => {
  if (skip) return;
  browser = await launchChromium();
  service = await startStandin(kStandin);
  server = await serveFor(kDist, service.base);
  mkdirSync(kShots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await service?.close();
});

const alice = (installedAt = Date.now() - 60_000) => ({
  browser: 'chrome',
  dir: 'Default',
  name: 'Alice',
  lastUsed: true,
  hasExt: true,
  installedAt,
});

// Opens the main page with the native stand-in; collects faults any page would show.
async function open(hash, { settings = { onboarded: '1' }, status, viewport, native } = {}) {
  await service.knob('reset');
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport ?? { width: 1080, height: 720 });
  const faults = await pageFaults(page);
  await withMockBridge(page, { answers: { product_info: { ...kProductInfo, base: service.base } } });
  native ??= new WatchNative(service, { settings, status });
  await native.attach(page);
  await page.goto(`${server.url}/index.html${hash}`);
  await page.waitForSelector('nav.rail');
  return { page, faults, native };
}

const text = (page, selector) =>
  page.$$eval(selector, (els) => els.map((el) => el.textContent.replace(/\s+/g, ' ').trim()));

async function until(what, ok, ms = 10_000) {
  const start = Date.now();
  for (;;) {
    const value = await ok();
    if (value) return value;
    if (Date.now() - start > ms) throw new Error(`waited ${ms} ms for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

const links = async () => (await service.get('/__standin/state')).links;
// What the service was asked, without the browser's cross-origin preflights.
const serviceRequests = async (path) =>
  (await service.get('/__standin/requests')).requests.filter(
    (r) => r.method !== 'OPTIONS' && r.target.startsWith(path),
  );

describe('onboarding and settings', { skip }, () => {
  it('runs the onboarding from start to finish and stores "onboarded"', async () => {
    const { page, faults, native } = await open('#/', { settings: {} });
    const panel = await page.waitForSelector('.ob .panel');
    assert.equal(await panel.$eval('h1', (h) => h.textContent), 'Know when the price is right.');
    assert.deepEqual(await text(page, '.ob li'), [
      'Compare every store in one table — no tabs, no guessing.',
      'Watch the items you care about; Quorvantis checks prices in the background.',
      'Get a notification the moment a price drops — or hits your target.',
      'Optional: copy any product name anywhere → "Compare this?"',
    ]);
    await page.screenshot({ path: `${kShots}/onboarding-1-pitch.png` });
    await page.click('.ob .actions button:has-text("Next")');
    assert.deepEqual(await text(page, '.ob .opt'), [
      'Send me notifications (you can change times in Settings)',
      'Start Quorvantis at login so alerts keep working',
      'Watch my clipboard for product names to suggest a comparison — stays on this device',
    ]);
    await page.screenshot({ path: `${kShots}/onboarding-2-alerts.png` });
    await page.click('.ob .actions button:has-text("Next")');
    await page.waitForSelector('.ob .setup .steps.compact');
    await page.screenshot({ path: `${kShots}/onboarding-3-extension.png` });
    await page.click('.ob button:has-text("Start using Quorvantis")');
    await page.waitForSelector('.ob', { state: 'detached' });
    assert.equal(native.settings.notifications, '1');
    assert.equal(native.settings.onboarded, '1');
    assert.deepEqual(await calls(page, 'startup_set'), [{ enabled: false }]);
    assert.deepEqual(await calls(page, 'set_clipboard_enabled'), [{ enabled: false }]);
    // The finish stored "onboarded" last.
    const order = (await page.evaluate(() => window.__mock.calls.map((c) => c.args?.key ?? c.cmd))).filter(
      (c) => ['notifications', 'startup_set', 'set_clipboard_enabled', 'onboarded'].includes(c),
    );
    assert.deepEqual(order, ['notifications', 'startup_set', 'set_clipboard_enabled', 'onboarded']);
    await page.click('button[title="Watch"]');
    await page.waitForSelector('.wl');
    assert.equal(await page.$('.ob'), null);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('takes the focus on the first run and keeps it, above an open suggestion list', async () => {
    // The settings come late, so the home page's search box has the focus and an open list
    // when the onboarding comes up over it.
    const native = new WatchNative(service, { settings: {} });
    let release;
    native.settingsHeld = new Promise((resolve) => (release = resolve));
    const { page, faults } = await open('#/', { native });
    const box = await page.waitForSelector('.home .sb input, .sb input');
    await until('the search box focused', () => page.evaluate(() => document.activeElement?.tagName === 'INPUT'));
    await page.keyboard.type('ipad');
    await page.waitForSelector('.sb .drop');
    release();
    const panel = await page.waitForSelector('.ob .panel[role="dialog"][aria-modal="true"]');
    assert.equal(await panel.getAttribute('aria-label'), 'Welcome to Quorvantis');
    const focusIn = () => page.evaluate(() => document.activeElement?.closest('.ob .panel') !== null);
    await until('the focus in the dialog', focusIn);
    // Keys go to the dialog: typing does not reach the search box, and Tab goes round the
    // dialog's own controls.
    await page.keyboard.type('xyz');
    assert.equal(await box.inputValue(), 'ipad');
    for (let i = 0; i < 8; i++) {
      await page.keyboard.press(i % 3 === 2 ? 'Shift+Tab' : 'Tab');
      assert.equal(await focusIn(), true, `after key ${i}`);
    }
    // Nothing paints over it: what is drawn where the list was is the dialog's layer.
    const covered = await page.evaluate(() => {
      const r = document.querySelector('.sb .drop')?.getBoundingClientRect();
      const points = r
        ? [[r.left + 10, r.top + 10], [r.left + r.width / 2, r.top + r.height / 2]]
        : [[10, 10]];
      return points.map(([x, y]) => document.elementFromPoint(x, y)?.closest('.ob') !== null);
    });
    assert.deepEqual(covered, covered.map(() => true));
    // A click behind it does nothing, and a step change keeps the focus inside.
    await page.mouse.click(5, 5);
    assert.equal(await focusIn(), true);
    await page.click('.ob .actions button:has-text("Next")');
    await until('the focus on the next step', focusIn);
    assert.equal(await page.evaluate(() => document.activeElement.textContent), 'Next');
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('changes the digest time and the notification switch in the settings panel', async () => {
    const { page, faults, native } = await open('#/settings', {
      settings: { onboarded: '1', notifications: '1' },
    });
    const time = await page.waitForSelector('.settings input[type="time"]');
    assert.equal(await time.inputValue(), '10:00');
    assert.deepEqual((await text(page, '.settings .card h3')).slice(0, 3), ['Notifications', 'Startup', 'Clipboard']);
    await page.screenshot({ path: `${kShots}/settings-panel.png`, fullPage: true });
    await time.fill('07:45');
    await until('the digest time', () => native.settings['notify.digest_time'] === '07:45');
    await page.click('.settings label.row:has-text("Enable notifications") input');
    await until('notifications off', () => native.settings.notifications === '0');
    await page.click('.settings label.row:has-text("Start Quorvantis at login") input');
    await until('start at login', () => native.startup === true);
    // A page opened again reads what was stored.
    await page.click('button[title="Home"]');
    await page.click('button[title="Setup"]');
    await until('the stored time', async () => (await page.inputValue('.settings input[type="time"]')) === '07:45');
    assert.equal(await page.isChecked('.settings label.row:has-text("Enable notifications") input'), false);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('draws the web-app page in two and three columns, and one at the minimum width', async () => {
    for (const [width, height, columns] of [
      [1080, 720, [2, 3]],
      [760, 520, [1, 1]],
    ]) {
      const { page, faults } = await open('#/webapp', { viewport: { width, height } });
      await page.waitForSelector('.wa');
      const grid = await page.evaluate(() =>
        ['.wa .hero', '.wa .steps'].map(
          (s) => getComputedStyle(document.querySelector(s)).gridTemplateColumns.split(' ').length,
        ),
      );
      assert.deepEqual(grid, columns);
      assert.equal((await text(page, '.wa h1'))[0], 'Quorvantis, everywhere.');
      assert.deepEqual(await text(page, '.wa .lead, .wa li'), [
        'Compare prices on the web too, from any device — the same search and comparisons as this app.',
        'Your watchlist and price history stay on this computer; the web app keeps its own.',
        'Compare from your phone in the store aisle.',
        'Installs on Android and iPhone like an app — no store needed.',
      ]);
      await page.screenshot({ path: `${kShots}/webapp-${width}x${height}.png`, fullPage: true });
      assert.deepEqual(faults, []);
      await page.close();
    }
  });
});

describe('watch list', { skip }, () => {
  it('shows a product watched from the comparison, sets and clears its target, and checks now', async () => {
    const { page, faults, native } = await open('#/compare?q=iPad%20Air');
    await page.click('button:has-text("Watch for drops")');
    await until('the watched product', () => native.rows.length === 1);
    const best = native.rows[0].points[0].price;
    await page.waitForFunction(() => document.querySelector('button[title="Watch"] em.badge')?.textContent === '1');

    await page.click('button[title="Watch"]');
    const card = await page.waitForSelector('.card.tc');
    assert.equal(await card.$eval('.price', (p) => p.textContent), `$${best}`);
    assert.match(await card.$eval('.head', (h) => h.textContent), /iPad Air/);
    assert.deepEqual(await text(page, '.tc .actions button'), ['Set target', 'Open store ↗', 'Remove']);

    // Set a target at the current price: it reads under target.
    await page.click('.tc .actions button:has-text("Set target")');
    await page.fill('.tc .actions input', String(best));
    await page.press('.tc .actions input', 'Enter');
    await page.waitForSelector(`.tc .actions button:has-text("Target $${best}")`);
    assert.equal(native.rows[0].targetPrice, best);
    assert.deepEqual((await text(page, '.tc .pill')).includes('under target'), true);
    // Something that is not a number keeps the target.
    await page.click(`.tc .actions button:has-text("Target $${best}")`);
    assert.equal(await page.inputValue('.tc .actions input'), String(best));
    await page.fill('.tc .actions input', '');
    await page.type('.tc .actions input', '--5');
    await page.click('.tc .actions button:has-text("Save")');
    await page.waitForSelector('.tc [role="alert"]');
    assert.equal(native.rows[0].targetPrice, best);
    // An empty entry clears it.
    await page.fill('.tc .actions input', '');
    await page.click('.tc .actions button:has-text("Save")');
    await page.waitForSelector('.tc .actions button:has-text("Set target")');
    assert.equal(native.rows[0].targetPrice, null);

    // The price falls at the service; "Check now" runs the refresh and the card shows it.
    await service.knob('price', { query: 'ipad air', dropPercent: 10 });
    await page.click('button:has-text("↻ Check now")');
    const note = await page.waitForSelector('.toast-note');
    assert.equal(await note.textContent(), 'Ran “price-refresh”');
    await page.waitForSelector('.tc .pill.ok');
    const dropped = native.rows[0].points.at(-1).price;
    assert.ok(dropped < best);
    const pill = (await text(page, '.tc .pill.ok'))[0];
    assert.equal(pill, `▼ $${(best - dropped).toFixed(2).replace(/\.00$/, '')}`);
    assert.equal(await page.$eval('.tc polyline', (l) => l.getAttribute('stroke')), 'var(--ok)');
    assert.equal(await page.$eval('.wl .top button', (b) => b.textContent), '↻ Check now');
    assert.equal((await serviceRequests('/api/price-refresh')).length, 1);
    await page.screenshot({ path: `${kShots}/watchlist.png` });

    await page.click('.tc .actions button:has-text("Remove")');
    await page.waitForSelector('.wl .card b:has-text("Nothing watched yet")');
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('keeps the button usable and says why when the check could not be done', async () => {
    const { page, native } = await open('#/watchlist');
    const reason = "Couldn't check prices: the price service can't be reached. Nothing was changed; try again later.";
    const answer = native.answer.bind(native);
    native.answer = async (cmd, args) => {
      if (cmd === 'run_job') throw reason;
      return answer(cmd, args);
    };
    await page.click('button:has-text("↻ Check now")');
    const note = await page.waitForSelector('.toast-note');
    assert.equal(await note.textContent(), reason);
    assert.equal(await page.$eval('.wl .top button', (b) => b.disabled), false);
    assert.equal(await page.$eval('.wl .top button', (b) => b.textContent), '↻ Check now');
    await page.close();
  });
});

describe('browser-extension link', { skip }, () => {
  it('pairs with the service, keeps the watched items there and disconnects', async () => {
    const native = new WatchNative(service, {
      settings: { onboarded: '1', browser_link_auto: '0' },
      status: { chrome: true, edge: false, profiles: [alice()] },
    });
    native.add('ipad air', { price: 599, store: 'Best Buy' });
    const { page, faults } = await open('#/extension', { native });
    await page.waitForSelector('.ext .steps');
    // A window focus asks for the browsers at once.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector('.st:has-text("Quorvantis Search is in Chrome")');
    assert.deepEqual(await text(page, '.ext .st .meta'), ['Chrome · Alice']);
    await page.screenshot({ path: `${kShots}/extension-page.png`, fullPage: true });

    await page.click('.st button:has-text("Connect")');
    await until('the pairing page', () => native.opened.length === 1);
    const token = native.settings.browser_link;
    assert.match(token, kHex32);
    assert.deepEqual(native.opened[0], {
      browser: 'chrome',
      profile: 'Default',
      url: `${service.base}/link?t=${token}&src=app`,
    });
    // The browser opens the pairing page: that is where the extension learns the token.
    assert.equal((await fetch(native.opened[0].url)).status, 200);
    await page.waitForSelector('.st:has-text("Connected to this app")');
    assert.deepEqual(await text(page, '.st.done p'), ['1 saved item shows first in the address bar']);
    const pairing = (await links())[token];
    assert.deepEqual(pairing.items, [
      { title: 'Ipad Air', path: '/compare?q=ipad%20air', sub: 'Watching · $599 at Best Buy', image: null, kind: 'watch' },
    ]);
    assert.equal(pairing.version, '0.2.3');
    // The connect syncs again until the service has seen the browser.
    const syncs = await until('a sync after the pairing page', async () => {
      const list = await serviceRequests('/api/link/sync');
      return list.length >= 2 ? list : null;
    });
    assert.ok(syncs.every((r) => r.origin === server.url));
    assert.deepEqual(JSON.parse(native.settings.browser_link_profiles), [
      `chrome|Default|${native.status.profiles[0].installedAt}`,
    ]);
    await page.screenshot({ path: `${kShots}/extension-connected.png`, fullPage: true });

    // A change of the watch list reaches the service 800 ms later.
    native.add('kindle paperwhite', { price: 139.99, store: 'Amazon' });
    await native.deliver('tracked-changed', null);
    await until('the new item at the service', async () => (await links())[token].items.length === 2);

    await page.click('.st button:has-text("Open Chrome")');
    await until('the profile opened', () => native.opened.length === 2);
    assert.deepEqual(native.opened[1], { browser: 'chrome', profile: 'Default', url: '' });

    await page.click('.foot .lnk:has-text("Disconnect")');
    // It forgets the pairing, then turns automatic connecting off (stored again as "0").
    await until('the pairing forgotten', async () =>
      (await calls(page, 'settings_set')).some((c) => c.key === 'browser_link_auto'),
    );
    assert.equal(native.settings.browser_link, '');
    assert.equal(native.settings.browser_link_profiles, '[]');
    assert.equal(native.settings.browser_link_auto, '0');
    assert.equal((await links())[token].gone, true);
    await page.waitForSelector('.st button:has-text("Connect")');
    assert.equal(await page.$('.foot .lnk'), null);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('shows the connect button, not a spinner, after a failed automatic connect and a good sync', async () => {
    const native = new WatchNative(service, {
      settings: { onboarded: '1' },
      status: { chrome: true, edge: false, profiles: [alice()] },
    });
    native.openError = 'chrome is not installed';
    const { page, faults } = await open('#/extension', { native });
    await page.waitForSelector('.ext .steps');
    // The focus asks for the browsers: the new profile is connected by itself, which fails.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector('.st .err:has-text("chrome is not installed")');
    assert.match(native.settings.browser_link, kHex32);
    // The next focus syncs with the service, which answers well and clears the error.
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await until('the error cleared', async () => (await page.$('.st .err')) === null);
    const step2 = await page.waitForSelector('.st:nth-of-type(2) button:has-text("Connect")');
    assert.ok(step2);
    assert.equal(await page.$('.st:nth-of-type(2) .spin'), null);
    assert.deepEqual(await text(page, '.st:nth-of-type(2) strong'), ['Connect it to this app']);
    // A connect that runs shows the spinner while it runs, and the button again once it failed.
    native.openError = 'still missing';
    await page.click('.st:nth-of-type(2) button:has-text("Connect")');
    await page.waitForSelector('.st .err:has-text("still missing")');
    await page.waitForSelector('.st:nth-of-type(2) button:has-text("Connect")');
    assert.deepEqual(faults.filter((f) => !/not installed|still missing/.test(f)), []);
    await page.close();
  });

  it('asks before it takes a token from a deep link, then merges it', async () => {
    const current = 'aaaaaaaaaaaaaaaa1111111111111111';
    const arriving = 'bbbbbbbbbbbbbbbb2222222222222222';
    const native = new WatchNative(service, {
      settings: { onboarded: '1', browser_link: current, browser_link_auto: '0' },
      status: { chrome: true, edge: false, profiles: [alice()] },
    });
    const { page, faults } = await open('#/', { native });
    await until('the first sync', async () => (await links())[current] !== undefined);
    // The extension's side of the arriving token.
    await service.knob('link', { t: arriving, browser: 'chrome' });

    // The program's deep link becomes this route; the page must not adopt it by itself.
    await native.deliver('navigate', `/link?t=${arriving}`);
    const ask = await page.waitForSelector('.ext [role="alertdialog"]');
    assert.equal(await page.evaluate(() => location.hash), '#/extension');
    assert.match(await ask.textContent(), /Connect a browser to this app\?/);
    await page.screenshot({ path: `${kShots}/extension-pairing-asks.png` });
    await page.waitForTimeout(300);
    assert.deepEqual(await serviceRequests('/api/link/merge'), []);
    assert.equal(native.settings.browser_link, current);

    await ask.$eval('button.primary', (b) => b.click());
    await until('the merge', async () => (await serviceRequests('/api/link/merge')).length === 1);
    const merge = (await serviceRequests('/api/link/merge'))[0];
    assert.deepEqual(JSON.parse(merge.body), { t: current, add: arriving });
    await page.waitForSelector('.st:has-text("Connected to this app")');
    assert.equal(native.settings.browser_link, current);
    const state = await links();
    assert.equal(state[arriving].gone, true);
    assert.equal(state[current].browser, 'chrome');
    // The newest unlinked extension profile now counts as linked.
    assert.deepEqual(JSON.parse(native.settings.browser_link_profiles), [
      `chrome|Default|${native.status.profiles[0].installedAt}`,
    ]);
    // Neither token reached the native log.
    const logged = (await calls(page, 'js_log')).map((r) => r.msg).join('\n');
    assert.ok(!logged.includes(current) && !logged.includes(arriving), logged);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('keeps the current pairing when the merge meets a server error', async () => {
    const current = 'cccccccccccccccc3333333333333333';
    const arriving = 'dddddddddddddddd4444444444444444';
    const native = new WatchNative(service, {
      settings: { onboarded: '1', browser_link: current, browser_link_auto: '0' },
    });
    const { page } = await open('#/', { native });
    await until('the first sync', async () => (await links())[current] !== undefined);
    await service.knob('respond', { path: '/api/link/merge', status: 500 });
    await native.deliver('navigate', `/link?t=${arriving}`);
    await page.click('.ext [role="alertdialog"] button.primary');
    await page.waitForSelector('.st .err:has-text("could not be connected")');
    assert.equal(native.settings.browser_link, current);
    const errors = (await calls(page, 'js_log')).filter((r) => r.level === 'error').map((r) => r.msg);
    assert.equal(errors.length, 1);
    assert.match(errors[0], /^unhandled: Error: link merge answered HTTP 500/);
    assert.ok(!errors[0].includes(current) && !errors[0].includes(arriving), errors[0]);
    await page.close();
  });
});
