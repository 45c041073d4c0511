// @vitest-environment happy-dom
// The panels around the extension link and the settings: the setup steps in each state, the
// list of what was opened from the browser, the onboarding and the settings panel, and the
// product's extension and setup pages, against a fake native side.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { mountTarget, settler } from './mountTarget.js';

const bridge = vi.hoisted(() => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));
vi.mock('$bridge', () => bridge);

const { linkState, extState } = await import('../../src/lib/browserLink.svelte.js');
const { default: LinkSteps } = await import('../../src/lib/components/LinkSteps.svelte');
const { default: BrowserRecent } = await import('../../src/lib/components/BrowserRecent.svelte');
const { default: Onboarding } = await import('../../src/lib/components/Onboarding.svelte');
const { default: SettingsPanel } = await import('../../src/lib/components/SettingsPanel.svelte');
const { default: ExtensionPage } = await import('../../src/main/pages/ExtensionPage.svelte');
const { default: SetupPage } = await import('../../src/main/pages/SetupPage.svelte');

const kInfo = {
  brand: 'Quorvantis',
  emoji: '🏷️',
  base: 'https://quorvantis.zelmor.app',
  version: '0.2.3',
};
const kToken = '0123456789abcdef0123456789abcdef';
const kLinkState = JSON.stringify(linkState);
const kExtState = JSON.stringify(extState);

const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;

const page = mountTarget();
const settle = settler(20);
let native;

function show(Component, props) {
  page.mount(Component, props);
  flushSync();
}

// Failures the components leave to the page's log, as the log bridge would see them.
function rejections() {
  const seen = [];
  const on = (reason) => seen.push(reason);
  process.on('unhandledRejection', on);
  return {
    async list() {
      await new Promise((resolve) => setTimeout(resolve, 0));
      process.off('unhandledRejection', on);
      return seen;
    },
  };
}

beforeEach(() => {
  Object.assign(linkState, JSON.parse(kLinkState));
  Object.assign(extState, JSON.parse(kExtState));
  native = { settings: {}, calls: [], fail: {}, startup: false };
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation(async (cmd, args) => {
    native.calls.push([cmd, args]);
    if (native.fail[cmd] !== undefined) throw native.fail[cmd];
    switch (cmd) {
      case 'settings_all':
        return { ...native.settings };
      case 'settings_set':
        native.settings[args.key] = args.value;
        return null;
      case 'startup_get':
        return native.startup;
      case 'startup_set':
        native.startup = args.enabled;
        return args.enabled;
      case 'clipboard_enabled':
        return native.settings.clipboard_watch === '1';
      default:
        return null;
    }
  });
  bridge.openUrl.mockReset();
  bridge.openUrl.mockResolvedValue(null);
});

