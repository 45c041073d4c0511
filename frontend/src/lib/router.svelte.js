// The hash router: the route lives in the location's hash ("#/compare?q=tv"), so a reload or
// a deep link lands on the same page. The main page also collects the route the native side
// keeps for it while it was not loaded (a toast click, a deep link) and follows "navigate".
import { frontendReady } from './api.js';
import { onEvent } from './events.js';
import { kRetryDelayMs, kTries, sleep } from './retry.js';

export function parseRoute(hash) {
  let text = String(hash ?? '');
  if (text.startsWith('#')) text = text.slice(1);
  if (text === '') text = '/';
  const [pathPart, query = ''] = text.split('?');
  let path = '/' + pathPart.replace(/^\/+/, '');
  path = path.replace(/\/+$/, '');
  return { path: path === '' ? '/' : path, params: new URLSearchParams(query) };
}

// Read by the shell's page switch and rail; whatever reads it redraws when it changes.
export const currentRoute = $state(parseRoute(globalThis.location?.hash));

function follow(hash) {
  const route = parseRoute(hash);
  currentRoute.path = route.path;
  currentRoute.params = route.params;
}

export function startRouter(win = window) {
  follow(win.location.hash);
  win.addEventListener('hashchange', () => follow(win.location.hash));
}

// Setting the hash the page already has changes nothing, so a route that arrives twice
// navigates once.
export function setRoute(route, win = window) {
  const text = String(route);
  win.location.hash = text.startsWith('#') ? text : `#${text}`;
}

// Goes to the page at `path` with `q` as its query text.
export function routeWithQuery(path, q, win = window) {
  setRoute(`${path}?q=${encodeURIComponent(q)}`, win);
}

// The main page's part in the start-up handshake: follow "navigate" (each one also clears
// the pending route natively), and collect a route stored before the page was listening.
// The quick page never calls this: the pending route is the main page's.
export function startHandshake(win = window) {
  onEvent('navigate', (route) => {
    setRoute(route, win);
    frontendReady().catch(() => {});
  });
  return bootLoop(win);
}

async function bootLoop(win) {
  for (let i = 0; i < kTries; i++) {
    let route;
    try {
      route = await frontendReady();
    } catch {
      await sleep(kRetryDelayMs);
      continue;
    }
    if (typeof route === 'string' && route !== '') setRoute(route, win);
    return;
  }
}
