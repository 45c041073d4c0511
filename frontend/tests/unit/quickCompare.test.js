// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('$bridge', () => import('./bridgeMock.js'));

const bridge = await import('$bridge');
const { handOver } = await import('../../src/quick/handOver.js');
const { default: QuickCompare } = await import('../../src/quick/QuickCompare.svelte');

// Every step of the bridge in the order it was started, as [name, argument].
let steps;
let pending;
let handlers;

beforeEach(() => {
  vi.useFakeTimers();
  steps = [];
  pending = {};
  handlers = {};
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation((cmd, args) => {
    steps.push([cmd, args]);
    if (cmd === 'compare') {
      return new Promise((resolve, reject) => (pending[args.q] = { resolve, reject }));
    }
    if (cmd === 'api_get') return new Promise(() => {});
    return Promise.resolve(null);
  });
  bridge.emit.mockReset();
  bridge.emit.mockImplementation((event, payload) => {
    steps.push([`emit ${event}`, payload]);
    return Promise.resolve(null);
  });
  bridge.listen.mockReset();
  bridge.listen.mockImplementation(async (event, handler) => {
    handlers[event] = (payload) => handler({ event, payload });
    return () => {};
  });
});

afterEach(() => {
  vi.useRealTimers();
});

describe('handOver', () => {
  it('shows the main window, sends the route and hides the quick window', () => {
    expect(handOver('  ipad air  ')).toBe(true);
    expect(steps).toEqual([
      ['window_show', { label: 'main' }],
      ['emit navigate', '/compare?q=ipad%20air'],
      ['window_hide', { label: 'quick' }],
    ]);
  });

  it('encodes every character the route would otherwise misread', () => {
    handOver('tv & co #1 ?');
    expect(steps[1]).toEqual(['emit navigate', '/compare?q=tv%20%26%20co%20%231%20%3F']);
  });

  it('does nothing for a text of spaces', () => {
    expect(handOver('   ')).toBe(false);
    expect(steps).toEqual([]);
  });

  it('starts every step even when the first ones fail', async () => {
    const failures = [];
    bridge.invoke.mockImplementation((cmd, args) => {
      steps.push([cmd, args]);
      const failed = Promise.reject(`${cmd} failed`);
      failed.catch((e) => failures.push(e));
      return failed;
    });
    handOver('ipad');
    expect(steps.map(([name]) => name)).toEqual([
      'window_show',
      'emit navigate',
      'window_hide',
    ]);
    await vi.advanceTimersByTimeAsync(0);
    expect(failures).toEqual(['window_show failed', 'window_hide failed']);
  });
});