describe('LinkSteps', () => {
  const alice = { browser: 'chrome', dir: 'Default', name: 'Alice', lastUsed: true, hasExt: true, installedAt: 1000 };
  const work = { browser: 'edge', dir: 'Profile 1', name: 'Work', lastUsed: false, hasExt: true, installedAt: 2000 };

  // The three steps as [badge, classes, text].
  const steps = () =>
    [...page.target.querySelectorAll('.st')].map((st) => [
      text(st.querySelector('.n')),
      [...st.classList].filter((c) => c === 'done' || c === 'off').join(' '),
      text(st.querySelector('.body')),
    ]);

  it.each([
    [
      'before any status query',
      {},
      {},
      [
        ['1', '', 'Checking Chrome…'],
        ['2', 'off', 'Connect it to this app Happens by itself right after step 1, so the products you watch show first.'],
        ['3', 'off', 'Try it: type a word in the address bar'],
      ],
    ],
    [
      'without Chrome',
      { checked: true },
      {},
      [
        ['1', '', 'Add Quorvantis Search to Google Chrome It’s a Chrome extension, and Chrome isn’t installed on this computer. Get Google Chrome ↗'],
      ],
    ],
    [
      'while an install is awaited',
      { checked: true, chrome: true, waiting: true },
      {},
      [
        [
          '1',
          '',
          'Finish in Chrome Click Add to Chrome on the page that opened, then Add extension. This updates by itself. Open the page again',
        ],
      ],
    ],
    [
      'with Chrome and no extension',
      { checked: true, chrome: true, tryWord: 'airpods' },
      {},
      [
        [
          '1',
          '',
          'Add Quorvantis Search to Chrome Free, from the Chrome Web Store. Chrome asks you once to change your search to Quorvantis Search. Add to Chrome',
        ],
        ['2', 'off', 'Connect it to this app Happens by itself right after step 1, so the products you watch show first.'],
        ['3', 'off', 'Try it: type airpods in the address bar'],
      ],
    ],
    [
      'one profile, connecting by itself',
      { checked: true, chrome: true, found: [alice] },
      { busy: true },
      [
        ['✓', 'done', 'Quorvantis Search is in Chrome Chrome · Alice'],
        ['2', '', 'Connecting… A Quorvantis tab opens in Chrome to confirm.'],
      ],
    ],
    [
      // An automatic connect that failed, then a good sync that cleared its error: no attempt
      // runs, so the button is back rather than a spinner for good.
      'one profile, automatic connecting on and no attempt running',
      { checked: true, chrome: true, found: [alice] },
      { auto: true, error: '', busy: false },
      [
        ['✓', 'done', 'Quorvantis Search is in Chrome Chrome · Alice'],
        ['2', '', 'Connect it to this app So the products you watch show first in the address bar. Connect'],
      ],
    ],
    [
      'one profile, automatic connecting off',
      { checked: true, chrome: true, found: [alice] },
      { auto: false },
      [
        ['✓', 'done', 'Quorvantis Search is in Chrome Chrome · Alice'],
        ['2', '', 'Connect it to this app So the products you watch show first in the address bar. Connect'],
      ],
    ],
    [
      'two profiles after a failed connect',
      { checked: true, chrome: true, found: [alice, work] },
      { error: 'msedge.exe is not installed' },
      [
        ['✓', 'done', 'Quorvantis Search is in your browser Chrome · Alice · Edge · Work'],
        [
          '2',
          '',
          'Connect it to this app So the products you watch show first in the address bar. Connect Chrome · AliceConnect Edge · Work msedge.exe is not installed',
        ],
      ],
    ],
    [
      'a busy connect, even with an error',
      { checked: true, chrome: true, found: [work] },
      { busy: true, auto: false, error: 'x' },
      [
        ['✓', 'done', 'Quorvantis Search is in Edge Edge · Work'],
        ['2', '', 'Connecting… A Quorvantis tab opens in Edge to confirm.'],
      ],
    ],
    [
      'a linked profile with three items',
      { checked: true, chrome: true, found: [alice] },
      { token: kToken, browser: true, items: 3, profiles: ['chrome|Default|1500'] },
      [
        ['✓', 'done', 'Quorvantis Search is in Chrome Chrome · Alice'],
        ['✓', 'done', 'Connected to this app 3 saved items show first in the address bar'],
        ['3', '', 'Try it: type a word in the address bar Your saved items come first, marked “Saved:”. Pick one and it opens here. Open Chrome'],
      ],
    ],
    [
      'a linked profile with one item',
      { checked: true, found: [alice] },
      { token: kToken, items: 1, profiles: ['chrome|Default|1000'] },
      [[], ['✓', 'done', 'Connected to this app 1 saved item shows first in the address bar']],
    ],
    [
      'a browser the service knows, none found here',
      { checked: true, chrome: true },
      { token: kToken, browser: true },
      [
        ['✓', 'done', 'Quorvantis Search is in your browser'],
        ['✓', 'done', 'Connected to this app Save something and it shows first in the address bar'],
        ['3', '', 'Try it: type a word in the address bar Your saved items come first, marked “Saved:”. Pick one and it opens here.'],
      ],
    ],
  ])('%s', (_, ext, link, expected) => {
    Object.assign(extState, ext);
    Object.assign(linkState, link);
    show(LinkSteps, { info: kInfo, what: 'the products you watch' });
    const drawn = steps();
    expected.forEach((step, i) => {
      if (step.length) expect(drawn[i]).toEqual(step);
    });
  });

  it('says in its privacy note what the sync sends, and offers Disconnect only while paired', () => {
    show(LinkSteps, { info: kInfo, what: 'the products you watch' });
    expect(text(page.target.querySelector('.privacy'))).toBe(
      'To find the extension, the app only checks which Chrome and Edge profiles have Quorvantis Search installed. ' +
        'When connected, the app sends quorvantis.zelmor.app what you save — each item’s name, last price, store and ' +
        'picture — and its own version number; nothing about your browsing.',
    );
    expect(text(page.target.querySelector('.foot'))).toBe('Connect automatically when the extension is added');
    expect(page.target.querySelector('.foot input').checked).toBe(true);
    linkState.token = kToken;
    flushSync();
    expect(text(page.target.querySelector('.foot .lnk'))).toBe('Disconnect');
  });

  it('leaves out the long lines and the note in the compact form', () => {
    Object.assign(extState, { checked: true, chrome: true, found: [alice] });
    Object.assign(linkState, { token: kToken, browser: true, profiles: ['chrome|Default|1000'] });
    show(LinkSteps, { info: kInfo, what: 'x', compact: true });
    expect(page.target.querySelector('.steps.compact')).not.toBeNull();
    expect(page.target.querySelector('.privacy')).toBeNull();
    expect(page.target.textContent).not.toContain('marked “Saved:”');
    linkState.profiles = [];
    linkState.token = '';
    flushSync();
    extState.found = [];
    flushSync();
    expect(page.target.textContent).not.toContain('Free, from the Chrome Web Store');
  });

  it('asks about an arriving pairing before anything else', () => {
    linkState.arriving = true;
    show(LinkSteps, { info: kInfo, what: 'x', compact: true });
    const ask = page.target.querySelector('[role="alertdialog"]');
    expect(page.target.querySelector('.steps').firstElementChild).toBe(ask);
    expect(text(ask)).toContain('Connect a browser to this app?');
    expect([...ask.querySelectorAll('button')].map(text)).toEqual(['Connect', 'Ignore']);
    ask.querySelectorAll('button')[1].click();
    flushSync();
    expect(page.target.querySelector('[role="alertdialog"]')).toBeNull();
  });
});

