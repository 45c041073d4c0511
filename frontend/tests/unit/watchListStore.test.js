// @vitest-environment happy-dom
// The main window's one copy of the watch list: one read per "tracked-changed" whatever reads
// it, the newest answer wins, a failed read keeps the list; and the shell, the home page, the
// watch-list page and the extension's items all draw from that one read.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));
vi.mock('$bridge', () => bridge);

const entry = (id, query = `product ${id}`) => ({
  id,
  query,
  title: null,
  thumbnail: null,
  targetPrice: null,
  createdAt: 1,
  lastChecked: null,
  lastPrice: 10 + id,
  lastStore: 'Shop',
  lastLink: null,
  prevPrice: null,
  minPrice: 10 + id,
  history: [10 + id],
});

let handlers;
let answers; // the pending tracked_list reads, oldest first: { resolve, reject }
let watchList;
let svelte; // loaded afresh with the modules, so that the pages and mount share one runtime

const reads = () => bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'tracked_list').length;
const changed = () => {
  for (const handler of handlers['tracked-changed'] ?? []) handler({ event: 'tracked-changed', payload: null });
};
async function settle() {
  for (let i = 0; i < 20; i++) await Promise.resolve();
  svelte.flushSync();
}

beforeEach(async () => {
  vi.resetModules();
  handlers = {};
  answers = [];
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation((cmd) => {
    if (cmd !== 'tracked_list') return Promise.resolve(null);
    return new Promise((resolve, reject) => answers.push({ resolve, reject }));
  });
  bridge.listen.mockReset();
  bridge.listen.mockImplementation(async (name, handler) => {
    (handlers[name] ??= []).push(handler);
    return () => {
      handlers[name] = handlers[name].filter((h) => h !== handler);
    };
  });
  svelte = await import('svelte');
  ({ watchList } = await import('../../src/lib/watchList.svelte.js'));
});

describe('watchList', () => {
  it('reads once for all its users, and once per change', async () => {
    const ends = [watchList.use(), watchList.use(), watchList.use()];
    await settle();
    expect(reads()).toBe(1);
    expect(handlers['tracked-changed']).toHaveLength(1);
    answers[0].resolve([entry(1), entry(2)]);
    await settle();
    expect(watchList.items.map((t) => t.id)).toEqual([1, 2]);
    expect(watchList.loaded).toBe(true);
    changed();
    changed();
    await settle();
    expect(reads()).toBe(3);
    ends.forEach((end) => end());
  });

  it('shows the answer to the newest read, whatever order the answers come in', async () => {
    const end = watchList.use();
    await settle();
    changed();
    changed();
    await settle();
    answers[2].resolve([entry(3)]);
    answers[0].resolve([entry(1)]);
    answers[1].resolve([entry(2)]);
    await settle();
    expect(watchList.items.map((t) => t.id)).toEqual([3]);
    end();
  });

  it('keeps the list on a failed read, and fails the items only before any answer', async () => {
    const end = watchList.use();
    await settle();
    answers[0].reject('busy');
    await settle();
    await expect(watchList.current()).rejects.toBe('busy');
    changed();
    await settle();
    answers[1].resolve([entry(1)]);
    await settle();
    changed();
    await settle();
    answers[2].reject('busy again');
    await expect(watchList.current()).resolves.toEqual([entry(1)]);
    expect(watchList.items).toEqual([entry(1)]);
    end();
  });

  it('answers the items once the newest read is in', async () => {
    const end = watchList.use();
    await settle();
    answers[0].resolve([entry(1)]);
    await settle();
    changed();
    let items = null;
    watchList.current().then((list) => (items = list));
    await settle();
    expect(items).toBeNull();
    answers[1].resolve([entry(1), entry(5)]);
    await settle();
    expect(items.map((t) => t.id)).toEqual([1, 5]);
    end();
  });

  it('tells its change listeners, and stops reading when the last user leaves', async () => {
    const seen = [];
    const stopListening = watchList.onChange(() => seen.push('change'));
    const first = watchList.use();
    const second = watchList.use();
    await settle();
    changed();
    expect(seen).toEqual(['change']);
    first();
    first();  // ending twice ends once
    expect(handlers['tracked-changed']).toHaveLength(1);
    second();
    expect(handlers['tracked-changed']).toHaveLength(0);
    expect(watchList.items).toEqual([]);
    stopListening();
  });
});

describe('the pages on one watch list', () => {
  let target;
  let mounted = [];
  afterEach(() => {
    for (const m of mounted) svelte.unmount(m);
    mounted = [];
    target?.remove();
  });

  it('one change redraws the home page and the watch-list page from one read', async () => {
    const { default: HomePage } = await import('../../src/main/pages/HomePage.svelte');
    const { default: WatchlistPage } = await import('../../src/main/pages/WatchlistPage.svelte');
    target = document.createElement('div');
    document.body.append(target);
    const info = { brand: 'Quorvantis', emoji: '🏷️', tagline: 'Know when the price is right.' };
    const home = document.createElement('div');
    const list = document.createElement('div');
    target.append(home, list);
    mounted.push(svelte.mount(HomePage, { target: home, props: { info } }));
    mounted.push(svelte.mount(WatchlistPage, { target: list, props: { info } }));
    await settle();
    expect(reads()).toBe(1);
    answers[0].resolve([entry(1), entry(2)]);
    await settle();
    expect(home.querySelectorAll('.card.tc')).toHaveLength(2);
    expect(list.querySelectorAll('.card.tc')).toHaveLength(2);

    changed();
    await settle();
    expect(reads()).toBe(2);
    answers[1].resolve([entry(3), entry(1), entry(2)]);
    await settle();
    expect(home.textContent).toContain('Watching (3)');
    expect(list.querySelectorAll('.card.tc')).toHaveLength(3);
    expect(reads()).toBe(2);
  });
});

describe('unchanged products', () => {
  it('keep their objects across reads, so their cards are not drawn again', async () => {
    const end = watchList.use();
    await settle();
    answers[0].resolve([entry(1), entry(2), entry(3)]);
    await settle();
    const [one, two, three] = watchList.items;
    changed();
    await settle();
    answers[1].resolve([entry(1), { ...entry(2), targetPrice: 5 }, entry(3), entry(4)]);
    await settle();
    const after = watchList.items;
    expect(after[0]).toBe(one);
    expect(after[1]).not.toBe(two);
    expect(after[1].targetPrice).toBe(5);
    expect(after[2]).toBe(three);
    expect(after.map((t) => t.id)).toEqual([1, 2, 3, 4]);
    // A new price in the history is a change too; the same list again keeps the list.
    changed();
    await settle();
    answers[2].resolve([entry(1), after[1], { ...entry(3), history: [13, 12] }, entry(4)]);
    await settle();
    expect(watchList.items[2]).not.toBe(three);
    const list = watchList.items;
    changed();
    await settle();
    answers[3].resolve(list.map((t) => ({ ...t, history: [...t.history] })));
    await settle();
    expect(watchList.items).toBe(list);
    end();
  });
});
