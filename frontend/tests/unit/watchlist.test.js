// @vitest-environment happy-dom
// The watch list's parts: the chart's points, the card's price line and target editor, and
// the page's "Check now" and reloads, against a fake native side.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { mountTarget, settler } from './mountTarget.js';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));
vi.mock('$bridge', () => bridge);

const { default: Sparkline, sparkPoints } = await import('../../src/main/components/Sparkline.svelte');
const { default: TrackedCard, readTarget } = await import('../../src/main/components/TrackedCard.svelte');
const { default: WatchlistPage } = await import('../../src/main/pages/WatchlistPage.svelte');

const kNow = Date.UTC(2026, 0, 10, 12, 0, 0);

let handlers;

function show(Component, props) {
  page.mount(Component, props);
  flushSync();
  return page.target;
}

const settle = settler(20);

beforeEach(() => {
  handlers = {};
  bridge.invoke.mockReset();
  bridge.invoke.mockResolvedValue(null);
  bridge.listen.mockReset();
  bridge.listen.mockImplementation(async (name, handler) => {
    handlers[name] = handler;
    return () => delete handlers[name];
  });
  bridge.openUrl.mockReset();
});

afterEach(() => {
  vi.useRealTimers();
  window.location.hash = '';
});
// Registered after the hook above, so that its own runs first: unmounted before the clock and
// the address are put back.
const page = mountTarget();

describe('Sparkline', () => {
  it.each([
    ['a fall', [100, 90], 130, 30, '2.0,3.0 128.0,27.0'],
    ['three equal values', [5, 5, 5], 130, 30, '2.0,27.0 65.0,27.0 128.0,27.0'],
    ['the default size', [1, 3, 2], 120, 32, '2.0,29.0 60.0,3.0 118.0,16.0'],
    ['thirds, with one decimal', [0, 1, 2, 3], 90, 30, '2.0,27.0 30.7,19.0 59.3,11.0 88.0,3.0'],
    ['a halfway value rounded up', [0, 1], 5.25, 30, '2.0,27.0 3.3,3.0'],
    ['prices without a number left out', [100, null, 90, 'x'], 130, 30, '2.0,3.0 128.0,27.0'],
    ['one value', [42], 130, 30, ''],
    ['none', [], 130, 30, ''],
  ])('%s', (_, values, width, height, points) => {
    expect(sparkPoints(values, width, height)).toBe(points);
  });

  it('draws the line and a dot on the last point', () => {
    show(Sparkline, { values: [100, 90], width: 130, height: 30, color: 'var(--ok)' });
    const svg = page.target.querySelector('svg');
    expect([svg.getAttribute('width'), svg.getAttribute('height'), svg.getAttribute('viewBox')]).toEqual([
      '130',
      '30',
      '0 0 130 30',
    ]);
    expect(svg.getAttribute('aria-hidden')).toBe('true');
    const line = svg.querySelector('polyline');
    expect(line.getAttribute('points')).toBe('2.0,3.0 128.0,27.0');
    expect(line.getAttribute('stroke')).toBe('var(--ok)');
    expect(line.getAttribute('fill')).toBe('none');
    expect(line.getAttribute('stroke-width')).toBe('1.8');
    const dot = svg.querySelector('circle');
    expect([dot.getAttribute('cx'), dot.getAttribute('cy'), dot.getAttribute('r')]).toEqual(['128.0', '27.0', '2.5']);
  });

  it('draws a dashed middle line with fewer than two prices', () => {
    show(Sparkline, { values: [99], width: 130, height: 30 });
    const svg = page.target.querySelector('svg');
    expect(svg.hasAttribute('viewBox')).toBe(false);
    const line = svg.querySelector('line');
    expect(['x1', 'x2', 'y1', 'y2', 'stroke', 'stroke-dasharray'].map((a) => line.getAttribute(a))).toEqual([
      '2',
      '128',
      '15',
      '15',
      'var(--border)',
      '3 3',
    ]);
  });
});

const item = (over = {}) => ({
  id: 7,
  query: 'ipad air',
  title: 'Apple iPad Air 11"',
  thumbnail: null,
  targetPrice: null,
  createdAt: kNow - 86_400_000,
  lastChecked: kNow - 5 * 60_000,
  lastPrice: 99.5,
  lastStore: 'Best Buy',
  lastLink: 'https://www.bestbuy.com/ipad',
  prevPrice: null,
  minPrice: 99.5,
  history: [99.5],
  ...over,
});