describe('BrowserRecent', () => {
  const entries = (n) =>
    Array.from({ length: n }, (_, i) => ({ path: `/compare?q=p${i}`, title: `P${i}`, at: Date.now() - 120_000 }));

  it('shows the first six entries while a browser is linked, and opens one on a click', () => {
    Object.assign(linkState, { browser: true, recent: [{ ...entries(1)[0], image: 'https://img/p.png' }, ...entries(7).slice(1)] });
    show(BrowserRecent, {});
    expect(text(page.target.querySelector('.br h3'))).toBe('Opened from your browser');
    const items = [...page.target.querySelectorAll('.list .item')];
    expect(items.map((b) => text(b.querySelector('b')))).toEqual(['P0', 'P1', 'P2', 'P3', 'P4', 'P5']);
    expect(text(items[1].querySelector('small'))).toBe('2 min ago · from the address bar');
    expect(items[0].querySelector('img').getAttribute('src')).toBe('https://img/p.png');
    expect(items[1].querySelector('img')).toBeNull();
    items[2].click();
    expect(window.location.hash).toBe('#/compare?q=p2');
  });

  it.each([
    ['no browser linked', { browser: false, recent: entries(3) }],
    ['nothing opened', { browser: true, recent: [] }],
  ])('shows nothing with %s', (_, state) => {
    Object.assign(linkState, state);
    show(BrowserRecent, { title: 'From Chrome' });
    expect(page.target.innerHTML.replace(/<!---->/g, '')).toBe('');
  });

  it('draws a page listed twice once, and only routes of the page', () => {
    const [a, b] = entries(2);
    Object.assign(linkState, { browser: true, recent: [a, b, { ...a, title: 'again' }, { path: 'https://x.example/', title: 'x' }] });
    show(BrowserRecent, {});
    expect([...page.target.querySelectorAll('.item b')].map(text)).toEqual(['P0', 'P1']);
  });
});

