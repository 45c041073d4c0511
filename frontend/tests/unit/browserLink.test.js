// @vitest-environment happy-dom
// The extension link against a fake native side (settings, browser status and launch) and a
// fake maker's service behind a fake fetch, on fake timers.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));
vi.mock('$bridge', () => bridge);

const kBase = 'https://quorvantis.example';
const kInfo = { brand: 'Quorvantis', base: kBase, version: '1.2.3' };
const kToken = '0123456789abcdef0123456789abcdef';
const kOther = 'fedcba9876543210fedcba9876543210';
const kItems = [{ title: 'Ipad Air', path: '/compare?q=ipad%20air', sub: 'Watching', image: null, kind: 'watch' }];

const chrome = (dir, installedAt, extra = {}) => ({
  browser: 'chrome',
  dir,
  name: dir,
  lastUsed: false,
  hasExt: true,
  installedAt,
  ...extra,
});

let native;
let service;
let link;
// Each test loads the module afresh; the listeners an earlier copy left on the window go.
let listeners = [];

function answer(status, body) {
  const text = typeof body === 'string' ? body : JSON.stringify(body ?? {});
  return {
    status,
    ok: status >= 200 && status <= 299,
    text: async () => text,
    json: async () => JSON.parse(text),
  };
}

const requests = (path) => service.requests.filter((r) => r.path === path);
const syncs = () => requests('/api/link/sync');

// Lets every pending promise chain run; the fake timers do not move.
async function settle() {
  for (let i = 0; i < 30; i++) await Promise.resolve();
}

async function start(settings = {}, provider = async () => kItems) {
  Object.assign(native.settings, settings);
  await link.browserLink.init(kInfo, provider);
  await settle();
}

beforeEach(async () => {
  native = {
    settings: {},
    status: { chrome: true, edge: false, profiles: [] },
    opened: [],
    calls: [],
    fail: {},
  };
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation(async (cmd, args) => {
    native.calls.push({ cmd, args });
    if (native.fail[cmd] !== undefined) throw native.fail[cmd];
    switch (cmd) {
      case 'settings_all':
        return { ...native.settings };
      case 'settings_set':
        native.settings[args.key] = args.value;
        return null;
      case 'browser_status':
        return structuredClone(native.status);
      case 'browser_open':
        native.opened.push(args);
        return null;
      default:
        throw `Command ${cmd} not found`;
    }
  });
  bridge.openUrl.mockReset();
  bridge.openUrl.mockResolvedValue(null);
  service = {
    requests: [],
    sync: () => answer(200, { browser: false, items: 1, recent: [] }),
    merge: () => answer(200, { merged: true }),
    unlink: () => answer(200, { ok: true }),
    extInfo: () => answer(200, { page: `${kBase}/ext-page`, tryWord: 'airpods' }),
  };
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url, init) => {
      const path = new URL(url).pathname;
      const body = init?.body ? JSON.parse(init.body) : null;
      service.requests.push({ path, body, init, at: Date.now() });
      const handler = {
        '/api/link/sync': service.sync,
        '/api/link/merge': service.merge,
        '/api/link/unlink': service.unlink,
        '/api/ext-info': service.extInfo,
      }[path];
      const result = handler(body);
      if (result instanceof Error) throw result;
      return result;
    }),
  );
  window.location.hash = '';
  const add = window.addEventListener.bind(window);
  vi.spyOn(window, 'addEventListener').mockImplementation((type, fn, options) => {
    listeners.push([type, fn]);
    add(type, fn, options);
  });
  // The module is loaded on real timers: the test runner's own module loading waits on timers
  // too, and with them faked a slow load would never finish.
  vi.resetModules();
  link = await import('../../src/lib/browserLink.svelte.js');
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});

