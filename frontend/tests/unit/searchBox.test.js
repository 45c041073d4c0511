// @vitest-environment happy-dom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

vi.mock('$bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));

const { invoke } = await import('$bridge');
const { default: SearchBox, ownRoute } = await import('../../src/lib/components/SearchBox.svelte');

// The service's suggestion answers, by the text asked for; a function answers per call.
let answers;
// Each call of the suggestion request: the text it asked for.
let asked;

function suggestion(text) {
  const q = new URLSearchParams(text.split('?')[1]).get('q');
  asked.push(q);
  const answer = answers[q] ?? answers['*'];
  return typeof answer === 'function' ? answer(q) : answer;
}

const site = (name, extra = {}) => ({
  name,
  detail: `from $1 · 3 stores`,
  target: `/compare?q=${encodeURIComponent(name.toLowerCase())}`,
  kind: 'compare',
  ...extra,
});
const web = (n, stem = 'ipad') => Array.from({ length: n }, (_, i) => `${stem} ${i + 1}`);

let target;
let box;
let props;

function draw(extra = {}) {
  props = {
    brand: 'Quorvantis',
    emoji: '🏷️',
    onSubmit: vi.fn(),
    onWeb: vi.fn(),
    onEscape: vi.fn(),
    ...extra,
  };
  box = mount(SearchBox, { target, props });
  flushSync();
}

const input = () => target.querySelector('input');

function type(text) {
  input().value = text;
  input().dispatchEvent(new Event('input', { bubbles: true }));
  flushSync();
}

async function wait(ms) {
  await vi.advanceTimersByTimeAsync(ms);
  flushSync();
}

function key(name) {
  const event = new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true });
  input().dispatchEvent(event);
  flushSync();
  return event.defaultPrevented;
}

// The list as drawn: heads as "# text", rows as "kind:label" with "*" on the active one.
function list() {
  const drop = target.querySelector('.drop');
  if (!drop) return null;
  return [...drop.children]
    .filter((el) => !el.classList.contains('foot'))
    .map((el) => {
      if (el.classList.contains('sec')) return `# ${el.textContent}`;
      const kind = ['site', 'brand', 'web'].find((k) => el.classList.contains(k));
      const mark = el.classList.contains('active') ? '*' : '';
      return `${mark}${kind}:${el.querySelector('.label').textContent}`;
    });
}
const rowsOnly = () => (list() ?? []).filter((line) => !line.startsWith('#'));

beforeEach(() => {
  vi.useFakeTimers();
  answers = {};
  asked = [];
  invoke.mockReset();
  invoke.mockImplementation(async (cmd, args) => {
    if (cmd !== 'api_get') throw `unexpected ${cmd}`;
    const data = await suggestion(args.path);
    return { data, source: 'live', fetchedAt: 0 };
  });
  target = document.createElement('div');
  document.body.append(target);
  window.location.hash = '#/';
});

afterEach(() => {
  unmount(box);
  target.remove();
  vi.useRealTimers();
});

