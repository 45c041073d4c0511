// The search box, the compare, search and home pages and the quick window in Chromium,
// built and served as the program serves them, their service requests answered by the
// stand-in maker service on a loopback port.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';
import { launchChromium } from '../../scripts/chromium.mjs';
import { calls, withMockBridge } from './mockBridge.mjs';
import { pageFaults, serve } from './server.mjs';
import { FakeNative, findStandin, startStandin } from './standin.mjs';

const kDist = fileURLToPath(new URL('../../dist', import.meta.url));
const kShots = fileURLToPath(new URL('../../test-results', import.meta.url));
const kStandin = findStandin();
const skip = kStandin ? false : 'no stand-in service build (build the C++ project first)';

let server;
let browser;
let service;

before(async () => {
  if (skip) return;
  server = await serve(kDist);
  browser = await launchChromium();
  service = await startStandin(kStandin);
  mkdirSync(kShots, { recursive: true });
});

after(async () => {
  await browser?.close();
  await server?.close();
  await service?.close();
});

const tracked = (query, extra = {}) => ({
  id: Math.floor(Math.random() * 1e9),
  query,
  title: null,
  thumbnail: null,
  targetPrice: null,
  createdAt: 0,
  lastChecked: Date.now() - 3600e3,
  lastPrice: 100,
  lastStore: 'Amazon',
  lastLink: 'https://www.amazon.com/',
  prevPrice: null,
  minPrice: 100,
  history: [110, 105, 100],
  ...extra,
});

// Opens a document with the recorded channel and the fake native side; collects faults.
async function open(path, { native = new FakeNative(service), answers = {}, fail = {} } = {}) {
  const page = await browser.context.newPage();
  await page.setViewportSize(path.startsWith('/quick') ? { width: 600, height: 460 } : { width: 1080, height: 720 });
  const faults = await pageFaults(page);
  await withMockBridge(page, { answers, fail });
  await native.attach(page);
  await page.goto(server.url + path);
  return { page, faults, native };
}

const text = (page, selector) =>
  page.$$eval(selector, (els) => els.map((el) => el.textContent.replace(/\s+/g, ' ').trim()));