const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;

describe('TrackedCard', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(kNow);
  });

  it.each([
    ['a fall', { prevPrice: 120, lastPrice: 99.5 }, '$99.50', '▼ $20.50', 'pill ok'],
    ['a rise', { prevPrice: 99.5, lastPrice: 120 }, '$120', '▲ $20.50', 'pill warn'],
    // A change under a cent is none: no pill reads "▲ $0".
    ['a rise under a cent', { prevPrice: 10, lastPrice: 10.001 }, '$10', 'checked 5 min ago', null],
    ['a rise of a cent', { prevPrice: 10, lastPrice: 10.01 }, '$10.01', '▲ $0.01', 'pill warn'],
    ['a last price that is no price', { prevPrice: 80, lastPrice: 0 }, '—', 'checked 5 min ago', null],
    ['equal prices', { prevPrice: 99.5 }, '$99.50', 'checked 5 min ago', null],
    ['one price', {}, '$99.50', 'checked 5 min ago', null],
    ['no check yet', { lastChecked: null }, '$99.50', 'not checked yet', null],
    ['a check time of 0', { lastChecked: 0 }, '$99.50', 'not checked yet', null],
    ['no price at all', { lastPrice: null, prevPrice: 80, lastStore: null, history: [] }, '—', 'checked 5 min ago', null],
  ])('shows %s', (_, over, price, change, pill) => {
    show(TrackedCard, { t: item({ ...over, lastChecked: over.lastChecked === undefined ? kNow - 5 * 60_000 : over.lastChecked }) });
    expect(text(page.target.querySelector('.price'))).toBe(price);
    expect(page.target.textContent).not.toContain('undefined');
    expect(page.target.textContent).not.toContain('NaN');
    const pillEl = [...page.target.querySelectorAll('.pill')].find((p) => /[▼▲]/.test(p.textContent));
    if (pill) {
      expect(text(pillEl)).toBe(change);
      expect(pillEl.className).toContain(pill);
    } else {
      expect(pillEl).toBeUndefined();
      expect(page.target.textContent).toContain(change);
    }
  });

  it('draws the chart in the success colour on a fall, and 90 px wide in the compact form', () => {
    show(TrackedCard, { t: item({ prevPrice: 120, history: [120, 99.5] }), compact: true });
    const svg = page.target.querySelector('svg');
    expect(svg.getAttribute('width')).toBe('90');
    expect(svg.querySelector('polyline').getAttribute('stroke')).toBe('var(--ok)');
    expect(page.target.querySelector('.card.tc.compact')).not.toBeNull();
    expect(page.target.querySelectorAll('button')).toHaveLength(1);
  });

  it.each([
    [80, 80, true],
    [80, 79.99, false],
    [80, null, false],
    [null, 80, false],
  ])('price %s with target %s is under target: %s', (lastPrice, targetPrice, under) => {
    show(TrackedCard, { t: item({ lastPrice, targetPrice }) });
    expect(page.target.textContent.includes('under target')).toBe(under);
  });

  it('shows the name, the store and the full actions, and moves to the comparison', () => {
    show(TrackedCard, { t: item({ title: '', thumbnail: 'https://img/x.png' }) });
    const head = page.target.querySelector('button.head');
    expect(head.querySelector('img').getAttribute('alt')).toBe('');
    expect(text(head)).toBe('ipad air');
    expect(page.target.textContent).toContain('at Best Buy');
    expect([...page.target.querySelectorAll('.actions button')].map(text)).toEqual(['Set target', 'Open store ↗', 'Remove']);
    expect(page.target.querySelector('svg').getAttribute('width')).toBe('130');
    head.click();
    expect(window.location.hash).toBe('#/compare?q=ipad%20air');
    page.target.querySelectorAll('.actions button')[1].click();
    expect(bridge.openUrl).toHaveBeenCalledWith('https://www.bestbuy.com/ipad');
    page.target.querySelectorAll('.actions button')[2].click();
    expect(bridge.invoke).toHaveBeenCalledWith('tracked_remove', { id: 7 });
  });

  it.each([
    [0, 'Set target'],
    [-5, 'Set target'],
    [1e7, 'Set target'],
    [0.01, 'Target $0.01'],
  ])('leaves the store link out without a link, and reads a target of %s as %j', (targetPrice, label) => {
    show(TrackedCard, { t: item({ lastLink: '', targetPrice }) });
    expect([...page.target.querySelectorAll('.actions button')].map(text)).toEqual([label, 'Remove']);
  });
});