describe('SearchBox requests', () => {
  it('asks after a 150 ms pause, for two characters or more, once per pause', async () => {
    answers['*'] = { site: [], web: web(2), query: 'x' };
    draw();
    type('a');
    await wait(1000);
    expect(asked).toEqual([]);

    type('ab');
    await wait(149);
    expect(asked).toEqual([]);
    await wait(1);
    expect(asked).toEqual(['ab']);
    expect(invoke).toHaveBeenLastCalledWith('api_get', {
      path: '/suggest?format=site&q=ab',
      maxAgeSec: 300,
    });

    type('abc');
    await wait(100);
    type('abcd');
    await wait(150);
    expect(asked).toEqual(['ab', 'abcd']);
  });

  it('trims the text and encodes it', async () => {
    answers['*'] = { web: [], query: '' };
    draw();
    type('  tv & co ');
    await wait(150);
    expect(invoke.mock.calls[0][1].path).toBe('/suggest?format=site&q=tv%20%26%20co');
  });

  it('drops a late answer and its provider call when a newer request has started', async () => {
    const release = {};
    answers['*'] = (q) =>
      new Promise((resolve) => {
        release[q] = () => resolve({ site: [site(`Site ${q}`)], web: [], query: q });
      });
    const siteProvider = vi.fn(async () => []);
    draw({ siteProvider });
    type('ab');
    await wait(150);
    type('abc');
    await wait(150);
    release.abc();
    await wait(0);
    release.ab();
    await wait(0);
    expect(rowsOnly()).toEqual(['site:Site abc']);
    expect(siteProvider.mock.calls).toEqual([['abc']]);
  });

  it('drops a late provider answer', async () => {
    answers['*'] = (q) => ({ site: [], web: [`${q} web`], query: q });
    const pending = {};
    const siteProvider = (q) => new Promise((resolve) => (pending[q] = resolve));
    draw({ siteProvider });
    type('ab');
    await wait(150);
    type('abc');
    await wait(150);
    pending.ab([site('Old product')]);
    await wait(0);
    expect(rowsOnly()).toEqual(['web:abc web']);
    pending.abc([site('New product')]);
    await wait(0);
    expect(rowsOnly()).toEqual(['site:New product', 'web:abc web']);
  });

  it('closes and forgets the answer when the text falls under two characters', async () => {
    answers['*'] = { site: [], web: web(2), query: 'ab' };
    draw();
    type('ab');
    await wait(150);
    expect(rowsOnly()).toHaveLength(2);
    type('abc');
    type('a');
    await wait(500);
    expect(list()).toBeNull();
    expect(asked).toEqual(['ab']);
    // Nothing comes back on focus: the answer is gone.
    input().dispatchEvent(new FocusEvent('focus'));
    flushSync();
    expect(list()).toBeNull();
  });

  it('drops an answer still on its way when the text falls under two characters', async () => {
    let release;
    answers['*'] = () => new Promise((resolve) => (release = resolve));
    const siteProvider = vi.fn(async () => [site('Provided')]);
    draw({ siteProvider });
    type('ipad');
    await wait(150);
    expect(asked).toEqual(['ipad']);
    type('i');
    release({ site: [site('Apple iPad')], web: web(2), query: 'ipad' });
    await wait(0);
    expect(list()).toBeNull();
    expect(siteProvider).not.toHaveBeenCalled();
    // Nothing comes back on focus either: the late answer was never taken.
    input().dispatchEvent(new FocusEvent('focus'));
    flushSync();
    expect(list()).toBeNull();
  });

  it('shows provider rows only once the service has answered, and keeps them on a failure', async () => {
    answers['*'] = () => Promise.reject('offline');
    const siteProvider = vi.fn(async (q) => [site(`Product ${q}`)]);
    draw({ siteProvider });
    type('ipad');
    await wait(150);
    expect(list()).toBeNull();
    expect(siteProvider).toHaveBeenCalledWith('ipad');

    answers['*'] = { site: [site('Apple iPad')], web: web(1), query: 'ipad a' };
    type('ipad a');
    await wait(150);
    expect(rowsOnly()).toEqual(['site:Apple iPad', 'site:Product ipad a', 'web:ipad 1']);

    answers['*'] = () => Promise.reject('offline');
    type('ipad ai');
    await wait(150);
    expect(rowsOnly()).toEqual(['site:Apple iPad', 'site:Product ipad ai', 'web:ipad 1']);
  });

  it('ignores a provider that throws', async () => {
    answers['*'] = { site: [], web: web(1), query: 'ab' };
    draw({
      siteProvider: () => {
        throw new Error('boom');
      },
    });
    type('ab');
    await wait(150);
    expect(rowsOnly()).toEqual(['web:ipad 1']);
  });
});

