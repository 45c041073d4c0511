// The main window's navigation: the rail's items, which page a route shows, and what the
// browser extension is given for each watched product.

import { isPrice } from '../lib/format.js';
import { words } from '../lib/words.js';

export const railItems = [
  { path: '/', icon: '⌂', label: 'Home' },
  { path: '/search', icon: '⌕', label: 'Search' },
  { path: '/watchlist', icon: '👁', label: 'Watch' },
  { path: '/extension', icon: '🧩', label: 'Extension' },
  { path: '/settings', icon: '⚙', label: 'Setup' },
];

const kSearchPaths = ['/search', '/compare', '/web'];

// Whether the rail item for `itemPath` is highlighted on the route path `path`.
export function railOn(itemPath, path) {
  if (itemPath === '/') return path === '/';
  if (itemPath === '/search') return kSearchPaths.includes(path);
  return path.startsWith(itemPath);
}

export const webOn = (path) => path === '/webapp';

// The page a route path shows; routes that keep the page keep it alive.
export function pageFor(path) {
  switch (path) {
    case '/compare':
      return 'compare';
    case '/watchlist':
      return 'watchlist';
    case '/search':
    case '/web':
      return 'search';
    case '/extension':
      return 'extension';
    case '/webapp':
      return 'webapp';
    case '/settings':
      return 'settings';
    default:
      return 'home';
  }
}

// One watched product as the extension shows it.
export function linkedItem(item) {
  let sub = 'Watching';
  if (isPrice(item.lastPrice)) {
    sub += ` · $${String(item.lastPrice)}`;
    if (typeof item.lastStore === 'string' && item.lastStore !== '') sub += ` at ${item.lastStore}`;
  }
  return {
    title: item.query.replace(/\b[a-z]/g, (letter) => letter.toUpperCase()),
    path: `/compare?q=${encodeURIComponent(item.query)}`,
    sub,
    image: item.thumbnail ?? null,
    kind: 'watch',
  };
}

// The web-app page's own words, beside the shared panel's.
export const webApp = {
  headline:
    'Compare prices on the web too, from any device — the same search and comparisons as this app.',
  lines: [
    `Your watchlist and price history stay on ${words.thisComputer}; the web app keeps its own.`,
    'Compare from your phone in the store aisle.',
    'Installs on Android and iPhone like an app — no store needed.',
  ],
};