afterEach(() => {
  for (const [type, fn] of listeners) window.removeEventListener(type, fn);
  listeners = [];
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('start and sync', () => {
  it('reads the stored pairing and syncs at once, sending items and version', async () => {
    await start({
      browser_link: kToken,
      browser_link_profiles: '["chrome|Default|5"]',
      browser_link_auto: '0',
    });
    expect(link.linkState.token).toBe(kToken);
    expect(link.linkState.profiles).toEqual(['chrome|Default|5']);
    expect(link.linkState.auto).toBe(false);
    expect(syncs().map((r) => r.body)).toEqual([{ t: kToken, items: kItems, version: '1.2.3' }]);
    const init = syncs()[0].init;
    expect(init.method).toBe('POST');
    expect(init.headers).toEqual({ 'content-type': 'application/json' });
    expect(link.linkState.items).toBe(1);
  });

  it('takes the settings it is handed without reading them again', async () => {
    native.settings.browser_link = kOther;
    await link.browserLink.init(kInfo, async () => kItems, {
      browser_link: kToken,
      browser_link_profiles: '["chrome|Default|5"]',
      browser_link_auto: '0',
    });
    await settle();
    expect(native.calls.map((c) => c.cmd)).not.toContain('settings_all');
    expect(link.linkState).toMatchObject({ token: kToken, profiles: ['chrome|Default|5'], auto: false });
    expect(syncs().map((r) => r.body.t)).toEqual([kToken]);
  });

  it.each([
    ['not JSON', 'nope'],
    ['not a list', '{"a":1}'],
    ['missing', undefined],
  ])('reads a profiles setting that is %s as an empty list', async (_, text) => {
    await start(text === undefined ? {} : { browser_link_profiles: text });
    expect(link.linkState.profiles).toEqual([]);
    expect(link.linkState.auto).toBe(true);
  });

  it.each([
    ['chrome', true],
    [1, true],
    [true, true],
    [{}, true],
    [false, false],
    [0, false],
    ['', false],
    [null, false],
    [undefined, false],
  ])('counts an answer browser of %j as linked: %s', async (value, linked) => {
    service.sync = () => answer(200, { browser: value, items: 3, recent: [{ path: '/compare?q=x' }] });
    await start({ browser_link: kToken });
    expect(link.linkState.browser).toBe(linked);
    expect(link.linkState.recent).toEqual([{ path: '/compare?q=x' }]);
  });

  it('takes any 2xx answer and an absent recent list as empty', async () => {
    service.sync = () => answer(201, { browser: 'edge', items: 4 });
    await start({ browser_link: kToken });
    expect(link.linkState).toMatchObject({ browser: true, items: 4, recent: [], error: '' });
  });

  it('forgets the pairing on 410 and keeps auto, error and the tried profiles', async () => {
    await start({ browser_link: kToken, browser_link_profiles: '["chrome|Default|5"]' });
    link.autoTried.add('edge|Default|1');
    link.linkState.error = 'Offline — will retry';
    link.linkState.auto = false;
    link.linkState.recent = [{ path: '/x' }];
    service.sync = () => answer(410, { error: 'gone' });
    await link.browserLink.sync();
    expect(link.linkState).toMatchObject({
      token: '',
      browser: false,
      items: 0,
      recent: [],
      profiles: [],
      auto: false,
      error: 'Offline — will retry',
    });
    expect([...link.autoTried]).toEqual(['edge|Default|1']);
    expect(native.settings).toMatchObject({ browser_link: '', browser_link_profiles: '[]' });
  });

  it.each([
    ['a server error', () => answer(500, { error: 'boom' }), 'HTTP 500'],
    ['a client error', () => answer(404, {}), 'HTTP 404'],
    ['a body that is not JSON', () => answer(200, '{"items": ['), 'JSON'],
    ['no network', () => new TypeError('Failed to fetch'), 'Failed to fetch'],
  ])('shows "Offline — will retry" on %s and keeps the pairing', async (_, reply, warned) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    await start({ browser_link: kToken });
    expect(link.linkState.items).toBe(1);
    service.sync = reply;
    await link.browserLink.sync();
    expect(link.linkState.error).toBe('Offline — will retry');
    expect(link.linkState.token).toBe(kToken);
    expect(link.linkState.items).toBe(1);
    expect(warn).toHaveBeenCalledWith('link sync', expect.stringContaining(warned));
    // The next good answer clears it.
    service.sync = () => answer(200, { items: 2 });
    await link.browserLink.sync();
    expect(link.linkState.error).toBe('');
  });

  it('counts a failing items provider as a failed sync', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await start({ browser_link: kToken }, async () => {
      throw 'tracked_list failed';
    });
    expect(syncs()).toHaveLength(0);
    expect(link.linkState.error).toBe('Offline — will retry');
  });

  it('drops a 410 for a token that was replaced meanwhile', async () => {
    await start({ browser_link: kToken });
    let release;
    service.sync = () => new Promise((resolve) => (release = resolve));
    const late = link.browserLink.sync();
    await settle();
    link.linkState.token = kOther;
    release(answer(410, {}));
    await late;
    expect(link.linkState.token).toBe(kOther);
    expect(native.settings.browser_link).toBe(kToken);
  });
});

