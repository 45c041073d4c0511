import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import {
  accessorySplit,
  asPrice,
  bestOffer,
  cheapestFirst,
  isOfferPrice,
  median,
} from '../../src/lib/accessorySplit.js';

// The table of cases the native side's tests read too (tests/app/rules_test.cpp).
const shared = JSON.parse(
  readFileSync(new URL('../../../tests/fixtures/accessory_cases.json', import.meta.url), 'utf8'),
);

describe('the cases shared with the native side', () => {
  it.each(shared.prices.map((c) => [JSON.stringify(c.value), c.value, c.price]))(
    '%s is a price: %s',
    (_, value, expected) => {
      expect(isOfferPrice(value)).toBe(expected);
      expect(asPrice(value)).toBe(expected ? value : null);
    },
  );

  it.each(shared.titles.map((c) => [c.title, c.query, c.accessory]))(
    'title %j for the query %j is an accessory: %s',
    (title, query, expected) => {
      const items = [
        { title, price: 100 },
        { title: 'Other', price: 100 },
      ];
      const split = accessorySplit(items, query);
      expect(split.accessories.includes(items[0])).toBe(expected);
      expect(split.accessories.includes(items[1])).toBe(false);
    },
  );

  it.each(shared.splits.map((c) => [c.name, c]))('%s', (_, c) => {
    const split = accessorySplit(c.offers, c.query);
    const indexes = split.accessories.map((offer) => c.offers.indexOf(offer));
    expect(indexes).toEqual(c.accessories);
    const best = bestOffer(split.products);
    expect(best === null ? null : c.offers.indexOf(best)).toBe(c.best);
  });
});

const offer = (title, price, store = 'Shop') => ({ title, price, store });
const titles = (list) => list.map((o) => o.title);

describe('median', () => {
  it.each([
    [[], 0],
    [[7], 7],
    [[120, 10, 110, 100], 105],
    [[3, 1, 2], 2],
    // Numeric order, not text order: '100' < '20' as texts.
    [[100, 20, 3], 20],
  ])('of %j is %d', (values, expected) => {
    expect(median(values)).toBe(expected);
  });
});

describe('accessorySplit', () => {
  it('takes an offer under 0.3 × the median for an accessory', () => {
    // Median 105, bound 31.5.
    const items = [offer('Ten', 10), offer('Hundred', 100), offer('B', 110), offer('C', 120)];
    const split = accessorySplit(items, 'thing');
    expect(titles(split.accessories)).toEqual(['Ten']);
    expect(titles(split.products)).toEqual(['Hundred', 'B', 'C']);
  });

  it('keeps an offer at exactly 0.3 × the median', () => {
    const split = accessorySplit([offer('A', 30), offer('B', 100), offer('C', 100)], 'x');
    expect(split.accessories).toEqual([]);
  });

  it.each([
    ['Silicone Case for AirPods Pro 2', 'airpods pro 2', true],
    ['Silicone Case for AirPods Pro 2', 'airpods pro 2 case', false],
    ['Nintendo Switch OLED (Renewed)', 'nintendo switch oled', true],
    ["Casey's guide", 'guide', false],
    ['USB-C Charging Dock', 'phone', true],
    ['Charging  stand for watch', 'watch', true],
    ['Screen guard 2 pack', 'phone', true],
    ['Earbuds tips', 'airpods', true],
    ['Pre-owned console', 'console', true],
    ['Hard Carrying Case', 'SONY', true],
    ['Apple iPad Air 11-inch', 'ipad air', false],
    ['Bandit headphones', 'headphones', false],
    ['Phone case', '  iphone   case ', false],
    ['Phone cases', 'phone cases', false],
  ])('title %j for the query %j is an accessory: %s', (title, query, expected) => {
    // Equal prices: only the title rule can decide.
    const split = accessorySplit([offer(title, 100), offer('Other', 100)], query);
    expect(split.accessories.map((o) => o.title).includes(title)).toBe(expected);
  });

  it('applies only the price rule when the query names an accessory', () => {
    const items = [offer('Leather case', 40), offer('Cheap case', 5), offer('Case deluxe', 45)];
    const split = accessorySplit(items, 'iphone case');
    expect(titles(split.accessories)).toEqual(['Cheap case']);
  });

  it('makes nothing an accessory by price without offers or prices', () => {
    expect(accessorySplit([], 'x')).toEqual({ products: [], accessories: [] });
    expect(accessorySplit(undefined, 'x')).toEqual({ products: [], accessories: [] });
    const items = [offer('A', null), offer('B', 'n/a')];
    expect(titles(accessorySplit(items, 'x').products)).toEqual(['A', 'B']);
  });

  it('leaves offers without a numeric price out of the median', () => {
    // With the unpriced offers counted as 0 the median would be 0 and the cheap one a product;
    // as NaN every comparison would fail.
    const items = [
      offer('Cheap', 10),
      offer('No price', undefined),
      offer('Text price', '$99'),
      offer('Null', null),
      offer('Real', 100),
      offer('Real 2', 110),
    ];
    const split = accessorySplit(items, 'thing');
    expect(titles(split.accessories)).toEqual(['Cheap']);
    expect(titles(split.products)).toEqual(['No price', 'Text price', 'Null', 'Real', 'Real 2']);
  });

  it('reads a missing title as empty text', () => {
    const split = accessorySplit([{ price: 10 }, { title: null, price: 11 }], 'x');
    expect(split.products).toHaveLength(2);
  });
});

describe('price order and the best offer', () => {
  it('sorts by ascending price, keeping the order of equal prices', () => {
    const items = [offer('A', 20), offer('B', 10), offer('C', 20), offer('D', 10)];
    expect(titles(cheapestFirst(items))).toEqual(['B', 'D', 'A', 'C']);
  });

  it('puts offers without a price last, in their order, whatever the sort meets first', () => {
    const items = [
      offer('none 1', undefined),
      offer('B', 30),
      offer('text', '12'),
      offer('A', 5),
      offer('nan', NaN),
      offer('C', 30),
    ];
    expect(titles(cheapestFirst(items))).toEqual(['A', 'B', 'C', 'none 1', 'text', 'nan']);
    expect(titles(cheapestFirst([...items].reverse()))).toEqual([
      'A',
      'C',
      'B',
      'nan',
      'text',
      'none 1',
    ]);
  });

  it('does not change the list it is given', () => {
    const items = [offer('B', 2), offer('A', 1)];
    cheapestFirst(items);
    expect(titles(items)).toEqual(['B', 'A']);
  });

  it.each([
    ['the cheapest', [offer('A', 20), offer('B', 10)], 'B'],
    ['the earlier of equal prices', [offer('A', 10), offer('B', 10)], 'A'],
    ['a priced offer over an unpriced one', [offer('A', null), offer('B', 99)], 'B'],
    ['none without a price', [offer('A', null), offer('B', 'x')], null],
    ['none without offers', [], null],
  ])('the best offer is %s', (_, items, expected) => {
    expect(bestOffer(items)?.title ?? null).toBe(expected);
  });
});
