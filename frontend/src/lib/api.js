// One thin wrapper per native command. Each hands back the call's promise as it is: no
// retry and no catching, the caller decides what a failure means. Only `productInfo` retries,
// because the main page asks for it while the native side may still be starting.
import { invoke } from '$bridge';
import { retry } from './retry.js';

export function productInfo() {
  return retry(() => invoke('product_info', {}));
}

export function apiGet(path, maxAgeSec) {
  return invoke('api_get', { path, maxAgeSec: maxAgeSec ?? 0 });
}

export const settingsApi = {
  all: () => invoke('settings_all', {}),
  set: (key, value) => invoke('settings_set', { key, value }),
};

export const windowApi = {
  show: (label) => invoke('window_show', { label }),
  hide: (label) => invoke('window_hide', { label }),
};

export const jobApi = {
  run: (id) => invoke('run_job', { id }),
  testToast: () => invoke('test_toast', {}),
};

export const startupApi = {
  get: () => invoke('startup_get', {}),
  set: (enabled) => invoke('startup_set', { enabled }),
};

export const browserApi = {
  status: () => invoke('browser_status', {}),
  open: (browser, url, profile) =>
    invoke('browser_open', { browser, profile: profile ?? null, url }),
};

export const appApi = {
  list: () => invoke('tracked_list', {}),
  // `item` is one offer of a comparison; an empty text is passed on, only a missing or null
  // value becomes null.
  add: (query, item, thumbnail) =>
    invoke('tracked_add', {
      query,
      title: item?.title ?? null,
      thumbnail: thumbnail ?? item?.thumbnail ?? null,
      price: item?.price ?? null,
      storeName: item?.store ?? null,
      link: item?.link ?? null,
    }),
  remove: (id) => invoke('tracked_remove', { id }),
  setTarget: (id, target) => invoke('tracked_set_target', { id, target }),
  history: (id) => invoke('price_history', { id }),
  compare: (q) => invoke('compare', { q }),
  simulateDrop: (id) => invoke('simulate_drop', { id }),
  clipboardEnabled: () => invoke('clipboard_enabled', {}),
  setClipboardEnabled: (enabled) => invoke('set_clipboard_enabled', { enabled }),
};

// The native log; the log bridge is its only user and swallows its failures.
export function jsLog(level, msg) {
  return invoke('js_log', { level, msg });
}

// Takes the route the native side keeps for the main page (or null) and clears it.
export function frontendReady() {
  return invoke('frontend_ready', {});
}

export async function fetchSuggestions(text) {
  const result = await apiGet(`/suggest?format=site&q=${encodeURIComponent(text)}`, 300);
  return result.data;
}

export async function fetchWebResults(q) {
  const result = await apiGet(`/api/websearch?q=${encodeURIComponent(q)}`, 3600);
  return result.data;
}
