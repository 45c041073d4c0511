import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));

const { invoke } = await import('$bridge');

const ipad = {
  query: 'ipad air',
  stores: 4,
  items: [
    { title: 'Best Buy iPad', price: 579.99, store: 'Best Buy', rating: 4.8, link: 'https://b' },
    { title: 'Folio', price: 79, store: 'Apple', link: 'https://f', thumbnail: 'https://t/f.png' },
    { title: 'Amazon iPad', price: 549, priceText: '$549 (was $599)', store: 'Amazon', link: 'https://a' },
    { title: 'No price', store: 'Target', link: 'https://n' },
    { title: 'Walmart iPad', price: 559, store: 'Walmart', rating: 0, link: 'https://w' },
  ],
};

// A fresh module for each test: its last query lasts as long as the page.
let productSuggest;
let productRows;

beforeEach(async () => {
  // Loaded on real timers: the test runner's module loading waits on timers too.
  vi.resetModules();
  invoke.mockReset();
  invoke.mockResolvedValue(ipad);
  ({ productSuggest, productRows } = await import('../../src/lib/productSuggest.js'));
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
});

// Settles a call: its rows, or 'pending' while it has not answered.
async function settle(promise, ms) {
  let value = 'pending';
  promise.then((rows) => (value = rows));
  await vi.advanceTimersByTimeAsync(ms);
  return value;
}

const compares = () => invoke.mock.calls.filter(([cmd]) => cmd === 'compare').map(([, a]) => a.q);

describe('productSuggest', () => {
  it.each(['', 'ip', 'ipa', ' IPA  '])('answers nothing at once for %j', async (text) => {
    expect(await settle(productSuggest(text), 0)).toEqual([]);
    await vi.advanceTimersByTimeAsync(2000);
    expect(compares()).toEqual([]);
  });

  it("compares after 650 ms and answers the product's three cheapest offers as product rows", async () => {
    const call = productSuggest('  iPad Air ');
    expect(await settle(call, 649)).toBe('pending');
    expect(compares()).toEqual([]);
    const rows = await settle(call, 1);
    expect(compares()).toEqual(['ipad air']);
    // The $79 folio, under 0.3 × the median price, is an accessory: it is no product row.
    expect(rows).toEqual([
      {
        name: 'Amazon iPad',
        detail: '$549 (was $599) · Amazon',
        thumb: null,
        kind: 'product',
        price: 549,
        store: 'Amazon',
        link: 'https://a',
        target: '/compare?q=ipad%20air',
      },
      {
        name: 'Walmart iPad',
        detail: '$559 · Walmart',
        thumb: null,
        kind: 'product',
        price: 559,
        store: 'Walmart',
        link: 'https://w',
        target: '/compare?q=ipad%20air',
      },
      {
        name: 'Best Buy iPad',
        detail: '$579.99 · Best Buy · ★ 4.8',
        thumb: null,
        kind: 'product',
        price: 579.99,
        store: 'Best Buy',
        link: 'https://b',
        target: '/compare?q=ipad%20air',
      },
    ]);
    expect(Object.keys(rows[0])).toEqual([
      'name',
      'detail',
      'thumb',
      'kind',
      'price',
      'store',
      'link',
      'target',
    ]);
  });

  it('abandons an earlier call when a newer one starts within the wait', async () => {
    const first = productSuggest('ipad');
    await vi.advanceTimersByTimeAsync(400);
    const second = productSuggest('ipad air');
    expect(await settle(first, 0)).toEqual([]);
    expect(await settle(second, 649)).toBe('pending');
    expect((await settle(second, 1)).length).toBe(3);
    expect(compares()).toEqual(['ipad air']);
  });

  it('compares a repeated text once and answers its rows again', async () => {
    const rows = await settle(productSuggest('ipad'), 650);
    expect(rows).toHaveLength(3);
    // The same text again, as the search box asks when only spaces or case changed.
    expect(await settle(productSuggest('IPAD '), 650)).toEqual(rows);
    expect(compares()).toEqual(['ipad']);
  });

  it('answers the rows of a repeated text while its comparison is still on its way', async () => {
    let release;
    invoke.mockImplementationOnce(() => new Promise((resolve) => (release = resolve)));
    const first = productSuggest('ipad');
    await vi.advanceTimersByTimeAsync(650);
    const second = productSuggest('ipad');
    await vi.advanceTimersByTimeAsync(650);
    release(ipad);
    expect(await settle(first, 0)).toHaveLength(3);
    expect(await settle(second, 0)).toHaveLength(3);
    expect(compares()).toEqual(['ipad']);
  });

  it('answers no rows when the comparison fails, and counts the text as compared', async () => {
    invoke.mockRejectedValueOnce('network error: offline');
    expect(await settle(productSuggest('ipad'), 650)).toEqual([]);
    expect(await settle(productSuggest('ipad'), 650)).toEqual([]);
    expect(compares()).toEqual(['ipad']);
    expect((await settle(productSuggest('ipad air'), 650)).length).toBe(3);
  });
});

describe('product rows', () => {
  const one = (offer, query = 'x') => productRows({ query, items: [offer] })[0];

  it.each([
    ['a price without a text', { price: 19.5, store: 'Target', rating: 4.6 }, '$19.5 · Target · ★ 4.6'],
    ['a price text unchanged', { price: 19.5, priceText: 'US$19.50', store: 'Target' }, 'US$19.50 · Target'],
    ['an empty price text', { price: 20, priceText: '', store: 'Target' }, '$20 · Target'],
    ['a rating of 0', { price: 20, store: 'Target', rating: 0 }, '$20 · Target'],
    ['no price at all', { store: 'Target' }, '— · Target'],
    ['a price that is no number', { price: 'call', store: 'Target' }, '— · Target'],
    ['no store', { price: 5 }, '$5'],
  ])('reads %s', (_, offer, detail) => {
    expect(one(offer).detail).toBe(detail);
    expect(one(offer).detail).not.toContain('undefined');
  });

  it('sorts unpriced offers after the priced ones', () => {
    const rows = productRows({
      query: 'q',
      items: [{ title: 'none' }, { title: 'b', price: 2 }, { title: 'a', price: 1 }],
    });
    expect(rows.map((r) => r.name)).toEqual(['a', 'b', 'none']);
  });

  it('answers no rows for an answer without items', () => {
    expect(productRows({ query: 'q' })).toEqual([]);
    expect(productRows(null)).toEqual([]);
  });

  it('encodes the target query', () => {
    expect(one({ price: 1 }, 'tv & co').target).toBe('/compare?q=tv%20%26%20co');
  });
});
