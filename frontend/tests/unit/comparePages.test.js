// @vitest-environment happy-dom
// The pages that compare a query: which answer they show when queries overlap, and how they
// read offers whose price is missing.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('$bridge', () => ({
  invoke: vi.fn(),
  listen: vi.fn(),
  openUrl: vi.fn(),
  emit: vi.fn(),
  startDragging: vi.fn(),
}));

const { invoke } = await import('$bridge');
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
let target;
let view;

beforeEach(() => {
  pending = {};
  invoke.mockReset();
  invoke.mockImplementation((cmd, args) => {
    if (cmd === 'compare') {
      return new Promise((resolve, reject) => {
        pending[args.q] = { resolve, reject };
      });
    }
    if (cmd === 'api_get') return new Promise(() => {});
    return Promise.resolve(null);
  });
  target = document.createElement('div');
  document.body.append(target);
});

afterEach(() => {
  unmount(view);
  target.remove();
});

const settle = async () => {
  for (let i = 0; i < 6; i++) await Promise.resolve();
  flushSync();
};

function draw(Page, q) {
  const props = reactiveProps({ info: kInfo, q });
  view = mount(Page, { target, props });
  flushSync();
  return props;
}

describe.each([
  ['ComparePage', ComparePage, () => target.querySelector('h1.query')?.textContent],
  ['SearchPage', SearchPage, () => target.querySelector('h2.query')?.textContent],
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
    expect(target.textContent).not.toContain('timed out');
  });

  it('never prints a missing price as "$undefined" or NaN', async () => {
    draw(Page, 'ipad');
    pending.ipad.resolve(
      answer('ipad', [offer('A', 'No price', undefined), offer('B', 'Text', 'n/a'), offer('C', 'Real', 100)]),
    );
    await settle();
    expect(target.textContent).not.toMatch(/undefined|NaN|null/);
  });
});

describe('ComparePage', () => {
  const rows = () =>
    [...target.querySelectorAll('.ptable tbody tr')].map((tr) => ({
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
    expect(target.querySelector('.chead .tiny').textContent.replace(/\s+/g, ' ').trim()).toBe(
      'Price comparison · 4 stores · 1 accessories listed last',
    );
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
    target.querySelector('.chead .btn.primary').click();
    await settle();
    expect(invoke).toHaveBeenCalledWith('tracked_add', {
      query: 'ipad air',
      title: 'iPad Air',
      thumbnail: 'https://t/cover.png',
      price: 549,
      storeName: 'Amazon',
      link: 'https://Amazon.example/',
    });
    expect(target.querySelector('.chead .right .btn').textContent).toBe('👁 Watching · open');
    expect(target.querySelector('.toast-note').textContent).toBe(
      "Watching — you'll be told when it drops",
    );
  });

  it('watches an answer without priced products with title, price, store and link null', async () => {
    draw(ComparePage, 'thing');
    pending.thing.resolve(answer('thing', [offer('A', 'Thing', null)]));
    await settle();
    target.querySelector('.chead .btn.primary').click();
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

  it('shows the failure for its query', async () => {
    draw(ComparePage, 'ipad');
    pending.ipad.reject('network error: offline');
    await settle();
    const box = target.querySelector('.empty');
    expect(box.querySelector('strong').textContent).toBe('Couldn\'t compare “ipad”');
    expect(box.textContent).toContain('network error: offline');
  });

  it('without q shows only its search box', () => {
    draw(ComparePage, '');
    expect(invoke.mock.calls.filter(([cmd]) => cmd === 'compare')).toEqual([]);
    expect(target.querySelector('.sb')).not.toBeNull();
    expect(target.querySelector('.empty, .chead, .web')).toBeNull();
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
      [...target.querySelectorAll('.orow')].map((row) => row.textContent.replace(/\s+/g, ' ').trim());
    expect(shown()).toEqual([
      '🏷️ Amazon best AirPods Pro 2 USB-C $189.99',
      '🏷️ Walmart AirPods Pro 2nd gen $194',
      '🏷️ Best Buy AirPods Pro 2 white $199.99',
      '🏷️ Apple AirPods Pro 2 $249',
    ]);
    const toggle = target.querySelector('.linkish');
    expect(toggle.textContent).toBe('4 accessories hidden');
    toggle.click();
    flushSync();
    expect(toggle.textContent).toBe('4 accessories shown separately');
    expect(shown().slice(4)).toEqual([
      '🏷️ Amazon accessory Silicone Case $12.99',
      '🏷️ Walmart accessory Replacement Ear Tips $9.99',
      '🏷️ Target accessory Charging Dock $19.99',
    ]);
    expect(target.querySelector('.pblock .muted').textContent.replace(/\s+/g, ' ').trim()).toBe(
      'from $189.99 to $249',
    );
  });

  it('shows the web results alone when the comparison fails', async () => {
    draw(SearchPage, 'ipad');
    pending.ipad.reject('offline');
    await settle();
    expect(target.querySelector('.pblock')).toBeNull();
    expect(target.querySelector('.web')).not.toBeNull();
  });
});
