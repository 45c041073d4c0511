// @vitest-environment happy-dom
// The pages that compare a query: which answer they show when queries overlap, and how they
// read offers whose price is missing.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { mountTarget, settler } from './mountTarget.js';

vi.mock('$bridge', () => import('./bridgeMock.js'));

const { invoke, openUrl } = await import('$bridge');
const { reactiveProps } = await import('./reactiveProps.svelte.js');
const { default: ComparePage } = await import('../../src/main/pages/ComparePage.svelte');
const { default: SearchPage } = await import('../../src/main/pages/SearchPage.svelte');

const kInfo = { brand: 'Quorvantis', emoji: '🏷️', tagline: 'Know when the price is right.' };

const answer = (query, items) => ({
  query,
  items,
  stores: new Set(items.map((i) => i.store)).size,
  priceRange: { min: 1, max: 2 },
  tracked: false,
  source: 'sample prices',
});
const offer = (store, title, price) => ({ store, title, price, link: `https://${store}.example/` });

let pending;
// The web-search answers a test gives, by query; any other request waits for ever.
let webAnswers;
const page = mountTarget();
const settle = settler(6);

beforeEach(() => {
  pending = {};
  webAnswers = {};
  invoke.mockReset();
  invoke.mockImplementation((cmd, args) => {
    if (cmd === 'compare') {
      return new Promise((resolve, reject) => {
        pending[args.q] = { resolve, reject };
      });
    }
    if (cmd === 'api_get') {
      const asked = new URL(args.path, 'http://service.invalid');
      const data = webAnswers[asked.searchParams.get('q')];
      if (asked.pathname === '/api/websearch' && data) {
        return Promise.resolve({ data, source: 'live', fetchedAt: 0 });
      }
      return new Promise(() => {});
    }
    return Promise.resolve(null);
  });
  openUrl.mockReset();
  openUrl.mockResolvedValue(null);
  window.location.hash = '#/';
});

const button = (text) =>
  [...page.target.querySelectorAll('button')].find((b) => b.textContent.trim() === text);
const chips = (selector) => [...page.target.querySelectorAll(`${selector} .chip`)].map((c) => c.textContent);
const webAnswer = (related) => ({ results: [], sponsored: [], related });

function draw(Page, q) {
  const props = reactiveProps({ info: kInfo, q });
  page.mount(Page, props);
  flushSync();
  return props;
}

describe.each([
  ['ComparePage', ComparePage, () => page.target.querySelector('h1.query')?.textContent],
  ['SearchPage', SearchPage, () => page.target.querySelector('h2.query')?.textContent],
])('%s', (_, Page, heading) => {
  it('shows the newest query’s answer when an older one arrives later', async () => {
    const props = draw(Page, 'ipad');
    props.q = 'ipad air';
    flushSync();
    pending['ipad air'].resolve(answer('ipad air', [offer('Amazon', 'Air', 549)]));
    await settle();
    pending.ipad.resolve(answer('ipad', [offer('Amazon', 'Old', 300)]));
    await settle();
    expect(heading()).toBe('ipad air');
    // A late failure of an older query changes nothing either.
    props.q = 'tv';
    flushSync();
    props.q = 'radio';
    flushSync();
    pending.radio.resolve(answer('radio', [offer('Amazon', 'Radio', 20)]));
    await settle();
    pending.tv.reject('network error: timed out');
    await settle();
    expect(heading()).toBe('radio');
    expect(page.target.textContent).not.toContain('timed out');
  });

  it('never prints a missing price as "$undefined" or NaN', async () => {
    draw(Page, 'ipad');
    pending.ipad.resolve(
      answer('ipad', [offer('A', 'No price', undefined), offer('B', 'Text', 'n/a'), offer('C', 'Real', 100)]),
    );
    await settle();
    expect(page.target.textContent).not.toMatch(/undefined|NaN|null/);
  });
});

