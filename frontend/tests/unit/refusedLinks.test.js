// @vitest-environment happy-dom
// A link the shell refuses to open (a store's "javascript:" or "file:" address) says so in
// the note of the page it was clicked on, in every page and in the quick window, instead of
// failing unseen; and the log learns only the address's scheme.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { mountTarget, settler } from './mountTarget.js';

vi.mock('$bridge', () => import('./bridgeMock.js'));

const bridge = await import('$bridge');
const { default: ComparePage } = await import('../../src/main/pages/ComparePage.svelte');
const { default: SearchPage } = await import('../../src/main/pages/SearchPage.svelte');
const { default: TrackedCard } = await import('../../src/main/components/TrackedCard.svelte');
const { default: QuickCompare } = await import('../../src/quick/QuickCompare.svelte');
const { default: WebAppPage } = await import('../../src/lib/components/WebAppPage.svelte');
const { default: SettingsPanel } = await import('../../src/lib/components/SettingsPanel.svelte');
const { default: Onboarding } = await import('../../src/lib/components/Onboarding.svelte');

const kRefused = "This link can't be opened here.";
const kBad = 'javascript:alert(document.cookie)';
const kInfo = {
  brand: 'Quorvantis',
  emoji: '🏷️',
  tagline: 'Know when the price is right.',
  base: 'https://quorvantis.zelmor.app',
  version: '0.2.3',
};

const offers = [
  { store: 'Amazon', title: 'iPad Air', price: 549, link: kBad },
  { store: 'Walmart', title: 'iPad Air 128GB', price: 559, link: 'file:///etc/passwd' },
];
const comparison = { query: 'ipad air', items: offers, stores: 2, tracked: false, source: 'live' };
const web = {
  sponsored: [],
  results: [{ title: 'A review', snippet: 's', link: kBad, source: 'reviews.example' }],
  related: [],
};

const page = mountTarget();
const settle = settler(20);
let quickHandlers;

beforeEach(() => {
  quickHandlers = {};
  bridge.invoke.mockReset();
  bridge.invoke.mockImplementation((cmd, args) => {
    if (cmd === 'compare') return Promise.resolve(structuredClone(comparison));
    if (cmd === 'api_get' && args.path.startsWith('/api/websearch')) {
      return Promise.resolve({ data: web, source: 'live', fetchedAt: 0 });
    }
    if (cmd === 'api_get') return new Promise(() => {});
    return Promise.resolve(null);
  });
  bridge.listen.mockReset();
  bridge.listen.mockImplementation(async (event, handler) => {
    quickHandlers[event] = (payload) => handler({ event, payload });
    return () => {};
  });
  // What the shell answers for an address outside the opener's scope.
  bridge.openUrl.mockReset();
  bridge.openUrl.mockImplementation((url) => Promise.reject(`Not allowed to open url ${url}`));
});

const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? null;
const button = (label) =>
  [...page.target.querySelectorAll('button')].find((b) => text(b) === label) ??
  (() => {
    throw new Error(`no button "${label}" in: ${text(page.target)}`);
  })();
const toast = () => text(page.target.querySelector('.toast-note'));
const logged = () =>
  bridge.invoke.mock.calls.filter(([cmd]) => cmd === 'js_log').map(([, args]) => args);

const tracked = {
  id: 7,
  query: 'ipad air',
  title: 'iPad Air',
  thumbnail: null,
  targetPrice: null,
  lastChecked: 0,
  lastPrice: 549,
  lastStore: 'Amazon',
  lastLink: kBad,
  prevPrice: null,
  history: [549],
};

// [where, how it is drawn, what is clicked, where the note is read]
const cases = [
  ['the compare page, an offer', () => page.mount(ComparePage, { info: kInfo, q: 'ipad air' }),
    () => page.target.querySelector('.ptable tbody tr .btn'), toast],
  ['the compare page, a web result', () => page.mount(ComparePage, { info: kInfo, q: 'ipad air' }),
    () => page.target.querySelector('.web .res'), toast],
  ['the search page, an offer', () => page.mount(SearchPage, { info: kInfo, q: 'ipad air' }),
    () => page.target.querySelector('.orow'), toast],
  ['the search page, a web result', () => page.mount(SearchPage, { info: kInfo, q: 'ipad air' }),
    () => page.target.querySelector('.web .res'), toast],
  ['a watched product', () => page.mount(TrackedCard, { t: tracked }),
    () => button('Open store ↗'), () => text(page.target.querySelector('.hint[role="alert"]'))],
  ['the web app page', () => page.mount(WebAppPage, { info: kInfo, headline: 'h', lines: [] }),
    () => button('Open quorvantis.zelmor.app ↗'), toast],
  ['the settings', () => page.mount(SettingsPanel, { info: kInfo }),
    () => button('Open the web app ↗'), toast],
  ['the onboarding', () =>
    page.mount(Onboarding, {
      info: kInfo, linkWhat: 'x', pitch: { title: 't', lines: [] }, notif: { title: 'n', lines: [] }, options: [],
    }),
    () => button('Privacy policy'), () => text(page.target.querySelector('.legal + .err[role="alert"]'))],
];

describe('a refused link', () => {
  it.each(cases)('on %s says so in the note', async (_, draw, link, note) => {
    draw();
    await settle();
    expect(note()).toBeNull();
    link().click();
    await settle();
    expect(bridge.openUrl).toHaveBeenCalledTimes(1);
    expect(note()).toBe(kRefused);
    // Only the scheme reaches the log, never the address a store sent.
    const lines = logged();
    expect(lines.length).toBeGreaterThan(0);
    for (const line of lines) expect(line.msg).not.toContain('cookie');
  });

  it('in the quick window says so in its note, and the offers stay', async () => {
    page.mount(QuickCompare);
    await settle();
    quickHandlers['quick-query']('ipad air');
    await settle();
    page.target.querySelector('.qrow').click();
    await settle();
    expect(toast()).toBe(kRefused);
    expect(page.target.querySelectorAll('.qrow')).toHaveLength(2);
    expect(logged().at(-1)).toEqual({ level: 'warn', msg: 'a link was not opened: a javascript: address' });
  });

  it('that opens says nothing', async () => {
    bridge.openUrl.mockImplementation(() => Promise.resolve(null));
    page.mount(ComparePage, { info: kInfo, q: 'ipad air' });
    await settle();
    page.target.querySelector('.ptable tbody tr .btn').click();
    await settle();
    expect(bridge.openUrl).toHaveBeenCalledWith(kBad);
    expect(toast()).toBeNull();
    expect(logged()).toEqual([]);
  });
});
