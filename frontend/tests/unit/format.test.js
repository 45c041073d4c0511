import { describe, expect, it } from 'vitest';
import { failureText, formatPrice, hostOf, isPrice, relativeTime } from '../../src/lib/format.js';

describe('formatPrice', () => {
  it.each([
    [12, '$12'],
    [12.5, '$12.50'],
    [1299.999, '$1300'],
    [9.999, '$10'],
    [0, '$0'],
    [-3.5, '$-3.50'],
    [1234567.891, '$1234567.89'],
    [0.004, '$0'],
    [null, '—'],
    [undefined, '—'],
    [NaN, '—'],
    ['12', '—'],
  ])('%s reads %s', (value, text) => {
    expect(formatPrice(value)).toBe(text);
  });
});

describe('relativeTime', () => {
  const now = 1_750_000_000_000;
  it.each([
    [0, 'just now'],
    [59, 'just now'],
    [60, '1 min ago'],
    [3599, '59 min ago'],
    [3600, '1 h ago'],
    [86399, '23 h ago'],
    [86400, '1 d ago'],
    [30 * 86400 + 5, '30 d ago'],
    [-120, 'just now'], // an instant in the future
  ])('an age of %s s reads %s', (ageSec, text) => {
    expect(relativeTime(now - ageSec * 1000, now)).toBe(text);
  });

  it('measures against the clock when no instant is given', () => {
    expect(relativeTime(Date.now() - 7_200_000)).toBe('2 h ago');
  });
});

describe('hostOf', () => {
  it.each([
    ['https://www.amazon.com/dp/B0?x=1', 'amazon.com'],
    ['https://WWW.BestBuy.com:8443/site', 'bestbuy.com'],
    ['http://shop.example.co.uk/a', 'shop.example.co.uk'],
    ['https://www2.example.com/', 'www2.example.com'],
    ['https://www.www.example.com/', 'www.example.com'], // one leading label only
    ['https://wwwexample.com/', 'wwwexample.com'],
    ['amazon.com/dp/B0', ''],
    ['not a url', ''],
    ['', ''],
    [null, ''],
    [undefined, ''],
  ])('%s gives %j', (url, host) => {
    expect(hostOf(url)).toBe(host);
  });
});

describe('isPrice', () => {
  it.each([
    [0, true],
    [12.5, true],
    [-3, true],
    [NaN, false],
    [Infinity, false],
    ['12', false],
    [null, false],
    [undefined, false],
  ])('%s gives %s', (value, expected) => {
    expect(isPrice(value)).toBe(expected);
  });
});

describe('failureText', () => {
  it.each([
    ['database is locked', 'database is locked'],
    [new Error('boom'), 'boom'],
    [{ message: 'from an object' }, 'from an object'],
    [{ message: 42 }, '42'],
    [42, '42'],
    [null, 'null'],
    [undefined, 'undefined'],
  ])('%s gives %j', (failure, text) => {
    expect(failureText(failure)).toBe(text);
  });
});