describe('ComparePage', () => {
  const rows = () =>
    [...page.target.querySelectorAll('.ptable tbody tr')].map((tr) => ({
      store: tr.querySelector('.store').textContent.replace(/\s+/g, ' ').trim(),
      best: tr.classList.contains('best'),
      price: tr.querySelector('.price').textContent,
    }));

  it('marks the cheapest product, lists accessories last and reads missing prices as "—"', async () => {
    draw(ComparePage, 'ipad air');
    pending['ipad air'].resolve(
      answer('ipad air', [
        offer('Apple', 'iPad Air', 599),
        offer('Target', 'iPad Air unpriced', null),
        offer('Apple', 'Smart Folio Cover', 79),
        offer('Amazon', 'iPad Air 128GB', 549),
        offer('Walmart', 'iPad Air', 549),
      ]),
    );
    await settle();
    expect(rows()).toEqual([
      { store: 'Apple', best: false, price: '$599' },
      { store: 'Target', best: false, price: '—' },
      { store: 'Amazon best', best: true, price: '$549' },
      { store: 'Walmart', best: false, price: '$549' },
      { store: 'Apple accessory', best: false, price: '$79' },
    ]);
    expect(page.target.querySelector('.chead .tiny').textContent.replace(/\s+/g, ' ').trim()).toBe(
      'Price comparison · 4 stores · 1 accessories listed last',
    );
  });

  describe('with many offers', () => {
    // 120 products (the cheapest the 81st), then 10 accessories by their titles.
    const many = () => [
      ...Array.from({ length: 120 }, (_, i) => offer(`S${i}`, `iPad Air ${i}`, i === 80 ? 400 : 500 + i)),
      ...Array.from({ length: 10 }, (_, i) => offer(`C${i}`, `iPad Air Case ${i}`, 450 + i)),
    ];
    const order = many().map((o) => o.store);
    const more = () => [...page.target.querySelectorAll('button')].find((b) => b.textContent.startsWith('Show '));

    it('draws the first 50 rows, then 50 more on each request, in the same order, best marked right', async () => {
      draw(ComparePage, 'ipad air');
      pending['ipad air'].resolve(answer('ipad air', many()));
      await settle();
      expect(rows().map((r) => r.store)).toEqual(order.slice(0, 50));
      expect(rows().some((r) => r.best)).toBe(false);
      expect(more().textContent).toBe('Show 50 more offers');

      more().click();
      flushSync();
      expect(rows().map((r) => r.store.split(' ')[0])).toEqual(order.slice(0, 100));
      expect(rows().filter((r) => r.best)).toEqual([{ store: 'S80 best', best: true, price: '$400' }]);
      expect(rows().findIndex((r) => r.best)).toBe(80);
      expect(more().textContent).toBe('Show 30 more offers');

      more().click();
      flushSync();
      const all = rows();
      expect(all.map((r) => r.store.split(' ')[0])).toEqual(order);
      expect(all.slice(120).map((r) => r.store)).toEqual(order.slice(120).map((s) => `${s} accessory`));
      expect(all.filter((r) => r.best)).toHaveLength(1);
      expect(more()).toBeUndefined();
      // The header still counts every offer.
      expect(page.target.querySelector('.chead .tiny').textContent.replace(/\s+/g, ' ').trim()).toBe(
        'Price comparison · 130 stores · 10 accessories listed last',
      );
    });

    it('says "1 more offer" for the last one, and starts again from 50 rows for the next query', async () => {
      const props = draw(ComparePage, 'ipad air');
      pending['ipad air'].resolve(answer('ipad air', many().slice(0, 51)));
      await settle();
      expect(more().textContent).toBe('Show 1 more offer');
      more().click();
      flushSync();
      expect(rows()).toHaveLength(51);
      props.q = 'ipad';
      flushSync();
      pending.ipad.resolve(answer('ipad', many()));
      await settle();
      expect(rows()).toHaveLength(50);
    });

    it('watches the best offer even when it is not drawn yet', async () => {
      draw(ComparePage, 'ipad air');
      pending['ipad air'].resolve(answer('ipad air', many()));
      await settle();
      page.target.querySelector('.chead .btn.primary').click();
      await settle();
      const added = invoke.mock.calls.find(([cmd]) => cmd === 'tracked_add')[1];
      expect([added.storeName, added.price]).toEqual(['S80', 400]);
      // Watching keeps the rows shown so far.
      expect(page.target.querySelector('.chead .right .btn').textContent).toBe('👁 Watching · open');
      expect(rows()).toHaveLength(50);
    });
  });

  it('watches with the best offer and the first thumbnail, then shows "Watching · open"', async () => {
    draw(ComparePage, 'ipad air');
    const items = [
      { ...offer('Apple', 'Cover', 79), thumbnail: 'https://t/cover.png' },
      offer('Amazon', 'iPad Air', 549),
      offer('Apple', 'iPad Air', 599),
    ];
    pending['ipad air'].resolve(answer('ipad air', items));
    await settle();
    page.target.querySelector('.chead .btn.primary').click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('tracked_add', {
      query: 'ipad air',
      title: 'iPad Air',
      thumbnail: 'https://t/cover.png',
      price: 549,
      storeName: 'Amazon',
      link: 'https://Amazon.example/',
    });
    expect(page.target.querySelector('.chead .right .btn').textContent).toBe('👁 Watching · open');
    expect(page.target.querySelector('.toast-note').textContent).toBe(
      "Watching — you'll be told when it drops",
    );
  });

  it('watches an answer without priced products with title, price, store and link null', async () => {
    draw(ComparePage, 'thing');
    pending.thing.resolve(answer('thing', [offer('A', 'Thing', null)]));
    await settle();
    page.target.querySelector('.chead .btn.primary').click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('tracked_add', {
      query: 'thing',
      title: null,
      thumbnail: null,
      price: null,
      storeName: null,
      link: null,
    });
  });

  it.each([
    ['network error: offline', "The service can't be reached right now. Check your connection and try again."],
    ['HTTP 500 for https://quorvantis.zelmor.app/api/compare?q=ipad: {"error":"x"}', 'The service had a problem answering. Try again in a moment.'],
    ['[json.exception.parse_error.101] parse error at line 1, column 1', 'Something went wrong. Try again in a moment.'],
    ["You're offline, and “ipad” was never compared here.", "You're offline, and “ipad” was never compared here."],
  ])('shows the failure %j for its query as a plain sentence', async (failure, sentence) => {
    draw(ComparePage, 'ipad');
    pending.ipad.reject(failure);
    await settle();
    const box = page.target.querySelector('.empty');
    expect(box.querySelector('strong').textContent).toBe('Couldn\'t compare “ipad”');
    expect(box.textContent).toBe(`Couldn't compare “ipad”${sentence}`);
  });

  it('offers related searches of its query and of the web, each leading to the search page', async () => {
    webAnswers['ipad air review'] = webAnswer(['ipad air m2 review', 'ipad air vs pro']);
    draw(ComparePage, 'ipad air');
    pending['ipad air'].resolve(answer('ipad air', [offer('Amazon', 'iPad Air', 549)]));
    await settle();
    expect(chips('.chip-row.related')).toEqual([
      'ipad air reviews',
      'ipad air vs',
      'ipad air coupons',
      'ipad air accessories',
    ]);
    button('ipad air coupons').click();
    expect(window.location.hash).toBe('#/search?q=ipad%20air%20coupons');
    expect(chips('.web .rel')).toEqual(['ipad air m2 review', 'ipad air vs pro']);
    button('ipad air vs pro').click();
    expect(window.location.hash).toBe('#/search?q=ipad%20air%20vs%20pro');
  });

  it('opens Bing Shopping for its query', async () => {
    draw(ComparePage, 'tv & co #1');
    pending['tv & co #1'].resolve(answer('tv & co #1', [offer('Amazon', 'TV', 300)]));
    await settle();
    button('Bing Shopping ↗').click();
    expect(openUrl.mock.calls).toEqual([['https://www.bing.com/shop?q=tv%20%26%20co%20%231']]);
  });

  it('says what to try when the service lists nothing', async () => {
    draw(ComparePage, 'zzzz');
    pending.zzzz.resolve(answer('zzzz', []));
    await settle();
    expect(page.target.querySelector('.ptable')).toBeNull();
    expect(page.target.querySelector('.nolist').textContent.replace(/\s+/g, ' ').trim()).toBe(
      'No listings Try a shorter product name.',
    );
    // The related searches and the web results are still offered.
    expect(chips('.chip-row.related')).toHaveLength(4);
    expect(page.target.querySelector('.web')).not.toBeNull();
  });

  it('without q shows only its search box', () => {
    draw(ComparePage, '');
    expect(invoke.mock.calls.filter(([cmd]) => cmd === 'compare')).toEqual([]);
    expect(page.target.querySelector('.sb')).not.toBeNull();
    expect(page.target.querySelector('.empty, .chead, .web')).toBeNull();
  });
});