describe('QuickCompare', () => {
  let target;
  let view;

  beforeEach(async () => {
    target = document.createElement('div');
    document.body.append(target);
    view = mount(QuickCompare, { target });
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  });

  afterEach(() => {
    unmount(view);
    target.remove();
  });

  const settle = async () => {
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
  };
  const rows = () =>
    [...target.querySelectorAll('.qrow')].map((row) => row.textContent.replace(/\s+/g, ' ').trim());
  const answer = (query, items) => ({ query, items, stores: 3, source: 'live' });
  const input = () => target.querySelector('input');
  const fullCompare = () => target.querySelector('.qfoot button');

  it("compares a clipboard offer and shows the product's three cheapest offers, never an accessory", async () => {
    handlers['quick-query']('airpods pro 2');
    flushSync();
    expect(input().value).toBe('airpods pro 2');
    expect(target.querySelector('.qbody .spin')).not.toBeNull();
    pending['airpods pro 2'].resolve(
      answer('airpods pro 2', [
        { store: 'Apple', title: 'AirPods Pro 2', price: 249 },
        { store: 'Amazon', title: 'Silicone Case for AirPods Pro 2', price: 12.99 },
        { store: 'Target', title: 'No price' },
        { store: 'Walmart', title: 'AirPods', price: 194 },
        { store: 'Best Buy', title: 'AirPods Pro 2 (USB-C)', price: 199.99 },
        { store: 'eBay', title: 'AirPods Pro 2 broken listing', price: -5 },
      ]),
    );
    await settle();
    expect(rows()).toEqual([
      'Walmart best AirPods $194',
      'Best Buy AirPods Pro 2 (USB-C) $199.99',
      'Apple AirPods Pro 2 $249',
    ]);
    expect(target.querySelector('.qrow').classList.contains('best')).toBe(true);
    expect(target.querySelector('.qfoot span').textContent.trim()).toBe('3 stores · live');
  });

  it('marks no row best and shows "—" when no product offer has a price', async () => {
    handlers['quick-query']('thing');
    pending.thing.resolve(
      answer('thing', [
        { store: 'A', title: 'Thing', price: 0 },
        { store: 'B', title: 'Thing two', price: 1e308 },
      ]),
    );
    await settle();
    expect(rows()).toEqual(['A Thing —', 'B Thing two —']);
    expect(target.querySelector('.qrow.best')).toBeNull();
  });

  it('shows the later comparison when the earlier answer arrives last', async () => {
    handlers['quick-query']('ipad');
    handlers['quick-query']('ipad air');
    pending['ipad air'].resolve(answer('ipad air', [{ store: 'New', title: 'Air', price: 1 }]));
    await settle();
    pending.ipad.resolve(answer('ipad', [{ store: 'Old', title: 'iPad', price: 2 }]));
    await settle();
    expect(rows()).toEqual(['New best Air $1']);
  });

  it('shows the no-listings line with the answer query, and a note, not the idle box, after a failure', async () => {
    handlers['quick-query']('zzzz');
    pending.zzzz.resolve(answer('zzzz', []));
    await settle();
    expect(target.querySelector('.qbody').textContent.trim()).toBe('No listings for “zzzz”.');
    expect(target.querySelector('.qfoot span').textContent.trim()).toBe('3 stores · live');
    handlers['quick-query']('yyyy');
    pending.yyyy.reject('network error: Could not resolve host: quorvantis.zelmor.app');
    await settle();
    const note = target.querySelector('.qbody [role="alert"]');
    expect(note.querySelector('strong').textContent).toBe('Couldn\'t compare “yyyy”');
    expect(note.textContent).toBe(
      "Couldn't compare “yyyy”The service can't be reached right now. Check your connection and try again.",
    );
    expect(target.querySelector('.qbody').textContent).not.toContain('Quick compare');
    expect(target.querySelector('.qfoot span').textContent.trim()).toBe('Ctrl+Shift+P from anywhere');
    // The note names the query that failed, not what is typed since, and goes with the next answer.
    input().value = 'something else';
    input().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(note.querySelector('strong').textContent).toBe('Couldn\'t compare “yyyy”');
    handlers['quick-query']('xxxx');
    pending.xxxx.resolve(answer('xxxx', [{ store: 'A', title: 'X', price: 5 }]));
    await settle();
    expect(target.querySelector('.qbody [role="alert"]')).toBeNull();
    expect(rows()).toEqual(['A best X $5']);
  });

  it.each([
    ['[json.exception.parse_error.101] parse error at line 1', 'Something went wrong. Try again in a moment.'],
    ['HTTP 503 for https://quorvantis.zelmor.app/api/compare?q=tv: busy', 'The service had a problem answering. Try again in a moment.'],
    ['The price service is busy. Try again in a minute.', 'The price service is busy. Try again in a minute.'],
  ])('says %j as %j', async (failure, sentence) => {
    handlers['quick-query']('tv');
    pending.tv.reject(failure);
    await settle();
    expect(target.querySelector('.qbody [role="alert"]').textContent).toBe(`Couldn't compare “tv”${sentence}`);
  });

  it('hands over the trimmed query, disabled while it is only spaces', async () => {
    input().value = '   ';
    input().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(fullCompare().disabled).toBe(true);
    input().value = '  ipad air  ';
    input().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
    expect(fullCompare().disabled).toBe(false);
    steps = [];
    fullCompare().click();
    expect(steps.find(([name]) => name === 'emit navigate')).toEqual([
      'emit navigate',
      '/compare?q=ipad%20air',
    ]);
  });

  it('Escape hides the window, also when it closed the suggestion list on its way', async () => {
    const hides = () => steps.filter(([name]) => name === 'window_hide').length;
    const escape = () => {
      input().dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
      flushSync();
    };
    // With no list open.
    escape();
    expect(hides()).toBeGreaterThan(0);

    // With the suggestion list open: the service suggests two phrasings for "ipad".
    bridge.invoke.mockImplementation((cmd, args) => {
      steps.push([cmd, args]);
      if (cmd === 'api_get' && args.path.startsWith('/suggest?')) {
        const data = { query: 'ipad', site: [], web: ['ipad air', 'ipad mini'] };
        return Promise.resolve({ data, source: 'live', fetchedAt: 0 });
      }
      return Promise.resolve(null);
    });
    input().focus();
    input().value = 'ipad';
    input().dispatchEvent(new Event('input', { bubbles: true }));
    await vi.advanceTimersByTimeAsync(200);
    flushSync();
    expect(target.querySelectorAll('.drop [role="option"]').length).toBe(2);
    steps = [];
    escape();
    expect(target.querySelector('.drop')).toBeNull();
    expect(hides()).toBeGreaterThan(0);
  });

  it('selects the whole text 40 ms after "quick-focus"', async () => {
    await vi.advanceTimersByTimeAsync(100);
    input().value = 'last query';
    input().dispatchEvent(new Event('input', { bubbles: true }));
    input().setSelectionRange(10, 10);
    handlers['quick-focus'](null);
    await vi.advanceTimersByTimeAsync(39);
    expect([input().selectionStart, input().selectionEnd]).toEqual([10, 10]);
    await vi.advanceTimersByTimeAsync(1);
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 10]);
  });

  it('starts dragging from the drag strip', () => {
    const strip = target.querySelector('.drag');
    expect([strip.getAttribute('role'), strip.title]).toEqual(['presentation', 'Drag']);
    strip.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0 }));
    expect(bridge.startDragging).toHaveBeenCalledTimes(1);
  });
});