describe('target entry', () => {
  it.each([
    ['', false, { ok: true, target: null }],
    ['   ', false, { ok: true, target: null }],
    ['89.99', false, { ok: true, target: 89.99 }],
    [' 0 ', false, { ok: true, target: 0 }],
    ['1e2', false, { ok: true, target: 100 }],
    ['abc', false, { ok: false }],
    ['12..5', false, { ok: false }],
    ['Infinity', false, { ok: false }],
    // A number field gives "" for text it cannot read, and says so in badInput.
    ['', true, { ok: false }],
  ])('reads %j (bad input %s)', (entry, bad, expected) => {
    expect(readTarget(entry, bad)).toEqual(expected);
  });

  const editor = () => page.target.querySelector('.actions input');
  const buttons = () => [...page.target.querySelectorAll('.actions button')];
  const type = (value) => {
    editor().value = value;
    editor().dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };

  it('opens with the current target and saves a new one', async () => {
    show(TrackedCard, { t: item({ targetPrice: 89.5 }) });
    buttons()[0].click();
    flushSync();
    expect(editor().getAttribute('placeholder')).toBe('Target $');
    expect(editor().value).toBe('89.5');
    expect(buttons().map(text)).toEqual(['Save', 'Cancel']);
    type('75');
    editor().dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settle();
    expect(bridge.invoke).toHaveBeenCalledWith('tracked_set_target', { id: 7, target: 75 });
    expect(editor()).toBeNull();
  });

  it('clears the target when the field is emptied', async () => {
    show(TrackedCard, { t: item({ targetPrice: 89.5 }) });
    buttons()[0].click();
    flushSync();
    type('');
    buttons()[0].click();
    await settle();
    expect(bridge.invoke).toHaveBeenCalledWith('tracked_set_target', { id: 7, target: null });
  });

  it('keeps the target and the editor when the entry cannot be read', async () => {
    show(TrackedCard, { t: item({ targetPrice: 89.5 }) });
    buttons()[0].click();
    flushSync();
    Object.defineProperty(editor(), 'validity', { value: { badInput: true } });
    type('');
    buttons()[0].click();
    await settle();
    expect(bridge.invoke).not.toHaveBeenCalledWith('tracked_set_target', expect.anything());
    expect(editor()).not.toBeNull();
    expect(text(page.target.querySelector('[role="alert"]'))).toMatch(/Enter a price/);
  });

  it('keeps the editor with what was typed and says why when the save fails', async () => {
    const refused = "Couldn't save the target price: attempt to write a readonly database";
    bridge.invoke.mockRejectedValue(refused);
    show(TrackedCard, { t: item() });
    buttons()[0].click();
    flushSync();
    type('70');
    buttons()[0].click();
    await settle();
    expect(editor().value).toBe('70');
    expect(text(page.target.querySelector('[role="alert"]'))).toBe(refused);
    // Cancel closes the editor and the message with it.
    buttons()[1].click();
    flushSync();
    expect(editor()).toBeNull();
    expect(page.target.querySelector('[role="alert"]')).toBeNull();
  });

  it('keeps the card and says why when the removal fails', async () => {
    const refused = "Couldn't remove it from the watch list: attempt to write a readonly database";
    bridge.invoke.mockRejectedValue(refused);
    show(TrackedCard, { t: item({ lastLink: null }) });
    const remove = [...page.target.querySelectorAll('.actions button')].find((b) => text(b) === 'Remove');
    remove.click();
    await settle();
    expect(bridge.invoke).toHaveBeenCalledWith('tracked_remove', { id: 7 });
    expect(text(page.target.querySelector('[role="alert"]'))).toBe(refused);
    expect(page.target.querySelector('.card.tc')).not.toBeNull();
  });

  it('ends editing on Cancel without saving', () => {
    show(TrackedCard, { t: item() });
    buttons()[0].click();
    flushSync();
    type('1');
    buttons()[1].click();
    flushSync();
    expect(editor()).toBeNull();
    expect(bridge.invoke).not.toHaveBeenCalledWith('tracked_set_target', expect.anything());
  });
});