describe('SearchBox rows', () => {
  it.each([
    [
      'six site candidates show five, then four web rows',
      { site: ['A', 'B', 'C', 'D', 'E', 'F'].map((n) => site(n)), web: web(6) },
      [],
      ['# From Quorvantis', 'site:A', 'site:B', 'site:C', 'site:D', 'site:E', '# From the web · Bing']
        .concat(web(4).map((w) => `web:${w}`)),
    ],
    [
      'a brand row comes first when there are no site rows, with six web rows',
      { site: [], brand: { name: 'ipad', annotation: 'Compare prices' }, web: web(7) },
      [],
      ['brand:ipad', '# From the web · Bing'].concat(web(6).map((w) => `web:${w}`)),
    ],
    [
      'no brand row beside site rows',
      { site: [site('A')], brand: { name: 'ipad', annotation: 'x' }, web: web(1) },
      [],
      ['# From Quorvantis', 'site:A', '# From the web · Bing', 'web:ipad 1'],
    ],
    [
      'a provider candidate named like a service candidate is dropped',
      { site: [site('Apple iPad')], web: [] },
      [site('APPLE IPAD', { kind: 'product' }), site('iPad Case', { kind: 'product' })],
      ['# From Quorvantis', 'site:Apple iPad', 'site:iPad Case'],
    ],
    [
      'missing lists count as empty',
      { query: 'ab' },
      [],
      [],
    ],
  ])('%s', async (_, answer, provided, expected) => {
    answers['*'] = { query: 'ipad', ...answer };
    draw({ siteProvider: async () => provided });
    type('ipad');
    await wait(150);
    expect(list() ?? []).toEqual(expected);
  });

  it('draws the icons, details and tags of each kind', async () => {
    answers['*'] = {
      site: [
        site('With thumb', { thumb: 'https://img.example/a.png' }),
        site('Product', { kind: 'product', detail: '$19.5 · Target' }),
      ],
      web: ['ipad review'],
      query: 'ipad',
    };
    draw();
    type('ipad');
    await wait(150);
    const rows = [...target.querySelectorAll('.drop .row')];
    expect(rows[0].querySelector('img.thumb').getAttribute('src')).toBe('https://img.example/a.png');
    expect(rows[0].querySelector('.tag.brand-tag').textContent).toBe('Compare');
    expect(rows[1].querySelector('.ico').textContent).toBe('🏷️');
    expect(rows[1].querySelector('.ann.price').textContent).toBe('$19.5 · Target');
    expect(rows[1].querySelector('.tag')).toBeNull();
    expect(rows[2].querySelector('.ico').textContent).toBe('⌕');
    expect(rows[2].querySelector('.tag').textContent).toBe('Web');
    expect(rows[2].querySelector('.ann')).toBeNull();
    expect(target.querySelector('.drop').getAttribute('role')).toBe('listbox');
    expect(target.querySelector('.drop .foot').textContent).toBe(
      'One search, two worlds — Bing results open right inside Quorvantis',
    );
  });

  it('shows texts from the network as text, never as markup', async () => {
    const markup = '<img src=x onerror="window.hacked=1"><b>bold</b>';
    answers['*'] = {
      site: [site(markup, { detail: markup })],
      web: [markup],
      query: markup,
    };
    draw();
    type('ipad');
    await wait(150);
    const drop = target.querySelector('.drop');
    expect(drop.querySelectorAll('b, img').length).toBe(0);
    expect(drop.querySelector('.site .label').textContent).toBe(markup);
    expect(drop.querySelector('.web .label').textContent).toBe(markup);
  });
});

