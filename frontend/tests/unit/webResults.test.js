// @vitest-environment happy-dom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { mountTarget, settler } from './mountTarget.js';

vi.mock('$bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));

const { invoke, openUrl } = await import('$bridge');
const { default: WebResults } = await import('../../src/lib/components/WebResults.svelte');
const { reactiveProps } = await import('./reactiveProps.svelte.js');

const answer = (q) => ({
  query: q,
  sponsored: [{ title: `Ad ${q}`, snippet: 'Buy', link: 'https://shop.example/a', source: 'Shop' }],
  results: [
    { title: `Review ${q}`, snippet: 'Good', link: 'https://rev.example/r', source: 'Reviews', thumbnail: 'https://img.example/t.png' },
    { title: `Specs ${q}`, snippet: 'Dims', link: 'https://www.specs.example.org/s', source: '' },
  ],
  related: [`${q} vs`, `${q} deals`],
});

const page = mountTarget();
const settle = settler(5);
let props;
let pending;

function draw(q, extra = {}) {
  props = reactiveProps({ q, brand: 'Quorvantis', onRelated: vi.fn(), ...extra });
  page.mount(WebResults, props);
  flushSync();
}

beforeEach(() => {
  pending = {};
  invoke.mockReset();
  invoke.mockImplementation((cmd, args) => {
    if (cmd === 'shell|open_url') return Promise.resolve(null);
    const q = new URLSearchParams(args.path.split('?')[1]).get('q');
    return new Promise((resolve, reject) => {
      pending[q] = { resolve: (data) => resolve({ data, source: 'live', fetchedAt: 0 }), reject };
    });
  });
  openUrl.mockReset();
  openUrl.mockResolvedValue(null);
});

const titles = () => [...page.target.querySelectorAll('.res .title')].map((el) => el.textContent);

describe('WebResults', () => {
  it('with an empty q shows only its head and asks nothing', () => {
    draw('');
    expect(invoke).not.toHaveBeenCalled();
    expect(page.target.querySelector('.head .tiny').textContent).toBe('From the web · Bing');
    expect(page.target.querySelector('.web').children).toHaveLength(1);
  });

  it('shows a spinner, then the answer in order with the labelled sponsored entry', async () => {
    draw('ipad');
    expect(invoke).toHaveBeenCalledWith('api_get', {
      path: '/api/websearch?q=ipad',
      maxAgeSec: 3600,
    });
    expect(page.target.querySelector('.empty .spin')).not.toBeNull();
    pending.ipad.resolve(answer('ipad'));
    await settle();
    expect(titles()).toEqual(['Ad ipad', 'Review ipad', 'Specs ipad']);
    const sponsored = page.target.querySelector('.res.sponsored .src');
    expect(sponsored.querySelector('.pill.sponsored').textContent).toBe('Sponsored');
    expect(sponsored.textContent).toContain('Shop');
    const sources = [...page.target.querySelectorAll('.res:not(.sponsored) .src')];
    expect(sources[0].querySelector('img').getAttribute('src')).toBe('https://img.example/t.png');
    // An empty source shows the link's host.
    expect(sources[1].textContent.trim()).toBe('specs.example.org');
    expect([...page.target.querySelectorAll('.chip')].map((c) => c.textContent)).toEqual([
      'ipad vs',
      'ipad deals',
    ]);
    expect(page.target.querySelector('.foot').textContent.trim()).toBe(
      'Web results shown inside Quorvantis. Sponsored results are always labeled.',
    );
  });

  it('opens entries, continues on Bing and hands related searches on', async () => {
    draw('ipad air');
    pending['ipad air'].resolve(answer('ipad air'));
    await settle();
    page.target.querySelector('.res').click();
    expect(openUrl).toHaveBeenLastCalledWith('https://shop.example/a');
    page.target.querySelector('.head .btn').click();
    expect(openUrl).toHaveBeenLastCalledWith('https://www.bing.com/search?q=ipad%20air&form=ZELMOR');
    page.target.querySelectorAll('.chip')[1].click();
    expect(props.onRelated).toHaveBeenCalledWith('ipad air deals');
  });

  it.each([
    ['network error: timed out', "The service can't be reached right now. Check your connection and try again."],
    ['HTTP 502 for https://quorvantis.zelmor.app/api/websearch?q=ipad: <html>', 'The service had a problem answering. Try again in a moment.'],
    ['[json.exception.parse_error.101] parse error at line 1', 'Something went wrong. Try again in a moment.'],
    ['Web search is paused for maintenance.', 'Web search is paused for maintenance.'],
  ])('shows the failure %j as a plain sentence', async (failure, sentence) => {
    draw('ipad');
    pending.ipad.reject(failure);
    await settle();
    const box = page.target.querySelector('.empty');
    expect(box.querySelector('strong').textContent).toBe('Web results unavailable');
    expect(box.textContent).toBe(`Web results unavailable${sentence}`);
  });

  it('keeps the newest query’s answer when an older one arrives later', async () => {
    draw('ipad');
    props.q = 'ipad air';
    flushSync();
    pending['ipad air'].resolve(answer('ipad air'));
    await settle();
    pending.ipad.resolve(answer('ipad'));
    await settle();
    expect(titles()).toEqual(['Ad ipad air', 'Review ipad air', 'Specs ipad air']);
    // A late failure of the older query does not replace it either.
    props.q = 'tv';
    flushSync();
    props.q = 'radio';
    flushSync();
    pending.radio.resolve(answer('radio'));
    await settle();
    pending.tv.reject('late');
    await settle();
    expect(page.target.querySelector('.empty')).toBeNull();
    expect(titles()[0]).toBe('Ad radio');
  });

  it('shows markup from the network as text', async () => {
    draw('x');
    const markup = '<img src=x onerror="window.hacked=1">';
    pending.x.resolve({ results: [{ title: markup, snippet: markup, link: 'https://a.example/', source: markup }] });
    await settle();
    expect(page.target.querySelector('.res img')).toBeNull();
    expect(page.target.querySelector('.res .title').textContent).toBe(markup);
  });
});
