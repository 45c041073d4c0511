import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));

const { invoke, listen } = await import('$bridge');
const { currentRoute, parseRoute, setRoute, startHandshake, startRouter } = await import(
  '../../src/lib/router.svelte.js'
);

// A window with just what the router touches: its location's hash and "hashchange".
function fakeWindow(hash = '') {
  const win = new EventTarget();
  let current = hash;
  win.location = {
    get hash() {
      return current;
    },
    set hash(value) {
      const next = value.startsWith('#') ? value : `#${value}`;
      if (next === current) return;
      current = next;
      win.dispatchEvent(new Event('hashchange'));
    },
  };
  return win;
}

describe('parseRoute', () => {
  it.each([
    ['', '/', {}],
    ['#', '/', {}],
    ['#/', '/', {}],
    ['#compare?q=tv', '/compare', { q: 'tv' }],
    ['#//watchlist//', '/watchlist', {}],
    ['#?q=a', '/', { q: 'a' }],
    ['#/compare?q=a%20b', '/compare', { q: 'a b' }],
    ['#/compare?q=a+b&x=1', '/compare', { q: 'a b', x: '1' }],
    ['#/x?a=1?b=2', '/x', { a: '1' }],
    ['#/extension/', '/extension', {}],
    ['#/a/b/', '/a/b', {}],
    ['##/x', '/#/x', {}],
    ['/search?q=', '/search', { q: '' }],
  ])('%j gives %s %j', (hash, path, params) => {
    const route = parseRoute(hash);
    expect(route.path).toBe(path);
    expect(Object.fromEntries(route.params)).toEqual(params);
  });
});

describe('route state', () => {
  it('follows the hash as it changes', () => {
    const win = fakeWindow('#/compare?q=tv');
    startRouter(win);
    expect(currentRoute.path).toBe('/compare');
    expect(currentRoute.params.get('q')).toBe('tv');
    setRoute('/watchlist', win);
    expect(currentRoute.path).toBe('/watchlist');
    expect(currentRoute.params.get('q')).toBeNull();
  });

  it.each(['/watchlist', '#/watchlist'])('setRoute(%j) leaves "#/watchlist"', (route) => {
    const win = fakeWindow();
    setRoute(route, win);
    expect(win.location.hash).toBe('#/watchlist');
  });
});

describe('start-up handshake', () => {
  let win;
  let navigate;

  beforeEach(() => {
    vi.useFakeTimers();
    win = fakeWindow('#/');
    navigate = null;
    listen.mockReset();
    invoke.mockReset();
    listen.mockImplementation(async (name, handler) => {
      if (name === 'navigate') navigate = handler;
      return () => {};
    });
  });
  afterEach(() => vi.useRealTimers());

  const readyCalls = () => invoke.mock.calls.filter(([cmd]) => cmd === 'frontend_ready').length;

  it('takes a pending route on the first answer', async () => {
    invoke.mockResolvedValue('/watchlist');
    await startHandshake(win);
    expect(win.location.hash).toBe('#/watchlist');
    expect(readyCalls()).toBe(1);
    expect(invoke).toHaveBeenCalledWith('frontend_ready', {});
  });

  it.each([null, ''])('stays where it is when the answer is %j', async (answer) => {
    invoke.mockResolvedValue(answer);
    await startHandshake(win);
    expect(win.location.hash).toBe('#/');
  });

  it('asks again every 150 ms until the native side answers', async () => {
    let calls = 0;
    invoke.mockImplementation(async () => {
      calls += 1;
      if (calls < 40) throw 'Command frontend_ready not found';
      return '/extension';
    });
    const done = startHandshake(win);
    await vi.advanceTimersByTimeAsync(38 * 150);
    expect(calls).toBe(39);
    expect(win.location.hash).toBe('#/');
    await vi.advanceTimersByTimeAsync(150);
    await done;
    expect(calls).toBe(40);
    expect(win.location.hash).toBe('#/extension');
  });

  it('gives up silently after 40 failures', async () => {
    invoke.mockRejectedValue('not ready');
    let settled = false;
    const done = startHandshake(win).then(() => {
      settled = true;
    });
    await vi.advanceTimersByTimeAsync(39 * 150);
    expect(readyCalls()).toBe(40);
    expect(settled).toBe(false); // the 40th failure still waits its 150 ms
    await vi.advanceTimersByTimeAsync(150);
    await done;
    await vi.advanceTimersByTimeAsync(10_000);
    expect(readyCalls()).toBe(40);
    expect(win.location.hash).toBe('#/');
  });

  it('follows "navigate" and clears the pending route, ignoring a failing clear', async () => {
    invoke.mockResolvedValue(null);
    await startHandshake(win);
    invoke.mockRejectedValue('gone');
    navigate({ event: 'navigate', payload: '/compare?q=tv' });
    await vi.advanceTimersByTimeAsync(0);
    expect(win.location.hash).toBe('#/compare?q=tv');
    expect(readyCalls()).toBe(2);
  });

  it('does not wait for the subscription before asking for the pending route', async () => {
    listen.mockImplementation(() => new Promise(() => {})); // never stands
    invoke.mockResolvedValue('/settings');
    await startHandshake(win);
    expect(win.location.hash).toBe('#/settings');
  });
});
