// The built pages in Chromium, served as the program serves them (with the page security
// policy), with the native side replaced by a recorded stand-in of the command channel.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../scripts/chromium.mjs';
import { calls, emit, setAnswer, withMockBridge } from './mockBridge.mjs';
import { pageFaults, serve } from './server.mjs';

const kDist = fileURLToPath(new URL('../../dist', import.meta.url));
const kShots = fileURLToPath(new URL('../../test-results', import.meta.url));

let server;
let browser;

before(async () => {
  server = await serve(kDist);
  browser = await launchChromium();
  mkdirSync(kShots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

// Opens a document with the stand-in bridge; collects what would be a fault on any page and
// every failed load.
async function open(path, setup = {}, viewport = { width: 1080, height: 720 }) {
  const page = await browser.context.newPage();
  await page.setViewportSize(viewport);
  const faults = await pageFaults(page);
  page.on('response', (response) => {
    // The browser's own favicon request is no part of the pages.
    const url = new URL(response.url());
    if (response.status() >= 400 && url.pathname !== '/favicon.ico') {
      faults.push(`${response.status()} ${url.pathname}`);
    }
  });
  await withMockBridge(page, setup);
  await page.goto(server.url + path);
  return { page, faults };
}

const onLabels = (page) =>
  page.$$eval('nav.rail button.on', (buttons) =>
    buttons.map((b) => b.querySelector('span').textContent),
  );

describe('main window shell', () => {
  it('draws the rail with its items and the home page', async () => {
    const { page, faults } = await open('/index.html');
    await page.waitForSelector('nav.rail');
    const rail = await page.$eval('nav.rail', (nav) => ({
      logo: [nav.querySelector('img.logo').getAttribute('src'), nav.querySelector('img').alt],
      buttons: [...nav.querySelectorAll('button')].map((b) => [
        b.title,
        b.firstChild.textContent,
        b.querySelector('span').textContent,
      ]),
      spacerBeforeWeb: nav.querySelector('.spacer').nextElementSibling.title,
    }));
    assert.deepEqual(rail.logo, ['/icon.png', '']);
    assert.deepEqual(rail.buttons, [
      ['Home', '⌂', 'Home'],
      ['Search', '⌕', 'Search'],
      ['Watch', '👁', 'Watch'],
      ['Extension', '🧩', 'Extension'],
      ['Setup', '⚙', 'Setup'],
      ['Open the web app (mobile-friendly, installable)', '🌐', 'Web'],
      ['Quick compare (Ctrl+Shift+P)', '⚡', 'Quick'],
    ]);
    assert.equal(rail.spacerBeforeWeb, 'Open the web app (mobile-friendly, installable)');
    assert.deepEqual(await onLabels(page), ['Home']);
    await page.waitForSelector('.content main.page h1');
    // The sheets apply: the rail's colours and the page background.
    const colours = await page.evaluate(() => [
      getComputedStyle(document.querySelector('nav.rail')).backgroundColor,
      getComputedStyle(document.body).backgroundColor,
      getComputedStyle(document.querySelector('nav.rail img.logo')).width,
    ]);
    assert.deepEqual(colours, ['rgb(11, 61, 46)', 'rgb(250, 251, 250)', '36px']);
    const logs = await calls(page, 'js_log');
    assert.deepEqual(logs[0], { level: 'info', msg: 'frontend booted /index.html' });
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('highlights the rail by route and moves on a click', async () => {
    const { page, faults } = await open('/index.html');
    await page.waitForSelector('nav.rail');
    for (const [hash, labels] of [
      ['#/compare?q=x', ['Search']],
      ['#/search', ['Search']],
      ['#/web?q=x', ['Search']],
      ['#/watchlist', ['Watch']],
      ['#/extension/', ['Extension']],
      ['#/settings', ['Setup']],
      ['#/webapp', ['Web']],
      ['#/nowhere', []],
      ['#/', ['Home']],
    ]) {
      await page.evaluate((h) => {
        location.hash = h;
      }, hash);
      await page.waitForFunction((h) => location.hash === h, hash);
      assert.deepEqual(await onLabels(page), labels, hash);
    }
    await page.click('button[title="Watch"]');
    assert.equal(await page.evaluate(() => location.hash), '#/watchlist');
    assert.deepEqual(await onLabels(page), ['Watch']);
    await page.click('button[title^="Open the web app"]');
    assert.equal(await page.evaluate(() => location.hash), '#/webapp');
    await page.click('button[title^="Quick compare"]');
    await page.waitForFunction(() => window.__mock.count('window_show') === 1);
    assert.deepEqual(await calls(page, 'window_show'), [{ label: 'quick' }]);
    assert.equal(await page.evaluate(() => location.hash), '#/webapp');
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('draws nothing until the product information is in', async () => {
    const { page } = await open('/index.html', { failFirst: { product_info: 6 } });
    await page.waitForFunction(() => window.__mock.count('product_info') >= 3);
    assert.equal(await page.$eval('#app', (app) => app.children.length), 0);
    await page.waitForSelector('nav.rail');
    assert.equal(await page.evaluate(() => window.__mock.count('product_info')), 7);
    await page.close();
  });

  it('says so when the product information never comes', async () => {
    const { page } = await open('/index.html', { fail: { product_info: 'no core yet' } });
    const notice = await page.waitForSelector('[role="alert"]');
    assert.match(await notice.textContent(), /could not start\.\s*no core yet/);
    await page.screenshot({ path: `${kShots}/main-start-failed.png` });
    assert.equal(await page.evaluate(() => window.__mock.count('product_info')), 40);
    assert.equal(await page.$('nav.rail'), null);
    const errors = (await calls(page, 'js_log')).filter((r) => r.level === 'error');
    assert.deepEqual(errors, [{ level: 'error', msg: 'unhandled: no core yet' }]);
    await page.close();
  });

  it('stops quietly after the rail when the settings cannot be read', async () => {
    // On a page that does not list the watch list itself, so only the shell's calls count.
    const { page } = await open('/index.html#/search', {
      fail: { settings_all: 'database is locked' },
      answers: { tracked_list: [{ id: 1 }] },
    });
    await page.waitForSelector('nav.rail');
    await page.waitForFunction(() =>
      window.__mock.calls.some((c) => c.cmd === 'js_log' && c.args.level === 'error'),
    );
    const errors = (await calls(page, 'js_log')).filter((r) => r.level === 'error');
    assert.deepEqual(errors, [{ level: 'error', msg: 'unhandled: database is locked' }]);
    // Neither the count nor the subscription was started.
    assert.equal(await page.evaluate(() => window.__mock.count('tracked_list')), 0);
    assert.equal(await page.$('[role="alert"]'), null);
    await page.close();
  });

  it('keeps the watch count on the rail through "tracked-changed"', async () => {
    const twelve = Array.from({ length: 12 }, (_, i) => ({ id: i + 1, query: `item ${i}` }));
    // On a page that does not list the watch list itself, so only the shell's calls count.
    const { page, faults } = await open('/index.html#/search', {
      answers: { tracked_list: twelve },
    });
    const badge = await page.waitForSelector('button[title="Watch"] em.badge');
    assert.equal(await badge.textContent(), '12');
    assert.equal(await page.$$eval('em.badge', (b) => b.length), 1);

    await setAnswer(page, 'tracked_list', []);
    await emit(page, 'tracked-changed');
    await page.waitForSelector('em.badge', { state: 'detached' });

    await setAnswer(page, 'tracked_list', [{ id: 1, query: 'tv' }]);
    await emit(page, 'tracked-changed');
    await page.waitForFunction(() => document.querySelector('em.badge')?.textContent === '1');

    // A failing list keeps the last count and reports nothing.
    await page.evaluate(() => {
      window.__mock.fail.tracked_list = 'busy';
    });
    await emit(page, 'tracked-changed');
    await page.waitForFunction(() => window.__mock.count('tracked_list') === 4);
    await page.waitForTimeout(50);
    assert.equal(await page.$eval('em.badge', (b) => b.textContent), '1');
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('reads the watch list once per "tracked-changed", whichever pages show it', async () => {
    const items = [
      { id: 1, query: 'tv', lastPrice: 10, lastStore: 'Shop', history: [10] },
      { id: 2, query: 'radio', history: [] },
    ];
    const reads = (page) => page.evaluate(() => window.__mock.count('tracked_list'));
    for (const route of ['#/', '#/watchlist']) {
      const { page, faults } = await open(`/index.html${route}`, { answers: { tracked_list: items } });
      await page.waitForSelector('.card.tc');
      await page.waitForSelector('em.badge');
      // Time for any further read to show.
      await page.waitForTimeout(300);
      assert.equal(await reads(page), 1, `${route}: reads at the start`);
      await setAnswer(page, 'tracked_list', [...items, { id: 3, query: 'phone', history: [] }]);
      await emit(page, 'tracked-changed');
      await page.waitForFunction(() => document.querySelector('em.badge')?.textContent === '3');
      await page.waitForFunction(() => document.querySelectorAll('.card.tc').length === 3);
      await page.waitForTimeout(300);
      assert.equal(await reads(page), 2, `${route}: reads after one change`);
      assert.deepEqual(faults, []);
      await page.close();
    }
  });

  it('shows the offline strip while the native side is offline', async () => {
    const { page, faults } = await open('/index.html');
    await page.waitForSelector('nav.rail');
    await page.waitForFunction(() =>
      window.__mock.calls.some((c) => c.cmd === 'shell|listen' && c.args.event === 'net-state'),
    );
    assert.equal(await page.$('.content [role="status"]'), null);
    await emit(page, 'net-state', { offline: true });
    const strip = await page.waitForSelector('.content [role="status"]');
    assert.equal(
      await strip.textContent(),
      "Offline — showing saved results. We'll refresh when you're back.",
    );
    // It stands above the page area, inside the content column.
    assert.equal(
      await page.$eval('.content', (c) => c.firstElementChild.getAttribute('role')),
      'status',
    );
    await emit(page, 'net-state', { offline: false });
    await page.waitForSelector('.content [role="status"]', { state: 'detached' });
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('sends a failing Quick button to the error log', async () => {
    const { page } = await open('/index.html', { fail: { window_show: 'no window quick' } });
    await page.click('button[title^="Quick compare"]');
    await page.waitForFunction(() =>
      window.__mock.calls.some((c) => c.cmd === 'js_log' && c.args.level === 'error'),
    );
    const errors = (await calls(page, 'js_log')).filter((r) => r.level === 'error');
    assert.deepEqual(errors, [{ level: 'error', msg: 'unhandled: no window quick' }]);
    await page.close();
  });
});

describe('start-up handshake', () => {
  it('takes the pending route once the native side answers', async () => {
    const { page, faults } = await open('/index.html', {
      failFirst: { frontend_ready: 5 },
      answers: { frontend_ready: '/watchlist' },
    });
    await page.waitForFunction(() => location.hash === '#/watchlist');
    assert.equal(await page.evaluate(() => window.__mock.count('frontend_ready')), 6);
    await page.waitForSelector('button.on[title="Watch"]');
    // One answer ends the loop.
    await page.waitForTimeout(400);
    assert.equal(await page.evaluate(() => window.__mock.count('frontend_ready')), 6);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('follows "navigate" and clears the pending route', async () => {
    const { page } = await open('/index.html');
    await page.waitForSelector('nav.rail');
    await page.waitForFunction(() =>
      window.__mock.calls.some((c) => c.cmd === 'shell|listen' && c.args.event === 'navigate'),
    );
    const before = await page.evaluate(() => window.__mock.count('frontend_ready'));
    await emit(page, 'navigate', '/compare?q=tv');
    await page.waitForFunction(() => location.hash === '#/compare?q=tv');
    await page.waitForFunction((n) => window.__mock.count('frontend_ready') === n + 1, before);
    assert.deepEqual(await onLabels(page), ['Search']);
    await page.close();
  });

  it('is left to the main page: the quick page never asks for the pending route', async () => {
    const { page, faults } = await open('/quick.html', { answers: { frontend_ready: '/x' } });
    await page.waitForFunction(() => window.__mock.count('js_log') >= 1);
    await page.waitForTimeout(400);
    assert.equal(await page.evaluate(() => window.__mock.count('frontend_ready')), 0);
    assert.deepEqual(await calls(page, 'js_log'), [
      { level: 'info', msg: 'frontend booted /quick.html' },
    ]);
    const look = await page.evaluate(() => [
      document.title,
      document.body.className,
      getComputedStyle(document.body).backgroundColor,
    ]);
    assert.deepEqual(look, ['Quorvantis — Quick compare', 'quick', 'rgba(0, 0, 0, 0)']);
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe('screenshots', () => {
  for (const [width, height] of [
    [1080, 720],
    [760, 520],
  ]) {
    it(`main window at ${width} × ${height}`, async () => {
      const { page, faults } = await open(
        '/index.html#/watchlist',
        { answers: { tracked_list: [{ id: 1 }, { id: 2 }, { id: 3 }] } },
        { width, height },
      );
      await page.waitForSelector('em.badge');
      await emit(page, 'net-state', { offline: true });
      await page.waitForSelector('[role="status"]');
      await page.screenshot({ path: `${kShots}/main-${width}x${height}.png` });
      const railHeight = await page.$eval('nav.rail', (n) => n.getBoundingClientRect().height);
      assert.equal(railHeight, height);
      // The Quick button sits at the bottom of the rail.
      const quick = await page.$eval('button[title^="Quick"]', (b) => b.getBoundingClientRect());
      assert.ok(height - quick.bottom <= 12.5, `Quick ends ${height - quick.bottom}px above`);
      assert.deepEqual(faults, []);
      await page.close();
    });
  }
});