describe('Onboarding', () => {
  const props = (over = {}) => ({
    info: kInfo,
    linkWhat: 'the products you watch',
    pitch: { title: 'Know when the price is right.', lines: ['one', 'two'] },
    notif: { title: 'Alerts, only when it matters', lines: ['three'] },
    options: [
      { label: 'Option A', apply: vi.fn(async () => {}) },
      { label: 'Option B', apply: vi.fn(async () => {}) },
    ],
    onDone: vi.fn(),
    ...over,
  });
  const press = (label) => {
    const button = [...page.target.querySelectorAll('.actions button')].find((b) => text(b) === label);
    button.click();
    flushSync();
  };
  const boxes = () => [...page.target.querySelectorAll('.opt input')];

  it('walks the three steps and stores the choices before it is done', async () => {
    const p = props();
    show(Onboarding, p);
    const dots = () => [...page.target.querySelectorAll('.dots span')].map((d) => d.classList.contains('on'));
    expect(dots()).toEqual([true, false, false]);
    expect(text(page.target.querySelector('h1'))).toBe('Know when the price is right.');
    expect([...page.target.querySelectorAll('li')].map(text)).toEqual(['one', 'two']);
    expect([...page.target.querySelectorAll('.legal .lnk')].map(text)).toEqual(['Privacy policy', 'Terms', 'Support']);
    press('Next');
    expect(dots()).toEqual([false, true, false]);
    expect([...page.target.querySelectorAll('.opt')].map(text)).toEqual([
      'Send me notifications (you can change times in Settings)',
      'Start Quorvantis at login so alerts keep working',
      'Option A',
      'Option B',
    ]);
    expect(boxes().map((b) => b.checked)).toEqual([true, false, false, false]);
    press('Next');
    expect(text(page.target.querySelector('h1'))).toBe('Optional: Quorvantis in Chrome’s address bar');
    expect(page.target.querySelector('.setup .steps.compact')).not.toBeNull();
    expect(text(page.target.querySelector('.disc'))).toMatch(/^What changes: Chrome’s default search becomes Quorvantis Search/);
    press('Start using Quorvantis');
    await settle();
    expect(native.calls.filter(([cmd]) => cmd !== 'startup_get').map(([cmd, args]) => [cmd, args])).toEqual([
      ['settings_set', { key: 'notifications', value: '1' }],
      ['startup_set', { enabled: false }],
      ['settings_set', { key: 'onboarded', value: '1' }],
    ]);
    expect(p.options.map((o) => o.apply.mock.calls)).toEqual([[[false]], [[false]]]);
    expect(p.onDone).toHaveBeenCalledTimes(1);
  });

  it.each([
    ['on', true, false, true],
    ['off', false, false, false],
    ['on, but the user unticked it first', true, true, false],
  ])('starts the start-at-login box as the system has it: %s', async (_, system, touch, shown) => {
    native.startup = system;
    show(Onboarding, props());
    press('Next');
    if (touch) {
      boxes()[1].click();
      if (system) boxes()[1].click();
      flushSync();
    }
    await settle();
    flushSync();
    expect(boxes()[1].checked).toBe(shown);
    press('Next');
    press('Start using Quorvantis');
    await settle();
    expect(native.calls).toContainEqual(['startup_set', { enabled: shown }]);
  });

  it('keeps the boxes going back, and applies what was chosen', async () => {
    const p = props();
    show(Onboarding, p);
    press('Next');
    boxes()[0].click();
    boxes()[1].click();
    boxes()[3].click();
    flushSync();
    press('Next');
    press('Back');
    expect(boxes().map((b) => b.checked)).toEqual([false, true, false, true]);
    press('Back');
    press('Next');
    press('Next');
    press('Start using Quorvantis');
    await settle();
    expect(native.settings.notifications).toBe('0');
    expect(native.calls).toContainEqual(['startup_set', { enabled: true }]);
    expect(p.options.map((o) => o.apply.mock.calls[0][0])).toEqual([false, true]);
  });

  it('goes on past a failing start-with-Windows change and a failing option', async () => {
    native.fail.startup_set = 'Turned off in Windows settings';
    const p = props();
    p.options[0].apply = vi.fn(async () => {
      throw 'clipboard busy';
    });
    show(Onboarding, p);
    press('Next');
    press('Next');
    press('Start using Quorvantis');
    await settle();
    expect(p.options[1].apply).toHaveBeenCalledWith(false);
    expect(native.settings.onboarded).toBe('1');
    expect(p.onDone).toHaveBeenCalledTimes(1);
  });

  it('stays open and says why when the choices cannot be stored', async () => {
    native.fail.settings_set = 'database is locked';
    const p = props();
    const seen = rejections();
    show(Onboarding, p);
    press('Next');
    press('Next');
    press('Start using Quorvantis');
    await settle();
    expect(await seen.list()).toEqual(['database is locked']);
    expect(p.onDone).not.toHaveBeenCalled();
    expect(text(page.target.querySelector('[role="alert"]'))).toBe('Your choices could not be saved: database is locked');
    // Another try works once the store does.
    delete native.fail.settings_set;
    press('Start using Quorvantis');
    await settle();
    expect(p.onDone).toHaveBeenCalledTimes(1);
  });
});

