import { describe, expect, it } from 'vitest';
import {
  failureText,
  formatPrice,
  hostOf,
  isPrice,
  kServiceTrouble,
  kSomethingWrong,
  kUnreachable,
  plainFailure,
  relativeTime,
} from '../../src/lib/format.js';
import { isOfferPrice } from '../../src/lib/accessorySplit.js';

describe('formatPrice', () => {
  it.each([
    [12, '$12'],
    [12.5, '$12.50'],
    [1299.999, '$1300'],
    [9.999, '$10'],
    [0.01, '$0.01'],
    [1234567.891, '$1234567.89'],
    [9_999_999.99, '$9999999.99'],
    // No prices: never "$0", a negative or an absurd amount.
    [0, '—'],
    [0.004, '—'],
    [-3.5, '—'],
    [10_000_000, '—'],
    [1e308, '—'],
    [Infinity, '—'],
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

// One rule for every price a page shows, the same as the offers' and the native side's.
describe('isPrice', () => {
  it.each([
    [0.01, true],
    [12.5, true],
    [9_999_999.99, true],
    [0, false],
    [0.009, false],
    [-3, false],
    [10_000_000, false],
    [1e308, false],
    [NaN, false],
    [Infinity, false],
    ['12', false],
    [null, false],
    [undefined, false],
  ])('%s gives %s', (value, expected) => {
    expect(isPrice(value)).toBe(expected);
    expect(isOfferPrice(value)).toBe(expected);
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

describe('plainFailure', () => {
  it.each([
    // Plain sentences of the native side stay as they are.
    ["You're offline and this product was never compared here.", "You're offline and this product was never compared here."],
    ['The price service is busy. Try again in a minute.', 'The price service is busy. Try again in a minute.'],
    [new Error('Unknown job “x”'), 'Unknown job “x”'],
    ['  Try a shorter name.  ', 'Try a shorter name.'],
    // The transport's own words.
    ['network error: offline', kUnreachable],
    ['network error: Could not resolve host: quorvantis.zelmor.app', kUnreachable],
    ["Couldn't connect to server", kUnreachable],
    ['Failed to connect to 127.0.0.1 port 9 after 0 ms: Connection refused', kUnreachable],
    ['Operation timed out after 30001 milliseconds with 0 bytes received', kUnreachable],
    ['SSL certificate problem: unable to get local issuer certificate', kUnreachable],
    ['Timeout was reached', kUnreachable],
    // An answer with an error status.
    ['HTTP 500 for https://quorvantis.zelmor.app/api/compare?q=ipad: {"error":"boom"}', kServiceTrouble],
    ['HTTP 429', kServiceTrouble],
    // A parser's, a program's or the channel's words.
    [
      '[json.exception.parse_error.101] parse error at line 1, column 1: syntax error while parsing value - invalid literal; last read: \'<\'',
      kSomethingWrong,
    ],
    ['[json.exception.type_error.302] type must be string, but is null', kSomethingWrong],
    ['std::bad_alloc', kSomethingWrong],
    ['URL not allowed: only https://quorvantis.zelmor.app is reachable', kSomethingWrong],
    ['Command compare not found', kSomethingWrong],
    ['the native command channel is not available', kSomethingWrong],
    ['the native side answered compare with no result', kSomethingWrong],
    ['<html><body>Bad gateway</body></html>', kSomethingWrong],
    ['line one\nline two', kSomethingWrong],
    ['x'.repeat(200), kSomethingWrong],
    ['', kSomethingWrong],
    [null, kSomethingWrong],
    [undefined, kSomethingWrong],
    [{ code: 7 }, kSomethingWrong],
  ])('%j reads %j', (failure, sentence) => {
    expect(plainFailure(failure)).toBe(sentence);
  });
});