describe('SearchPage', () => {
  it('lists at most four products cheapest first, and three accessories when opened', async () => {
    draw(SearchPage, 'airpods pro 2');
    const items = [
      offer('Apple', 'AirPods Pro 2', 249),
      offer('Amazon', 'AirPods Pro 2 USB-C', 189.99),
      offer('Walmart', 'AirPods Pro 2nd gen', 194),
      offer('Target', 'AirPods Pro 2 unpriced', undefined),
      offer('Best Buy', 'AirPods Pro 2 white', 199.99),
      offer('Amazon', 'Silicone Case', 12.99),
      offer('Walmart', 'Replacement Ear Tips', 9.99),
      offer('Target', 'Charging Dock', 19.99),
      offer('eBay', 'Lanyard', 5),
    ];
    pending['airpods pro 2'].resolve(answer('airpods pro 2', items));
    await settle();
    const shown = () =>
      [...page.target.querySelectorAll('.orow')].map((row) => row.textContent.replace(/\s+/g, ' ').trim());
    expect(shown()).toEqual([
      '🏷️ Amazon best AirPods Pro 2 USB-C $189.99',
      '🏷️ Walmart AirPods Pro 2nd gen $194',
      '🏷️ Best Buy AirPods Pro 2 white $199.99',
      '🏷️ Apple AirPods Pro 2 $249',
    ]);
    const toggle = page.target.querySelector('.linkish');
    expect(toggle.textContent).toBe('4 accessories hidden');
    toggle.click();
    flushSync();
    expect(toggle.textContent).toBe('4 accessories shown separately');
    expect(shown().slice(4)).toEqual([
      '🏷️ Amazon accessory Silicone Case $12.99',
      '🏷️ Walmart accessory Replacement Ear Tips $9.99',
      '🏷️ Target accessory Charging Dock $19.99',
    ]);
    expect(page.target.querySelector('.pblock .muted').textContent.replace(/\s+/g, ' ').trim()).toBe(
      'from $189.99 to $249',
    );
  });

  it('goes on to the full comparison of the answer’s query, and to the web’s related searches', async () => {
    webAnswers['AirPods Pro 2'] = webAnswer(['airpods pro 2 case']);
    draw(SearchPage, 'AirPods Pro 2');
    pending['AirPods Pro 2'].resolve(answer('airpods pro 2', [offer('Amazon', 'AirPods Pro 2', 189)]));
    await settle();
    button('Full comparison →').click();
    expect(window.location.hash).toBe('#/compare?q=airpods%20pro%202');
    expect(chips('.web .rel')).toEqual(['airpods pro 2 case']);
    button('airpods pro 2 case').click();
    expect(window.location.hash).toBe('#/search?q=airpods%20pro%202%20case');
  });

  it('shows the web results alone when the comparison fails', async () => {
    draw(SearchPage, 'ipad');
    pending.ipad.reject('offline');
    await settle();
    expect(page.target.querySelector('.pblock')).toBeNull();
    expect(page.target.querySelector('.web')).not.toBeNull();
  });
});