describe('SettingsPanel', () => {
  const jobs = [
    { id: 'price-refresh', label: 'Background price check', daysLabel: 'every 6 h' },
    { id: 'watch-digest', label: 'Morning digest', timeKey: 'notify.digest_time', defaultTime: '10:00' },
    { id: 'plain', label: 'Plain job' },
  ];
  const rows = () => [...page.target.querySelectorAll('.card')[0].querySelectorAll('.row')];

  it.each([
    ['missing', undefined, '10:00'],
    ['empty', '', '10:00'],
    ['stored', '07:30', '07:30'],
  ])('draws the job rows with a %s time', async (_, stored, shown) => {
    if (stored !== undefined) native.settings['notify.digest_time'] = stored;
    show(SettingsPanel, { info: kInfo, jobList: jobs });
    await settle();
    expect(rows().map(text)).toEqual([
      'Enable notifications',
      'Background price check · every 6 h',
      'Morning digest',
      'Plain job',
    ]);
    expect(rows().map((r) => r.querySelectorAll('input[type="time"]').length)).toEqual([0, 0, 1, 0]);
    expect(rows()[2].querySelector('input').value).toBe(shown);
  });

  it('stores the switch and the time as they change', async () => {
    native.settings.notifications = '0';
    show(SettingsPanel, { info: kInfo, jobList: jobs });
    await settle();
    const box = rows()[0].querySelector('input');
    expect(box.checked).toBe(false);
    box.click();
    await settle();
    expect(native.settings.notifications).toBe('1');
    box.click();
    await settle();
    expect(native.settings.notifications).toBe('0');
    const time = rows()[2].querySelector('input');
    time.value = '08:15';
    time.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(native.settings['notify.digest_time']).toBe('08:15');
  });

  it('puts a control back and says so when its setting is not stored', async () => {
    show(SettingsPanel, { info: kInfo, jobList: jobs });
    await settle();
    native.fail.settings_set = 'database is locked';
    const seen = rejections();
    const box = rows()[0].querySelector('input');
    box.click();
    const time = rows()[2].querySelector('input');
    time.value = '06:00';
    time.dispatchEvent(new Event('change', { bubbles: true }));
    await settle();
    expect(await seen.list()).toEqual(['database is locked', 'database is locked']);
    expect(box.checked).toBe(true);
    expect(time.value).toBe('10:00');
    expect(text(page.target.querySelector('.card [role="alert"]'))).toBe('Not saved: database is locked');
  });

  it('shows a refused start-with-Windows change under its row and keeps the state', async () => {
    show(SettingsPanel, { info: kInfo, jobList: [] });
    await settle();
    const startup = page.target.querySelectorAll('.card')[1];
    expect(text(startup.querySelector('.row'))).toBe('Start Quorvantis at login');
    native.fail.startup_set = 'Start-up is turned off in Windows settings';
    const box = startup.querySelector('input');
    box.click();
    await settle();
    expect(box.checked).toBe(false);
    expect(text(startup.querySelector('.err'))).toBe('Start-up is turned off in Windows settings');
    delete native.fail.startup_set;
    box.click();
    await settle();
    expect(box.checked).toBe(true);
    expect(startup.querySelector('.err')).toBeNull();
  });

  it('draws the web app, extension, about and version lines', async () => {
    show(SettingsPanel, { info: kInfo, jobList: [] });
    await settle();
    const cards = [...page.target.querySelectorAll('section.card')];
    expect(cards.map((c) => text(c.querySelector('h3')))).toEqual([
      'Notifications',
      'Startup',
      'On the web & mobile',
      'Quorvantis in Chrome',
      'About',
    ]);
    expect(text(cards[2].querySelector('.muted'))).toBe(
      'Quorvantis is also a mobile-friendly web app at quorvantis.zelmor.app — installable on Android (“Install app”) and iPhone (“Add to Home Screen”). Same content, same search.',
    );
    cards[2].querySelector('button').click();
    expect(bridge.openUrl).toHaveBeenCalledWith('https://quorvantis.zelmor.app');
    expect([...cards[4].querySelectorAll('button')].map(text)).toEqual(['Privacy policy ↗', 'Terms ↗', 'Support ↗']);
    cards[4].querySelectorAll('button')[2].click();
    expect(bridge.openUrl).toHaveBeenCalledWith('https://quorvantis.zelmor.app/support/');
    expect(text(page.target.querySelector('.settings > .tiny'))).toBe('Quorvantis · Version 0.2.3');
  });
});

