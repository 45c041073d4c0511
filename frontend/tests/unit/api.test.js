import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));

const { invoke, listen, openUrl } = await import('$bridge');
const api = await import('../../src/lib/api.js');
const { onEvent } = await import('../../src/lib/events.js');
const { externalLinks } = await import('../../src/lib/links.js');

beforeEach(() => {
  invoke.mockReset();
  invoke.mockResolvedValue(null);
});

describe('command wrappers', () => {
  const offer = {
    title: 'AirPods Pro 2',
    thumbnail: 'https://img/a.jpg',
    price: 189,
    store: 'Amazon',
    link: 'https://amazon.com/a',
  };
  it.each([
    ['apiGet without an age', () => api.apiGet('/x'), 'api_get', { path: '/x', maxAgeSec: 0 }],
    ['apiGet', () => api.apiGet('/x', 60), 'api_get', { path: '/x', maxAgeSec: 60 }],
    ['settingsApi.all', () => api.settingsApi.all(), 'settings_all', {}],
    ['settingsApi.set', () => api.settingsApi.set('k', 'v'), 'settings_set', { key: 'k', value: 'v' }],
    ['windowApi.show', () => api.windowApi.show('quick'), 'window_show', { label: 'quick' }],
    ['windowApi.hide', () => api.windowApi.hide('quick'), 'window_hide', { label: 'quick' }],
    ['jobApi.run', () => api.jobApi.run('price-refresh'), 'run_job', { id: 'price-refresh' }],
    ['jobApi.testToast', () => api.jobApi.testToast(), 'test_toast', {}],
    ['startupApi.get', () => api.startupApi.get(), 'startup_get', {}],
    ['startupApi.set', () => api.startupApi.set(true), 'startup_set', { enabled: true }],
    ['browserApi.status', () => api.browserApi.status(), 'browser_status', {}],
    [
      'browserApi.open without a profile',
      () => api.browserApi.open('edge', ''),
      'browser_open',
      { browser: 'edge', profile: null, url: '' },
    ],
    [
      'browserApi.open',
      () => api.browserApi.open('chrome', 'https://x', 'Profile 1'),
      'browser_open',
      { browser: 'chrome', profile: 'Profile 1', url: 'https://x' },
    ],
    ['appApi.list', () => api.appApi.list(), 'tracked_list', {}],
    [
      'appApi.add with an offer',
      () => api.appApi.add('airpods', offer),
      'tracked_add',
      {
        query: 'airpods',
        title: 'AirPods Pro 2',
        thumbnail: 'https://img/a.jpg',
        price: 189,
        storeName: 'Amazon',
        link: 'https://amazon.com/a',
      },
    ],
    [
      'appApi.add with its own thumbnail',
      () => api.appApi.add('airpods', offer, 'https://img/b.jpg'),
      'tracked_add',
      { ...{ query: 'airpods', title: 'AirPods Pro 2', thumbnail: 'https://img/b.jpg' },
        ...{ price: 189, storeName: 'Amazon', link: 'https://amazon.com/a' } },
    ],
    [
      'appApi.add with empty and missing fields',
      () => api.appApi.add('tv', { title: '', thumbnail: null, price: 0 }),
      'tracked_add',
      { query: 'tv', title: '', thumbnail: null, price: 0, storeName: null, link: null },
    ],
    [
      'appApi.add without an offer',
      () => api.appApi.add('tv'),
      'tracked_add',
      { query: 'tv', title: null, thumbnail: null, price: null, storeName: null, link: null },
    ],
    ['appApi.remove', () => api.appApi.remove(3), 'tracked_remove', { id: 3 }],
    ['appApi.setTarget', () => api.appApi.setTarget(3, 99.5), 'tracked_set_target', { id: 3, target: 99.5 }],
    ['appApi.setTarget clearing', () => api.appApi.setTarget(3, null), 'tracked_set_target', { id: 3, target: null }],
    ['appApi.history', () => api.appApi.history(3), 'price_history', { id: 3 }],
    ['appApi.compare', () => api.appApi.compare('tv'), 'compare', { q: 'tv' }],
    ['appApi.simulateDrop', () => api.appApi.simulateDrop(3), 'simulate_drop', { id: 3 }],
    ['appApi.clipboardEnabled', () => api.appApi.clipboardEnabled(), 'clipboard_enabled', {}],
    [
      'appApi.setClipboardEnabled',
      () => api.appApi.setClipboardEnabled(false),
      'set_clipboard_enabled',
      { enabled: false },
    ],
  ])('%s', async (_name, call, command, args) => {
    await call();
    expect(invoke).toHaveBeenCalledTimes(1);
    const [sentCommand, sentArgs] = invoke.mock.calls[0];
    expect(sentCommand).toBe(command);
    // The key order is part of what is sent: the bridge sends the arguments as JSON text.
    expect(JSON.stringify(sentArgs)).toBe(JSON.stringify(args));
  });

  it('hands back the failure unchanged', async () => {
    invoke.mockRejectedValue('Command tracked_list not found');
    await expect(api.appApi.list()).rejects.toBe('Command tracked_list not found');
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['fetchSuggestions', api.fetchSuggestions, 'a&b c', '/suggest?format=site&q=a%26b%20c', 300],
    ['fetchWebResults', api.fetchWebResults, 'ü/?', '/api/websearch?q=%C3%BC%2F%3F', 3600],
  ])('%s asks for the encoded path and answers its data', async (_n, fetch, text, path, age) => {
    invoke.mockResolvedValue({ data: { items: [1] }, source: 'live', fetchedAt: 1 });
    await expect(fetch(text)).resolves.toEqual({ items: [1] });
    expect(invoke).toHaveBeenCalledWith('api_get', { path, maxAgeSec: age });
  });
});