describe('SearchBox keys and picks', () => {
  async function openList(extra = {}) {
    answers['*'] = { site: [site('A'), site('B')], web: ['w1'], query: 'ipad' };
    draw(extra);
    type('  ipad ');
    await wait(150);
    expect(rowsOnly()).toHaveLength(3);
  }
  const activeRow = () => rowsOnly().find((line) => line.startsWith('*')) ?? null;

  it('moves with the arrows, wrapping around, and prevents the field default', async () => {
    await openList();
    expect(key('ArrowDown')).toBe(true);
    expect(activeRow()).toBe('*site:A');
    key('ArrowDown');
    key('ArrowDown');
    expect(activeRow()).toBe('*web:w1');
    key('ArrowDown');
    expect(activeRow()).toBe('*site:A');
    expect(key('ArrowUp')).toBe(true);
    expect(activeRow()).toBe('*web:w1');
  });

  it('goes to the last row on ArrowUp from none', async () => {
    await openList();
    key('ArrowUp');
    expect(activeRow()).toBe('*web:w1');
  });

  it('makes the row under the pointer active', async () => {
    await openList();
    target.querySelectorAll('.drop .row')[1].dispatchEvent(new MouseEvent('mousemove', { bubbles: true }));
    flushSync();
    expect(activeRow()).toBe('*site:B');
  });

  it('Enter picks the active row: a web row calls onWeb, a site row navigates', async () => {
    await openList();
    key('ArrowUp');
    key('Enter');
    expect(props.onWeb).toHaveBeenCalledWith('w1');
    expect(list()).toBeNull();

    type('ipad a');
    await wait(150);
    key('ArrowDown');
    key('Enter');
    expect(window.location.hash).toBe('#/compare?q=a');
    expect(props.onSubmit).not.toHaveBeenCalled();
  });

  it('falls back to onSubmit for web rows and hands site rows to onSite', async () => {
    const onSite = vi.fn();
    await openList({ onWeb: undefined, onSite });
    key('ArrowDown');
    key('Enter');
    expect(onSite).toHaveBeenCalledWith('/compare?q=a', expect.objectContaining({ name: 'A' }));
    type('ipad b');
    await wait(150);
    key('ArrowUp');
    key('Enter');
    expect(props.onSubmit).toHaveBeenCalledWith('w1');
  });

  it('a brand row submits the answer query', async () => {
    answers['*'] = { site: [], brand: { name: 'ipad air', annotation: '' }, web: [], query: 'ipad air' };
    draw();
    type('ipad air');
    await wait(150);
    key('ArrowDown');
    key('Enter');
    expect(props.onSubmit).toHaveBeenCalledWith('ipad air');
  });

  it('Enter without an active row or with the list closed submits the trimmed text', async () => {
    await openList();
    key('Enter');
    expect(props.onSubmit).toHaveBeenLastCalledWith('ipad');
    expect(list()).toBeNull();
    key('Enter');
    expect(props.onSubmit).toHaveBeenCalledTimes(2);
  });

  it('Enter on an empty text does nothing', () => {
    draw();
    type('   ');
    key('Enter');
    expect(props.onSubmit).not.toHaveBeenCalled();
  });

  it('the first Escape closes the list, the next calls onEscape', async () => {
    await openList();
    key('Escape');
    expect(list()).toBeNull();
    expect(props.onEscape).not.toHaveBeenCalled();
    key('Escape');
    expect(props.onEscape).toHaveBeenCalledTimes(1);
  });

  it('an answer that arrives after a submit does not open the list again', async () => {
    let release;
    answers['*'] = () => new Promise((resolve) => (release = resolve));
    draw();
    type('ipad');
    await wait(150);
    key('Enter');
    release({ site: [site('A')], web: [], query: 'ipad' });
    await wait(0);
    expect(list()).toBeNull();
  });

  it('closes 120 ms after losing the focus, and a click in that time still picks', async () => {
    await openList();
    input().dispatchEvent(new FocusEvent('blur'));
    await wait(100);
    target.querySelectorAll('.drop .row')[2].click();
    expect(props.onWeb).toHaveBeenCalledWith('w1');

    type('ipad c');
    await wait(150);
    input().dispatchEvent(new FocusEvent('blur'));
    await wait(119);
    expect(list()).not.toBeNull();
    await wait(1);
    expect(list()).toBeNull();
    input().dispatchEvent(new FocusEvent('focus'));
    flushSync();
    expect(rowsOnly()).toHaveLength(3);
  });

  it('a press on the list keeps the focus in the field', async () => {
    await openList();
    const press = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    target.querySelector('.drop .row').dispatchEvent(press);
    expect(press.defaultPrevented).toBe(true);
  });

  it('Clear empties the text, forgets the answer and focuses the field', async () => {
    await openList();
    const clear = target.querySelector('button.clear');
    expect(clear.getAttribute('aria-label')).toBe('Clear');
    clear.click();
    flushSync();
    expect(input().value).toBe('');
    expect(list()).toBeNull();
    expect(target.querySelector('button.clear')).toBeNull();
    expect(document.activeElement).toBe(input());
  });

  it('focus() focuses the field and selects its text', () => {
    draw();
    type('ipad air');
    box.focus();
    expect(document.activeElement).toBe(input());
    expect([input().selectionStart, input().selectionEnd]).toEqual([0, 8]);
  });

  it('takes the focus 30 ms after it is drawn when autofocus is set', async () => {
    draw({ autofocus: true });
    await wait(29);
    expect(document.activeElement).not.toBe(input());
    await wait(1);
    expect(document.activeElement).toBe(input());
  });
});

describe('site targets', () => {
  it.each([
    ['/compare?q=ipad%20air', '/compare?q=ipad%20air'],
    ['/search?q=tv', '/search?q=tv'],
    ['/watchlist', '/watchlist'],
    ['/', '/'],
    ['/link?t=0123456789abcdef', null],
    ['/nowhere', null],
    ['https://evil.example/', null],
    ['//evil.example/compare', null],
    ['javascript:alert(1)', null],
    ['/compare#x', null],
    [null, null],
    [42, null],
  ])('%j becomes %j', (target, route) => {
    expect(ownRoute(target)).toBe(route);
  });

  it('a site row with a foreign target does not navigate', async () => {
    answers['*'] = { site: [site('Evil', { target: '/link?t=0123456789abcdef' })], web: [], query: 'x' };
    draw();
    type('ipad');
    await wait(150);
    key('ArrowDown');
    key('Enter');
    expect(window.location.hash).toBe('#/');
  });
});
