import { describe, expect, it } from 'vitest';
import { linkedItem, pageFor, railItems, railOn, webOn } from '../../src/main/shell.js';

describe('rail highlighting', () => {
  // Route path → the labels of the highlighted items (the Web button as "Web").
  it.each([
    ['/', ['Home']],
    ['/search', ['Search']],
    ['/compare', ['Search']],
    ['/web', ['Search']],
    ['/watchlist', ['Watch']],
    ['/watchlist/item', ['Watch']],
    ['/extension', ['Extension']],
    ['/settings', ['Setup']],
    ['/webapp', ['Web']],
    ['/nowhere', []],
    ['/link', []],
  ])('%s highlights %j', (path, labels) => {
    const on = railItems.filter((item) => railOn(item.path, path)).map((item) => item.label);
    if (webOn(path)) on.push('Web');
    expect(on).toEqual(labels);
  });

  it('lists the five items in order with their glyphs', () => {
    expect(railItems.map((i) => [i.path, i.icon, i.label])).toEqual([
      ['/', '\u2302', 'Home'],
      ['/search', '\u2315', 'Search'],
      ['/watchlist', '\u{1F441}', 'Watch'],
      ['/extension', '\u{1F9E9}', 'Extension'],
      ['/settings', '\u2699', 'Setup'],
    ]);
  });
});

describe('route table', () => {
  it.each([
    ['/compare', 'compare'],
    ['/watchlist', 'watchlist'],
    ['/search', 'search'],
    ['/web', 'search'],
    ['/extension', 'extension'],
    ['/webapp', 'webapp'],
    ['/settings', 'settings'],
    ['/', 'home'],
    ['/link', 'home'],
    ['/nowhere', 'home'],
    ['/watchlist/x', 'home'],
  ])('%s shows the %s page', (path, page) => {
    expect(pageFor(path)).toBe(page);
  });
});

describe('linked items for the extension', () => {
  const base = { id: 1, thumbnail: null, lastPrice: null, lastStore: null };
  it.each([
    [{ query: 'sony wh-1000xm5' }, 'Sony Wh-1000xm5'],
    [{ query: "don't stop" }, "Don'T Stop"],
    [{ query: 'ipad air_2 4k tv' }, 'Ipad Air_2 4k Tv'],
    [{ query: 'éclair maker' }, 'éClair Maker'],
  ])('%j is titled %s', (item, title) => {
    expect(linkedItem({ ...base, ...item }).title).toBe(title);
  });

  it.each([
    [{ lastPrice: 199.5, lastStore: 'Best Buy' }, 'Watching · $199.5 at Best Buy'],
    [{ lastPrice: 20, lastStore: '' }, 'Watching · $20'],
    // A last price that is no price is left out, its store with it.
    [{ lastPrice: 0, lastStore: 'Amazon' }, 'Watching'],
    [{ lastPrice: 1e7, lastStore: 'Amazon' }, 'Watching'],
    [{ lastPrice: null, lastStore: 'Amazon' }, 'Watching'],
    [{}, 'Watching'],
  ])('%j reads %s', (fields, sub) => {
    expect(linkedItem({ ...base, query: 'tv', ...fields }).sub).toBe(sub);
  });

  it('links to the comparison and carries the thumbnail', () => {
    expect(
      linkedItem({ ...base, query: 'a&b c/d', thumbnail: 'https://img.example/x.jpg' }),
    ).toEqual({
      title: 'A&B C/D',
      path: '/compare?q=a%26b%20c%2Fd',
      sub: 'Watching',
      image: 'https://img.example/x.jpg',
      kind: 'watch',
    });
    expect(linkedItem({ query: 'x' }).image).toBeNull();
  });
});