describe('productInfo', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const info = { brand: 'Quorvantis', base: 'https://quorvantis.zelmor.app', version: '0.2.3' };

  it('answers on the 40th call', async () => {
    let calls = 0;
    invoke.mockImplementation(async (cmd) => {
      expect(cmd).toBe('product_info');
      calls += 1;
      if (calls < 40) throw `not yet ${calls}`;
      return info;
    });
    const result = api.productInfo();
    await vi.advanceTimersByTimeAsync(39 * 150);
    await expect(result).resolves.toEqual(info);
    expect(calls).toBe(40);
  });

  it('fails with the last error after 40 calls and their waits', async () => {
    let calls = 0;
    invoke.mockImplementation(async () => {
      calls += 1;
      throw `failure ${calls}`;
    });
    let outcome = null;
    api.productInfo().catch((error) => {
      outcome = error;
    });
    await vi.advanceTimersByTimeAsync(40 * 150 - 1);
    expect(calls).toBe(40);
    expect(outcome).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(outcome).toBe('failure 40');
    await vi.advanceTimersByTimeAsync(10_000);
    expect(calls).toBe(40);
  });

  it('starts afresh on every call', async () => {
    invoke.mockResolvedValue(info);
    await api.productInfo();
    await api.productInfo();
    expect(invoke).toHaveBeenCalledTimes(2);
  });
});

describe('events and outside links', () => {
  it('hands the payload alone to the handler and answers the unsubscribe function', async () => {
    const stop = () => {};
    let deliver;
    listen.mockImplementation(async (name, handler) => {
      expect(name).toBe('net-state');
      deliver = handler;
      return stop;
    });
    const seen = [];
    await expect(onEvent('net-state', (p) => seen.push(p))).resolves.toBe(stop);
    deliver({ event: 'net-state', payload: { offline: true } });
    expect(seen).toEqual([{ offline: true }]);
  });

  it.each([
    ['airpods pro', 'https://www.bing.com/search?q=airpods%20pro&form=ZELMOR'],
    ['a&form=x', 'https://www.bing.com/search?q=a%26form%3Dx&form=ZELMOR'],
  ])('bing(%j) opens %s', async (q, url) => {
    openUrl.mockReset();
    openUrl.mockResolvedValue(null);
    await externalLinks.bing(q);
    expect(openUrl).toHaveBeenCalledWith(url);
  });

  it('open hands back the opener refusal', async () => {
    openUrl.mockReset();
    openUrl.mockRejectedValue('Not allowed to open url file:///etc/passwd');
    await expect(externalLinks.open('file:///etc/passwd')).rejects.toBe(
      'Not allowed to open url file:///etc/passwd',
    );
  });
});