describe('search box and home page', { skip }, () => {
  it('typing a product name shows the service suggestions, then the product rows', async () => {
    const { page, faults } = await open('/index.html#/');
    const input = page.locator('.sb.lg input');
    await input.waitFor();
    await input.pressSequentially('airpods', { delay: 30 });
    await page.waitForSelector('.drop .row.site');
    const first = await text(page, '.drop .row.site .label');
    assert.equal(first[0], 'Apple AirPods Pro 2 (USB-C)');
    assert.deepEqual(await text(page, '.drop .sec'), ['From Quorvantis', 'From the web · Bing']);
    // The product rows come 650 ms later, from the comparison of the text.
    await page.waitForSelector('.drop .ann.price');
    const rows = await text(page, '.drop .row');
    const products = await text(page, '.drop .row .ann.price');
    assert.ok(products.length >= 1 && products.length <= 3, rows.join('\n'));
    assert.ok(rows.length - products.length <= 5 + 4, rows.join('\n'));
    await page.screenshot({ path: `${kShots}/search-box-open.png` });

    // The arrows walk the rows; Enter on a web row opens the search page for it.
    await input.press('ArrowUp');
    const active = await text(page, '.drop .row.active .label');
    await input.press('Enter');
    await page.waitForFunction(() => location.hash.startsWith('#/search?q='));
    assert.equal(
      await page.evaluate(() => new URLSearchParams(location.hash.split('?')[1]).get('q')),
      active[0],
    );
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('draws the home page with dropped and watched products', async () => {
    const items = [
      tracked('airpods pro 2', { prevPrice: 120, lastPrice: 100, title: 'Apple AirPods Pro 2' }),
      ...['kindle paperwhite', 'dyson v15', 'ps5 slim', 'ipad air', 'meta quest 3', 'gopro hero 13', 'macbook air m4'].map((q) => tracked(q)),
    ];
    const { page, faults } = await open('/index.html#/', { answers: { tracked_list: items } });
    await page.waitForSelector('.grid');
    assert.deepEqual(await text(page, 'main.page h1'), ['🏷️ What are we pricing today?']);
    assert.deepEqual(await text(page, 'h3.section'), ['Dropped recently', 'Watching (8)']);
    assert.equal((await text(page, '.grid')).length, 2);
    assert.equal(await page.locator('.grid').nth(1).locator('.tc').count(), 6);
    assert.deepEqual(await text(page, 'button.seeall'), ['See all 8 →']);
    assert.equal((await text(page, '.samples .chip')).length, 10);
    await page.screenshot({ path: `${kShots}/home.png` });
    await page.locator('.samples .chip', { hasText: 'iPad Air' }).click();
    await page.waitForFunction(() => location.hash === '#/compare?q=iPad%20Air');
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe('compare and search pages', { skip }, () => {
  it('compare "iPad Air" shows the cheapest offer marked and accessories last', async () => {
    const { page, faults } = await open('/index.html#/compare?q=iPad%20Air', {
      answers: { tracked_add: 1 },
    });
    await page.waitForSelector('.ptable tbody tr');
    const rows = await page.$$eval('.ptable tbody tr', (trs) =>
      trs.map((tr) => ({
        store: tr.querySelector('.store').textContent.replace(/\s+/g, ' ').trim(),
        price: tr.querySelector('.price').textContent,
        best: tr.classList.contains('best'),
      })),
    );
    assert.deepEqual(
      rows.filter((r) => r.best),
      [{ store: 'Amazon best', price: '$549', best: true }],
    );
    assert.equal(rows.at(-1).store, 'Apple accessory');
    assert.equal(rows.filter((r) => r.store.endsWith('accessory')).length, 1);
    assert.match((await text(page, '.chead .tiny'))[0], /^Price comparison · \d+ stores · 1 accessories listed last$/);
    assert.deepEqual(await text(page, '.chead .muted'), ['From $549 to $599']);
    // The web results of the reviews come after the related searches.
    await page.waitForSelector('.web .res');
    assert.deepEqual(await text(page, '.web h2'), ['iPad Air review']);
    await page.screenshot({ path: `${kShots}/compare-ipad-air.png` });
    await page.$eval('main.page', (el) => (el.scrollTop = el.scrollHeight));
    await page.screenshot({ path: `${kShots}/compare-ipad-air-web.png` });

    await page.click('text=👁 Watch for drops');
    await page.waitForSelector('text=👁 Watching · open');
    const added = await calls(page, 'tracked_add');
    assert.equal(added.length, 1);
    assert.deepEqual(
      { ...added[0], thumbnail: typeof added[0].thumbnail },
      {
        query: 'ipad air',
        title: 'Apple iPad Air 11-inch (M3): Liquid Retina Display, 128GB, Wi-Fi',
        thumbnail: 'string',
        price: 549,
        storeName: 'Amazon',
        link: added[0].link,
      },
    );
    assert.deepEqual(await text(page, '.toast-note'), ["Watching — you'll be told when it drops"]);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('the search page shows the four cheapest, then the web results', async () => {
    const { page, faults } = await open('/index.html#/search?q=airpods%20pro%202');
    await page.waitForSelector('.orow');
    const rows = await text(page, '.orow');
    assert.equal(rows.length, 4);
    // The cheapest Amazon listing names its "Charging Case": an accessory by its title.
    assert.match(rows[0], /^Walmart best .* \$194$/);
    assert.deepEqual(await text(page, '.linkish'), ['3 accessories hidden']);
    await page.click('.linkish');
    await page.waitForSelector('.orow.dim');
    assert.equal(await page.locator('.orow.dim').count(), 3);
    await page.waitForSelector('.web .res');
    assert.equal((await text(page, '.web .res.sponsored .pill'))[0], 'Sponsored');
    await page.screenshot({ path: `${kShots}/search-airpods.png` });
    await page.$eval('main.page', (el) => (el.scrollTop = el.scrollHeight));
    await page.screenshot({ path: `${kShots}/search-airpods-web.png` });
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('the search page without a query asks for one', async () => {
    const { page, faults } = await open('/index.html#/search');
    await page.waitForSelector('.empty strong');
    assert.deepEqual(await text(page, '.empty strong'), ['One search, two answers']);
    await page.waitForFunction(() => document.activeElement?.matches('.sb.lg input'));
    await page.screenshot({ path: `${kShots}/search-empty.png` });
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('a failing comparison shows its error on the compare page in plain words', async () => {
    await service.knob('respond', { path: '/api/compare', status: 503, times: 1 });
    const { page, faults } = await open('/index.html#/compare?q=ipad');
    await page.waitForSelector('.empty strong');
    assert.deepEqual(await text(page, '.empty strong'), ['Couldn\'t compare “ipad”']);
    assert.deepEqual(await text(page, '.empty'), [
      'Couldn\'t compare “ipad”The service had a problem answering. Try again in a moment.',
    ]);
    await page.screenshot({ path: `${kShots}/compare-failed.png` });
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('a comparison of many offers draws 50 rows, then 50 more on each request, best marked right', async () => {
    // 120 products, the cheapest the 81st, then 10 accessories by their titles.
    const items = [
      ...Array.from({ length: 120 }, (_, i) => ({
        store: `Store ${i}`,
        title: `Apple iPad Air 11-inch listing ${i}`,
        price: i === 80 ? 499 : 550 + i,
        link: `https://store${i}.example/ipad`,
      })),
      ...Array.from({ length: 10 }, (_, i) => ({
        store: `Shop ${i}`,
        title: `Smart Folio Cover ${i}`,
        price: 79 + i,
        link: `https://shop${i}.example/folio`,
      })),
    ];
    const body = { query: 'ipad air', items, stores: 130, priceRange: { min: 499, max: 669 }, source: 'sample prices' };
    await service.knob('respond', { path: '/api/compare', status: 200, body, times: 1 });
    const { page, faults } = await open('/index.html#/compare?q=ipad%20air%20many');
    await page.waitForSelector('.ptable tbody tr');
    const rows = () =>
      page.$$eval('.ptable tbody tr', (trs) =>
        trs.map((tr) => ({
          store: tr.querySelector('.store').textContent.replace(/\s+/g, ' ').trim(),
          best: tr.classList.contains('best'),
        })),
      );
    const stores = (list) => list.map((r) => r.store.replace(/ (best|accessory)$/, ''));
    const order = items.map((o) => o.store);
    assert.deepEqual(stores(await rows()), order.slice(0, 50));
    assert.deepEqual(await text(page, '.more .btn'), ['Show 50 more offers']);
    await page.locator('.more .btn').scrollIntoViewIfNeeded();
    await page.screenshot({ path: `${kShots}/compare-many-first.png` });

    await page.click('text=Show 50 more offers');
    await page.waitForFunction(() => document.querySelectorAll('.ptable tbody tr').length === 100);
    let shown = await rows();
    assert.deepEqual(stores(shown), order.slice(0, 100));
    assert.deepEqual(shown.filter((r) => r.best), [{ store: 'Store 80 best', best: true }]);
    assert.equal(shown.findIndex((r) => r.best), 80);

    await page.click('text=Show 30 more offers');
    await page.waitForFunction(() => document.querySelectorAll('.ptable tbody tr').length === 130);
    shown = await rows();
    assert.deepEqual(stores(shown), order);
    assert.ok(shown.slice(120).every((r) => r.store.endsWith(' accessory')), JSON.stringify(shown.slice(120)));
    assert.equal(await page.locator('.more .btn').count(), 0);
    assert.deepEqual(faults, []);
    await page.close();
  });

  it('a link the shell refuses says so in the page\'s note', async () => {
    const { page, faults } = await open('/index.html#/compare?q=iPad%20Air', {
      fail: { 'shell|open_url': 'Not allowed to open url javascript:alert(1)' },
    });
    await page.waitForSelector('.ptable tbody tr');
    await page.locator('.ptable tbody tr').first().locator('text=Open ↗').click();
    await page.waitForSelector('.toast-note');
    assert.deepEqual(await text(page, '.toast-note'), ["This link can't be opened here."]);
    assert.equal((await calls(page, 'shell|open_url')).length, 1);
    const logged = (await calls(page, 'js_log')).map((c) => c.msg);
    assert.ok(logged.includes('a link was not opened: a https: address'), logged.join('\n'));
    assert.ok(!logged.some((m) => m.startsWith('unhandled')), logged.join('\n'));
    await page.screenshot({ path: `${kShots}/compare-link-refused.png` });
    assert.deepEqual(faults, []);
    await page.close();
  });
});

describe('quick window', { skip }, () => {
  it('compares and hands over to the main window', async () => {
    const native = new FakeNative(service);
    const main = await open('/index.html#/', { native });
    await main.page.waitForSelector('.sb.lg input');
    const quick = await open('/quick.html', { native });
    const input = quick.page.locator('.qwin input');
    await input.waitFor();
    await quick.page.waitForFunction(() => document.activeElement?.matches('.qwin input'));
    await quick.page.screenshot({ path: `${kShots}/quick-idle.png` });
    // Suggestions in the small window: the service's rows only (no product provider here).
    await input.pressSequentially('ipad', { delay: 30 });
    await quick.page.waitForSelector('.drop .row');
    assert.equal(await quick.page.locator('.drop .ann.price').count(), 0);
    await quick.page.screenshot({ path: `${kShots}/quick-suggestions.png` });
    // A product row compares in this window; the main page is not touched.
    await quick.page.click('.drop .row.site');
    await quick.page.waitForSelector('.qrow');
    assert.equal(await input.inputValue(), 'ipad air');
    assert.equal(await main.page.evaluate(() => location.hash), '#/');
    await input.fill('ipad air');
    await input.press('Enter');
    await quick.page.waitForSelector('.qrow');
    await quick.page.waitForFunction(() => document.querySelectorAll('.qrow').length === 3);
    const rows = await text(quick.page, '.qrow');
    assert.equal(rows.length, 3);
    // The $79 Smart Folio Cover is the cheapest offer, but no iPad: the product's price is.
    assert.match(rows[0], /^Amazon best Apple iPad Air 11-inch .* \$549$/);
    assert.ok(rows.every((row) => !row.includes('Folio')), rows.join(' | '));
    assert.match((await text(quick.page, '.qfoot span'))[0], /^\d+ stores · sample prices$/);
    await quick.page.screenshot({ path: `${kShots}/quick-ipad-air.png` });

    await quick.page.click('text=Full compare in Quorvantis →');
    await main.page.waitForFunction(() => location.hash === '#/compare?q=ipad%20air');
    await main.page.waitForSelector('.ptable tr.best');
    const steps = native.calls.filter(
      (c) => c.label === 'quick' && !['compare', 'api_get'].includes(c.cmd),
    );
    assert.deepEqual(
      steps.map((c) => [c.cmd, c.args.label ?? c.args.event]),
      [
        ['window_show', 'main'],
        ['shell|emit', 'navigate'],
        ['window_hide', 'quick'],
      ],
    );
    // The main page took the pending route when it followed the route.
    assert.equal(native.pending, null);
    assert.deepEqual(main.faults, []);
    assert.deepEqual(quick.faults, []);
    await main.page.close();
    await quick.page.close();
  });

  it('a failing comparison leaves a short note in the window, not the idle box', async () => {
    await service.knob('respond', { path: '/api/compare', status: 500, times: 1 });
    const quick = await open('/quick.html');
    const input = quick.page.locator('.qwin input');
    await input.fill('ipad air');
    await input.press('Enter');
    await quick.page.waitForSelector('.qbody [role="alert"]');
    assert.deepEqual(await text(quick.page, '.qbody [role="alert"]'), [
      'Couldn\'t compare “ipad air”The service had a problem answering. Try again in a moment.',
    ]);
    await quick.page.screenshot({ path: `${kShots}/quick-failed.png` });
    // The next comparison takes the note's place.
    await input.press('Enter');
    await quick.page.waitForSelector('.qrow');
    assert.equal(await quick.page.locator('.qbody [role="alert"]').count(), 0);
    assert.deepEqual(quick.faults, []);
    await quick.page.close();
  });

  it('a main page that was not listening at the hand-over still reaches the route', async () => {
    const native = new FakeNative(service);
    const quick = await open('/quick.html', { native });
    await quick.page.locator('.qwin input').fill('kindle paperwhite');
    await quick.page.click('text=Full compare in Quorvantis →');
    for (let i = 0; i < 100 && !native.calls.some((c) => c.cmd === 'window_hide'); i++) {
      await new Promise((r) => setTimeout(r, 50));
    }
    assert.equal(native.pending, '/compare?q=kindle%20paperwhite');
    // The main page loads only now, as after a reload of its web view.
    const main = await open('/index.html', { native });
    await main.page.waitForFunction(() => location.hash === '#/compare?q=kindle%20paperwhite');
    await main.page.waitForSelector('.ptable tr.best');
    assert.equal(native.pending, null);
    assert.deepEqual(main.faults, []);
    await main.page.close();
    await quick.page.close();
  });
});