describe('the product pages', () => {
  it('shows the extension page with the review note until a store address is known', async () => {
    show(ExtensionPage, { info: kInfo });
    expect(text(page.target.querySelector('h1'))).toBe('Quorvantis in Chrome’s address bar');
    expect(text(page.target.querySelector('.sub'))).toBe(
      'Add the free Quorvantis Search extension to Chrome and the products you watch come up first when you type in the address bar.',
    );
    expect([...page.target.querySelectorAll('.v b')].map(text)).toEqual([
      'Your watched products, first',
      'Compare from the address bar',
      'Back in the app, ready to watch',
      'Search only, no permissions',
    ]);
    expect(page.target.querySelector('figure img').getAttribute('alt')).toBe('Chrome address bar with Quorvantis suggestions');
    expect(text(page.target.querySelector('.review'))).toBe(
      'The Quorvantis Search listing is being reviewed by the Chrome Web Store. Until it’s live, “Add to Chrome” opens our extension page.',
    );
    extState.cwsUrl = 'https://chromewebstore.google.com/detail/x';
    flushSync();
    expect(page.target.querySelector('.review')).toBeNull();
  });

  it('gives the setup page its job rows and a clipboard switch that takes effect at once', async () => {
    native.settings.clipboard_watch = '1';
    show(SetupPage, { info: kInfo });
    await settle();
    const rowsText = [...page.target.querySelectorAll('.row')].map(text);
    expect(rowsText.slice(0, 3)).toEqual([
      'Enable notifications',
      'Background price check · every 6 h',
      'Morning digest of watched prices',
    ]);
    const clip = [...page.target.querySelectorAll('section.card')].find((c) => text(c.querySelector('h3')) === 'Clipboard');
    expect(text(clip.querySelector('.row'))).toBe(
      'Watch my clipboard for product names to suggest a comparison — stays on this device Off by default. Text stays on this computer; nothing is uploaded until you click “Compare”.',
    );
    const box = clip.querySelector('input');
    expect(box.checked).toBe(true);
    box.click();
    await settle();
    expect(native.calls).toContainEqual(['set_clipboard_enabled', { enabled: false }]);

    native.fail.set_clipboard_enabled = "Couldn't save the setting: attempt to write a readonly database";
    const seen = rejections();
    box.click();
    await settle();
    expect(await seen.list()).toEqual(["Couldn't save the setting: attempt to write a readonly database"]);
    expect(box.checked).toBe(false);
    // The page says so in plain words, until a save works again.
    expect(text(clip.querySelector('[role="alert"]'))).toBe(
      "Not saved: Couldn't save the setting: attempt to write a readonly database",
    );
    delete native.fail.set_clipboard_enabled;
    box.click();
    await settle();
    expect(clip.querySelector('[role="alert"]')).toBeNull();
  });
});