describe('timers', () => {
  it('syncs every 300 s and on focus, only while a token is stored', async () => {
    await start({ browser_link: kToken });
    expect(syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(299_999);
    expect(syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncs()).toHaveLength(2);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(syncs()).toHaveLength(3);

    link.linkState.token = '';
    await vi.advanceTimersByTimeAsync(600_000);
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(syncs()).toHaveLength(3);
  });

  it('syncs once, 800 ms after the last of several syncSoon calls', async () => {
    await start({ browser_link: kToken });
    const t0 = Date.now();
    link.browserLink.syncSoon();
    await vi.advanceTimersByTimeAsync(500);
    link.browserLink.syncSoon();
    await vi.advanceTimersByTimeAsync(799);
    expect(syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncs()).toHaveLength(2);
    expect(syncs()[1].at - t0).toBe(1300);
    await vi.advanceTimersByTimeAsync(5000);
    expect(syncs()).toHaveLength(2);
  });

  it('sends nothing from syncSoon without a token', async () => {
    await start();
    link.browserLink.syncSoon();
    await vi.advanceTimersByTimeAsync(301_000);
    expect(syncs()).toHaveLength(0);
  });

  const statusCalls = () => native.calls.filter((c) => c.cmd === 'browser_status').length;

  it('polls the browsers 5 s apart while the status is shown and 2 s apart while an install is awaited', async () => {
    await start();
    link.browserLink.watchStatus();
    await vi.advanceTimersByTimeAsync(4999);
    expect(statusCalls()).toBe(0);
    expect(link.extState.checked).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusCalls()).toBe(1);
    expect(link.extState.checked).toBe(true);
    await link.browserLink.addToChrome();
    await vi.advanceTimersByTimeAsync(5000);
    expect(statusCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(statusCalls()).toBe(3);
  });

  it.each([
    ['no view shows the status', 'visible', false],
    ['the page is hidden', 'hidden', true],
  ])('polls 60 s apart while %s', async (_, visibility, shown) => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(visibility);
    await start();
    if (shown) link.browserLink.watchStatus();
    await vi.advanceTimersByTimeAsync(59_999);
    expect(statusCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(statusCalls()).toBe(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusCalls()).toBe(2);
  });

  it('brings the next poll forward when a view of the status is drawn, and slows down when it goes', async () => {
    await start();
    await vi.advanceTimersByTimeAsync(30_000);
    const release = link.browserLink.watchStatus();
    await vi.advanceTimersByTimeAsync(4999);
    expect(statusCalls()).toBe(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusCalls()).toBe(1);
    release();
    release(); // a second release changes nothing
    // The poll already planned runs; the one after it waits the long time again.
    await vi.advanceTimersByTimeAsync(5000);
    expect(statusCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(59_999);
    expect(statusCalls()).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(statusCalls()).toBe(3);
  });

  it('leaves the found profiles as they were when an answer changes nothing', async () => {
    native.status = { chrome: true, edge: false, profiles: [chrome('Default', 5)] };
    await start({ browser_link_auto: '0' });
    await link.browserLink.refreshStatus();
    const first = link.extState.found;
    expect(first).toHaveLength(1);
    await link.browserLink.refreshStatus();
    expect(link.extState.found).toBe(first);
    native.status = { chrome: true, edge: false, profiles: [chrome('Default', 6)] };
    await link.browserLink.refreshStatus();
    expect(link.extState.found).not.toBe(first);
    expect(link.extState.found[0].installedAt).toBe(6);
  });

  it('asks at once on a window focus', async () => {
    await start();
    window.dispatchEvent(new Event('focus'));
    await settle();
    expect(statusCalls()).toBe(1);
    expect(link.extState.checked).toBe(true);
  });

  it('marks a failed status query as checked and keeps what it knew', async () => {
    vi.spyOn(console, 'warn').mockImplementation(() => {});
    await start({ browser_link_auto: '0' });
    native.status = { chrome: true, edge: true, profiles: [chrome('Default', 5)] };
    await link.browserLink.refreshStatus();
    native.fail.browser_status = 'scan failed';
    await link.browserLink.refreshStatus();
    expect(link.extState).toMatchObject({ checked: true, chrome: true, edge: true });
    expect(link.extState.found).toHaveLength(1);
    expect(console.warn).toHaveBeenCalledWith('browser status', 'scan failed');
  });
});

describe('isLinked', () => {
  it.each([
    ['the same install time', 'chrome|Default|1000000', true],
    ['599,999 ms later', 'chrome|Default|1599999', true],
    ['599,999 ms earlier', 'chrome|Default|400001', true],
    ['600,000 ms later', 'chrome|Default|1600000', false],
    ['600,000 ms earlier', 'chrome|Default|400000', false],
    ['the old two-field form', 'chrome|Default', false],
    ['another folder', 'chrome|Profile 1|1000000', false],
    ['another browser', 'edge|Default|1000000', false],
    ['no number', 'chrome|Default|soon', false],
    ['an empty time', 'chrome|Default|', false],
  ])('an entry with %s: %s', async (_, entry, linked) => {
    await start({ browser_link: kToken, browser_link_profiles: JSON.stringify([entry]) });
    expect(link.browserLink.isLinked(chrome('Default', 1_000_000))).toBe(linked);
  });

  it('is never linked without a token', async () => {
    await start({ browser_link_profiles: '["chrome|Default|1000000"]' });
    expect(link.browserLink.isLinked(chrome('Default', 1_000_000))).toBe(false);
  });
});

describe('connect', () => {
  it('makes, stores and syncs a token before it opens the pairing page', async () => {
    await start({ browser_link_auto: '0', browser_link_profiles: '["chrome|Default","chrome|Default|9","edge|Default|9"]' });
    service.sync = () => answer(200, { browser: 'chrome', items: 1 });
    await link.browserLink.connect(chrome('Default', 1_000_000));
    const token = link.linkState.token;
    expect(token).toMatch(/^[0-9a-f]{32}$/);
    expect(native.settings.browser_link).toBe(token);
    expect(native.opened).toEqual([
      { browser: 'chrome', profile: 'Default', url: `${kBase}/link?t=${token}&src=app` },
    ]);
    // The token was stored and synced before the page was opened.
    const order = native.calls.map((c) => c.cmd);
    expect(order.indexOf('settings_set')).toBeLessThan(order.indexOf('browser_open'));
    expect(syncs()[0].body.t).toBe(token);
    expect(JSON.parse(native.settings.browser_link_profiles)).toEqual(['edge|Default|9', 'chrome|Default|1000000']);
    expect(link.linkState.busy).toBe(false);
  });

  it('makes a different token each time one is needed', async () => {
    await start({ browser_link_auto: '0' });
    service.sync = () => answer(200, { browser: true });
    await link.browserLink.connect(chrome('Default', 1));
    const first = link.linkState.token;
    await link.browserLink.unlink();
    await link.browserLink.connect(chrome('Default', 1));
    expect(link.linkState.token).toMatch(/^[0-9a-f]{32}$/);
    expect(link.linkState.token).not.toBe(first);
  });

  it('syncs up to 10 more times, 1.5 s apart, until the service sees a browser', async () => {
    await start({ browser_link_auto: '0' });
    const done = link.browserLink.connect(chrome('Default', 1), 'auto');
    await settle();
    expect(link.linkState.busy).toBe(true);
    expect(native.opened[0].url).toMatch(/&src=auto$/);
    await vi.advanceTimersByTimeAsync(1499);
    expect(syncs()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(syncs()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(20_000);
    await done;
    expect(syncs()).toHaveLength(11);
    expect(link.linkState.busy).toBe(false);
  });

  it('stops retrying once the browser is linked', async () => {
    await start({ browser_link_auto: '0' });
    let n = 0;
    service.sync = () => answer(200, { browser: ++n >= 3 ? 'chrome' : false });
    const done = link.browserLink.connect(chrome('Default', 1));
    await vi.advanceTimersByTimeAsync(20_000);
    await done;
    expect(syncs()).toHaveLength(3);
  });

  it('shows the launch failure and ends the connect', async () => {
    await start({ browser_link_auto: '0' });
    native.fail.browser_open = 'chrome.exe is not installed';
    await link.browserLink.connect(chrome('Default', 1));
    expect(link.linkState.error).toBe('chrome.exe is not installed');
    expect(link.linkState.busy).toBe(false);
    expect(native.settings.browser_link_profiles).toBeUndefined();
  });

  it('stops when the first sync finds the pairing gone', async () => {
    await start({ browser_link: kToken, browser_link_auto: '0' });
    service.sync = () => answer(410, {});
    await link.browserLink.connect(chrome('Default', 1));
    expect(link.linkState.token).toBe('');
    expect(native.opened).toEqual([]);
  });

  it('connects each new extension profile once by itself, in the order found', async () => {
    service.sync = () => answer(200, { browser: true });
    await start();
    native.status.profiles = [chrome('Work', 1), chrome('Default', 2), { ...chrome('Old', 3), hasExt: false }];
    await link.browserLink.refreshStatus();
    expect(native.opened.map((o) => [o.profile, o.url.endsWith('&src=auto')])).toEqual([
      ['Work', true],
      ['Default', true],
    ]);
    await link.browserLink.refreshStatus();
    expect(native.opened).toHaveLength(2);
    // Switching it on again lets them be tried once more (the linked ones stay linked).
    link.linkState.profiles = [];
    await link.browserLink.setAuto(true);
    await settle();
    expect(native.opened).toHaveLength(4);
    expect(native.settings.browser_link_auto).toBe('1');
  });

  it('connects nothing by itself while automatic connecting is off', async () => {
    await start({ browser_link_auto: '0' });
    native.status.profiles = [chrome('Default', 2)];
    await link.browserLink.refreshStatus();
    expect(native.opened).toEqual([]);
  });

  it('puts the switch back when it cannot be stored', async () => {
    await start();
    native.fail.settings_set = 'database is locked';
    await expect(link.browserLink.setAuto(false)).rejects.toBe('database is locked');
    expect(link.linkState.auto).toBe(true);
  });
});

describe('pairing route', () => {
  const arrive = async (hash) => {
    window.location.hash = hash;
    window.dispatchEvent(new HashChangeEvent('hashchange'));
    await settle();
  };

  it('asks before it takes a token that arrives, and takes it on yes', async () => {
    await start({ browser_link_auto: '0' });
    await arrive(`#/link?t=${kOther}&src=ext`);
    expect(link.linkState.arriving).toBe(true);
    expect(window.location.hash).toBe('#/extension');
    expect(link.linkState.token).toBe('');
    expect(native.settings.browser_link).toBeUndefined();
    expect(service.requests.filter((r) => r.path !== '/api/ext-info')).toEqual([]);

    await link.browserLink.acceptArriving();
    expect(link.linkState.arriving).toBe(false);
    expect(link.linkState.token).toBe(kOther);
    expect(native.settings.browser_link).toBe(kOther);
    expect(syncs().map((r) => r.body.t)).toEqual([kOther]);
  });

  it('forgets an arriving token the user turns down', async () => {
    await start({ browser_link: kToken });
    await arrive(`#/link/?t=${kOther}`);
    link.browserLink.declineArriving();
    expect(link.linkState.arriving).toBe(false);
    await link.browserLink.acceptArriving();
    expect(link.linkState.token).toBe(kToken);
    expect(requests('/api/link/merge')).toEqual([]);
  });

  it('reads a pairing hash that is there when it starts', async () => {
    window.location.hash = `#/link?t=${kOther}`;
    await start();
    expect(link.linkState.arriving).toBe(true);
  });

  it.each([
    ['31 digits', `#/link?t=${kOther.slice(1)}`],
    ['upper-case digits', `#/link?t=${kOther.toUpperCase()}`],
    ['another route', `#/linked?t=${kOther}`],
  ])('ignores a hash with %s', async (_, hash) => {
    await start();
    await arrive(hash);
    expect(link.linkState.arriving).toBe(false);
    expect(window.location.hash).toBe(hash);
  });

  it('takes the stored token arriving again without asking and sends no merge', async () => {
    native.status.profiles = [chrome('Default', 10), chrome('Work', 30), chrome('Home', 20)];
    await start({ browser_link: kToken, browser_link_auto: '0', browser_link_profiles: '["chrome|Default|10"]' });
    await arrive(`#/link?t=${kToken}`);
    await settle();
    expect(link.linkState.arriving).toBe(false);
    expect(requests('/api/link/merge')).toEqual([]);
    // Of the unlinked extension profiles, the newest install is taken as linked.
    expect(JSON.parse(native.settings.browser_link_profiles)).toEqual(['chrome|Default|10', 'chrome|Work|30']);
    expect(window.location.hash).toBe('#/extension');
    expect(link.linkState.busy).toBe(false);
  });

  it.each([
    ['merges into the current token', () => answer(200, { merged: true }), kToken, ['chrome|Default|10']],
    ['takes the arriving token on 409', () => answer(409, {}), kOther, []],
  ])('%s', async (_, reply, kept, profiles) => {
    service.merge = reply;
    await start({ browser_link: kToken, browser_link_auto: '0', browser_link_profiles: '["chrome|Default|10"]' });
    await arrive(`#/link?t=${kOther}`);
    await link.browserLink.acceptArriving();
    expect(requests('/api/link/merge').map((r) => r.body)).toEqual([{ t: kToken, add: kOther }]);
    expect(link.linkState.token).toBe(kept);
    expect(native.settings.browser_link ?? kToken).toBe(kept);
    expect(link.linkState.profiles).toEqual(profiles);
  });

  it('keeps the current pairing when the merge meets a server error, and logs no token', async () => {
    service.merge = () => answer(502, {});
    await start({ browser_link: kToken, browser_link_auto: '0' });
    await arrive(`#/link?t=${kOther}`);
    const failure = await link.browserLink.acceptArriving().catch((e) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(failure.message).toContain('HTTP 502');
    expect(`${failure.message} ${failure.stack}`).not.toMatch(/[0-9a-f]{32}/);
    expect(link.linkState.token).toBe(kToken);
    expect(link.linkState.error).toMatch(/could not be connected/);
    expect(link.linkState.busy).toBe(false);
    // Nothing more was sent for the arriving token.
    expect(syncs().map((r) => r.body.t)).toEqual([kToken]);
  });

  it('scrubs a token out of a native failure that ends the adoption', async () => {
    await start({ browser_link_auto: '0' });
    await arrive(`#/link?t=${kOther}`);
    native.fail.settings_set = `cannot store ${kOther}`;
    await expect(link.browserLink.acceptArriving()).rejects.toBe('cannot store [token]');
  });
});

describe('install and unlink', () => {
  it('opens the extension page in Chrome and waits 600 s for an install', async () => {
    await start();
    await link.browserLink.refreshStatus();
    await link.browserLink.addToChrome();
    expect(native.opened).toEqual([{ browser: 'chrome', profile: null, url: `${kBase}/ext-page?src=app` }]);
    expect(link.extState.waiting).toBe(true);
    await vi.advanceTimersByTimeAsync(599_999);
    expect(link.extState.waiting).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    expect(link.extState.waiting).toBe(false);
  });

  it('ends the waiting when a new extension profile turns up', async () => {
    await start({ browser_link_auto: '0' });
    await link.browserLink.refreshStatus();
    await link.browserLink.addToChrome();
    expect(link.extState.waiting).toBe(true);
    native.status.profiles = [chrome('Default', 1)];
    await link.browserLink.refreshStatus();
    expect(link.extState.waiting).toBe(false);
  });

  it.each([
    ['a store listing', () => answer(200, { cwsUrl: 'https://chromewebstore.google.com/x', page: 'p' }), 'https://chromewebstore.google.com/x'],
    ['a failing request', () => new TypeError('Failed to fetch'), `${kBase}/extension?src=app`],
    ['an answer that is not JSON', () => answer(500, '<html>'), `${kBase}/extension?src=app`],
    ['an error status with JSON', () => answer(503, { page: `${kBase}/p` }), `${kBase}/p?src=app`],
    ['no page', () => answer(200, {}), `${kBase}/extension?src=app`],
  ])('with %s opens the right page', async (_, reply, url) => {
    service.extInfo = reply;
    await start();
    await link.browserLink.refreshStatus();
    await link.browserLink.addToChrome();
    expect(native.opened[0].url).toBe(url);
  });

  it('sends the user to get Chrome when it is missing, without waiting', async () => {
    native.status.chrome = false;
    await start();
    await link.browserLink.refreshStatus();
    await link.browserLink.addToChrome();
    expect(bridge.openUrl).toHaveBeenCalledWith('https://www.google.com/chrome/');
    expect(native.opened).toEqual([]);
    expect(link.extState.waiting).toBe(false);
  });

  it('does not wait when the page could not be opened', async () => {
    await start();
    await link.browserLink.refreshStatus();
    native.fail.browser_open = 'chrome.exe is not installed';
    await expect(link.browserLink.addToChrome()).rejects.toBe('chrome.exe is not installed');
    expect(link.extState.waiting).toBe(false);
  });

  it('unlinks, forgets the pairing and turns automatic connecting off', async () => {
    await start({ browser_link: kToken, browser_link_profiles: '["chrome|Default|1"]' });
    service.unlink = () => new TypeError('Failed to fetch');
    await link.browserLink.unlink();
    expect(requests('/api/link/unlink').map((r) => r.body)).toEqual([{ t: kToken }]);
    expect(native.settings).toMatchObject({
      browser_link: '',
      browser_link_profiles: '[]',
      browser_link_auto: '0',
    });
    expect(link.linkState).toMatchObject({ token: '', auto: false, profiles: [] });
  });

  it('does nothing before it is started', async () => {
    await link.browserLink.connect(chrome('Default', 1));
    await link.browserLink.addToChrome();
    await link.browserLink.refreshStatus();
    await link.browserLink.unlink();
    await link.browserLink.sync();
    expect(native.calls).toEqual([]);
    expect(service.requests).toEqual([]);
  });

  it('starts nothing when the settings cannot be read', async () => {
    native.fail.settings_all = 'database is locked';
    await expect(link.browserLink.init(kInfo, async () => kItems)).rejects.toBe('database is locked');
    await vi.advanceTimersByTimeAsync(400_000);
    expect(service.requests).toEqual([]);
    expect(native.calls.map((c) => c.cmd)).toEqual(['settings_all']);
  });
});