describe('WatchlistPage', () => {
  function native(list) {
    const calls = [];
    bridge.invoke.mockImplementation(async (cmd, args) => {
      calls.push(cmd);
      if (cmd === 'tracked_list') return typeof list === 'function' ? list() : list;
      if (cmd === 'run_job') return `Ran “${args.id}”`;
      return null;
    });
    return calls;
  }

  it('lists the cards, reloads them on "tracked-changed" and keeps them on a failed load', async () => {
    let list = [item({ id: 1, query: 'a' }), item({ id: 2, query: 'b' })];
    native(() => {
      if (list === null) throw 'busy';
      return list;
    });
    show(WatchlistPage, {});
    await settle();
    expect(page.target.querySelectorAll('.card.tc')).toHaveLength(2);
    const first = page.target.querySelector('.card.tc');
    list = [item({ id: 2, query: 'b' })];
    handlers['tracked-changed']({ event: 'tracked-changed', payload: null });
    await settle();
    expect(page.target.querySelectorAll('.card.tc')).toHaveLength(1);
    expect(page.target.querySelector('.card.tc')).not.toBe(first);
    list = null;
    handlers['tracked-changed']({ event: 'tracked-changed', payload: null });
    await settle();
    expect(page.target.querySelectorAll('.card.tc')).toHaveLength(1);
  });

  it('keeps the newest list when an older answer comes in late', async () => {
    const answers = [];
    bridge.invoke.mockImplementation((cmd) =>
      cmd === 'tracked_list' ? new Promise((resolve) => answers.push(resolve)) : Promise.resolve(null),
    );
    show(WatchlistPage, {});
    await settle();
    handlers['tracked-changed']({ event: 'tracked-changed', payload: null });
    await settle();
    answers[1]([item({ id: 2 })]);
    await settle();
    answers[0]([item({ id: 1 }), item({ id: 3 })]);
    await settle();
    expect(page.target.querySelectorAll('.card.tc')).toHaveLength(1);
  });

  it('says so when nothing is watched', async () => {
    native([]);
    show(WatchlistPage, {});
    await settle();
    expect(text(page.target.querySelector('.card b'))).toBe('Nothing watched yet');
    page.target.querySelector('.card button.primary').click();
    expect(window.location.hash).toBe('#/');
  });

  it('runs the check and shows its answer; the lead line matches the drop rule', async () => {
    let finish;
    bridge.invoke.mockImplementation((cmd, args) => {
      if (cmd === 'run_job') return new Promise((resolve) => (finish = () => resolve(`Ran “${args.id}”`)));
      return Promise.resolve(cmd === 'tracked_list' ? [] : null);
    });
    show(WatchlistPage, {});
    await settle();
    expect(text(page.target.querySelector('.sub'))).toBe(
      'Checked in the background every 6 hours. You get a notification on a real drop (>3 %) or when a target is hit.',
    );
    const button = page.target.querySelector('.top button');
    expect(text(button)).toBe('↻ Check now');
    button.click();
    flushSync();
    expect(text(button)).toBe('Checking…');
    expect(button.disabled).toBe(true);
    expect(bridge.invoke).toHaveBeenCalledWith('run_job', { id: 'price-refresh' });
    finish();
    await settle();
    expect(text(button)).toBe('↻ Check now');
    expect(text(page.target.querySelector('.toast-note'))).toBe('Ran “price-refresh”');
  });

  it.each([
    ['the service can\'t be reached', "Couldn't check prices: the price service can't be reached. Nothing was changed; try again later."],
    ['an unknown job', 'Unknown job “price-refresh”'],
  ])('says why the check could not be done: %s', async (_, reason) => {
    bridge.invoke.mockImplementation((cmd) =>
      cmd === 'run_job' ? Promise.reject(reason) : Promise.resolve([]),
    );
    show(WatchlistPage, {});
    await settle();
    page.target.querySelector('.top button').click();
    await settle();
    expect(text(page.target.querySelector('.top button'))).toBe('↻ Check now');
    expect(text(page.target.querySelector('.toast-note'))).toBe(reason);
  });

  it('ends its subscription when it is left', async () => {
    native([]);
    show(WatchlistPage, {});
    await settle();
    expect(handlers['tracked-changed']).toBeTypeOf('function');
    page.unmount();
    expect(handlers['tracked-changed']).toBeUndefined();
  });
});
