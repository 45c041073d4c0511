// The pairing with the companion browser extension. The program and the extension never talk
// to each other: both meet at the maker's web service, which keeps, per pairing token, the
// items the extension shows first and what the user opened from the address bar. This module
// makes and stores the token, finds the browser profiles that have the extension, opens the
// pairing page in one of them, keeps the service's item list current, takes over a token that
// arrives by the pairing route once the user agrees, and undoes the pairing.
//
// The browsers' status is asked for by a poll: every 2 s while an install is awaited, every
// 5 s while a page that shows the status (the setup steps) is drawn in a visible window, and
// otherwise every 60 s, which keeps automatic connecting going while the program sits in the
// tray; a window focus asks at once. An answer that changes nothing leaves the state as it
// was, so nothing is drawn again for it.
//
// The token is the key to the user's data on the service: it goes only to the web base and
// the pairing page, and never into a log line (the log bridge forwards console.error and
// unhandled rejections to the native log, so failures that leave here are scrubbed first).
import { browserApi, settingsApi } from './api.js';
import { externalLinks } from './links.js';
import { sleep } from './retry.js';
import { setRoute } from './router.svelte.js';

const kSyncPeriodMs = 300_000;
const kSyncSoonMs = 800;
const kLinkedWindowMs = 600_000;
const kConnectTries = 10;
const kConnectPauseMs = 1500;
const kWaitingMs = 600_000;
const kPollWaitingMs = 2000;
const kPollVisibleMs = 5000;
const kPollHiddenMs = 60_000;
const kChromeDownload = 'https://www.google.com/chrome/';
const kPairingRoute = /^#\/link\/?\?t=([0-9a-f]{32})/;
const kTokenText = /[0-9a-f]{32}/gi;

export const linkState = $state({
  token: '',
  browser: false,
  items: 0,
  recent: [],
  profiles: [],
  auto: true,
  busy: false,
  error: '',
  // A token came in by the pairing route and waits for the user's yes (acceptArriving).
  arriving: false,
});

export const extState = $state({
  checked: false,
  chrome: false,
  edge: false,
  found: [],
  waiting: false,
  cwsUrl: null,
  page: '',
  tryWord: '',
});

// Profile entries connected automatically since the page loaded.
export const autoTried = new Set();

let info = null;
let itemsProvider = null;
let started = false;
let soonTimer = null;
let waitTimer = null;
let arrivingToken = '';
let pollTimer = null;
let pollDue = 0;
// How many drawn views show the browsers' status.
let statusViewers = 0;

const profileEntry = (p) => `${p.browser}|${p.dir}|${p.installedAt}`;

function isSet(value) {
  return !(value === undefined || value === null || value === false || value === 0 || value === '');
}

function textOf(error) {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

// A failure that may reach the log, with anything that looks like a token taken out. A
// native failure is a message text and stays one, so the log line reads as it would.
function scrubbed(error) {
  if (!(error instanceof Error)) return textOf(error).replace(kTokenText, '[token]');
  const clean = new Error(error.message.replace(kTokenText, '[token]'));
  clean.stack = typeof error.stack === 'string' ? error.stack.replace(kTokenText, '[token]') : '';
  return clean;
}

function newToken() {
  const bytes = new Uint8Array(16);
  globalThis.crypto.getRandomValues(bytes);
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

function post(path, body) {
  return globalThis.fetch(`${info.base}${path}`, {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
}

function readProfiles(text) {
  try {
    const list = JSON.parse(text ?? '[]');
    return Array.isArray(list) ? list.filter((e) => typeof e === 'string') : [];
  } catch {
    return [];
  }
}

async function storeProfiles() {
  await settingsApi.set('browser_link_profiles', JSON.stringify(linkState.profiles));
}

async function storeToken(token) {
  linkState.token = token;
  await settingsApi.set('browser_link', token);
}

async function forget() {
  linkState.token = '';
  linkState.browser = false;
  linkState.items = 0;
  linkState.recent = [];
  linkState.profiles = [];
  await settingsApi.set('browser_link', '');
  await settingsApi.set('browser_link_profiles', '[]');
}

function isLinked(profile) {
  if (!linkState.token || !profile) return false;
  return linkState.profiles.some((entry) => {
    const parts = entry.split('|');
    if (parts.length !== 3 || parts[0] !== profile.browser || parts[1] !== profile.dir) {
      return false;
    }
    const at = parts[2].trim() === '' ? NaN : Number(parts[2]);
    return Number.isFinite(at) && Math.abs(at - Number(profile.installedAt)) < kLinkedWindowMs;
  });
}

async function sync() {
  if (!info || !itemsProvider || !linkState.token) return;
  // Answers for a token that has been replaced meanwhile must not touch the new pairing.
  const token = linkState.token;
  try {
    const items = await itemsProvider();
    const res = await post('/api/link/sync', { t: token, items, version: info.version });
    if (res.status === 410) {
      if (linkState.token === token) await forget();
      return;
    }
    if (res.status < 200 || res.status > 299) throw new Error(`HTTP ${res.status}`);
    const body = await res.json();
    if (linkState.token !== token) return;
    const answer = body !== null && typeof body === 'object' ? body : {};
    linkState.browser = isSet(answer.browser);
    linkState.items = typeof answer.items === 'number' && Number.isFinite(answer.items) ? answer.items : 0;
    linkState.recent = Array.isArray(answer.recent) ? answer.recent : [];
    linkState.error = '';
  } catch (error) {
    linkState.error = 'Offline — will retry';
    console.warn('link sync', textOf(error).replace(kTokenText, '[token]'));
  }
}

function syncSoon() {
  if (!linkState.token) return;
  clearTimeout(soonTimer);
  soonTimer = setTimeout(() => {
    soonTimer = null;
    sync();
  }, kSyncSoonMs);
}

async function ensureToken() {
  if (!linkState.token) await storeToken(newToken());
  await sync();
}

function pairingUrl(src) {
  return `${info.base}/link?t=${linkState.token}&src=${encodeURIComponent(src)}`;
}

async function connect(profile, src = 'app') {
  if (!started) return;
  linkState.busy = true;
  try {
    await ensureToken();
    if (!linkState.token) return;
    await browserApi.open(profile.browser, pairingUrl(src), profile.dir);
    if (!isLinked(profile)) {
      const prefix = `${profile.browser}|${profile.dir}|`;
      const twoField = `${profile.browser}|${profile.dir}`;
      linkState.profiles = [
        ...linkState.profiles.filter((e) => !e.startsWith(prefix) && e !== twoField),
        profileEntry(profile),
      ];
      await storeProfiles();
    }
    for (let i = 0; i < kConnectTries && !linkState.browser; i++) {
      await sleep(kConnectPauseMs);
      await sync();
    }
  } catch (error) {
    linkState.error = textOf(error).replace(kTokenText, '[token]');
  } finally {
    linkState.busy = false;
  }
}

async function adopt(arriving) {
  if (!started) return;
  setRoute('/extension');
  linkState.busy = true;
  try {
    const current = linkState.token;
    if (!current) {
      await storeToken(arriving);
    } else if (current !== arriving) {
      const res = await post('/api/link/merge', { t: current, add: arriving });
      if (res.status === 409) {
        await forget();
        await storeToken(arriving);
      } else if (res.status < 200 || res.status > 299) {
        // The service did not take the arriving token: the pairing stays as it was.
        linkState.error = `The browser could not be connected (HTTP ${res.status}). Try the link again.`;
        throw new Error(`link merge answered HTTP ${res.status}`);
      }
    }
    await sync();
    await refreshStatus();
    let newest = null;
    for (const p of extState.found) {
      if (!isLinked(p) && (newest === null || p.installedAt > newest.installedAt)) newest = p;
    }
    if (newest !== null) {
      linkState.profiles = [...linkState.profiles, profileEntry(newest)];
      await storeProfiles();
    }
  } catch (error) {
    throw scrubbed(error);
  } finally {
    linkState.busy = false;
  }
}

// A token from the pairing route. Anyone who can make the program open a link could send
// one, and adopting it would share the watch list with whoever holds it, so it waits for the
// user's yes. The stored token arriving again changes nothing and is taken at once.
function offer(token) {
  if (token === linkState.token) {
    arrivingToken = '';
    linkState.arriving = false;
    return adopt(token);
  }
  arrivingToken = token;
  linkState.arriving = true;
  setRoute('/extension');
  return Promise.resolve();
}

function acceptArriving() {
  const token = arrivingToken;
  arrivingToken = '';
  linkState.arriving = false;
  if (!token) return Promise.resolve();
  return adopt(token);
}

function declineArriving() {
  arrivingToken = '';
  linkState.arriving = false;
}

function checkHash() {
  const match = kPairingRoute.exec(globalThis.location?.hash ?? '');
  if (match) offer(match[1]);
}

async function addToChrome() {
  if (!started) return;
  const url = extState.cwsUrl
    ? extState.cwsUrl
    : `${extState.page !== '' ? extState.page : `${info.base}/extension`}?src=app`;
  if (!extState.chrome) {
    await externalLinks.open(kChromeDownload);
    return;
  }
  extState.waiting = true;
  try {
    await browserApi.open('chrome', url);
  } catch (error) {
    // Nothing opened, so there is nothing to wait for.
    extState.waiting = false;
    throw error;
  }
  clearTimeout(waitTimer);
  waitTimer = setTimeout(() => {
    waitTimer = null;
    extState.waiting = false;
  }, kWaitingMs);
}

function openProfile(profile) {
  return browserApi.open(profile.browser, '', profile.dir);
}

async function setAuto(on) {
  const before = linkState.auto;
  linkState.auto = on;
  try {
    await settingsApi.set('browser_link_auto', on ? '1' : '0');
  } catch (error) {
    // Not stored: the switch shows what is in force.
    linkState.auto = before;
    throw error;
  }
  if (on) {
    autoTried.clear();
    refreshStatus();
  }
}

async function unlink() {
  if (!started || !linkState.token) return;
  try {
    await post('/api/link/unlink', { t: linkState.token });
  } catch {
    // The pairing ends here whatever the service heard.
  }
  await forget();
  await setAuto(false);
}

async function refreshStatus() {
  if (!started) return;
  const before = extState.found.length;
  let status;
  try {
    status = await browserApi.status();
  } catch (error) {
    extState.checked = true;
    console.warn('browser status', error);
    return;
  }
  const profiles = Array.isArray(status?.profiles) ? status.profiles : [];
  extState.chrome = status?.chrome === true;
  extState.edge = status?.edge === true;
  const found = profiles.filter((p) => p?.hasExt === true);
  if (JSON.stringify(found) !== JSON.stringify(extState.found)) extState.found = found;
  extState.checked = true;
  if (extState.found.length > before) extState.waiting = false;
  if (!linkState.auto) return;
  for (const profile of [...extState.found]) {
    const entry = profileEntry(profile);
    if (isLinked(profile) || autoTried.has(entry)) continue;
    autoTried.add(entry);
    await connect(profile, 'auto');
  }
}

async function loadExtInfo() {
  let body;
  try {
    const res = await globalThis.fetch(`${info.base}/api/ext-info`);
    body = JSON.parse(await res.text());
  } catch {
    extState.page = `${info.base}/extension`;
    return;
  }
  const fields = body !== null && typeof body === 'object' ? body : {};
  const text = (v) => (typeof v === 'string' ? v : '');
  extState.cwsUrl = text(fields.cwsUrl) !== '' ? fields.cwsUrl : null;
  extState.page = text(fields.page);
  extState.tryWord = text(fields.tryWord);
}

function pollDelay() {
  if (extState.waiting) return kPollWaitingMs;
  const visible = globalThis.document?.visibilityState !== 'hidden';
  return visible && statusViewers > 0 ? kPollVisibleMs : kPollHiddenMs;
}

function schedulePoll(delay = pollDelay()) {
  clearTimeout(pollTimer);
  pollDue = Date.now() + delay;
  pollTimer = setTimeout(async () => {
    pollTimer = null;
    try {
      await refreshStatus();
    } finally {
      if (pollTimer === null) schedulePoll();
    }
  }, delay);
}

// Brings the next poll forward when the rule now asks for a shorter wait (a status view was
// drawn, the window became visible, an install is awaited).
function hurryPoll() {
  if (!started || pollTimer === null) return;
  const delay = pollDelay();
  if (Date.now() + delay < pollDue) schedulePoll(delay);
}

// A view that shows the browsers' status calls this when it is drawn, and the answer when it
// goes.
function watchStatus() {
  statusViewers += 1;
  hurryPoll();
  let released = false;
  return () => {
    if (released) return;
    released = true;
    statusViewers -= 1;
  };
}

// `stored` is the settings the caller has already read; without them they are read here.
async function init(productInfo, provider, stored) {
  if (info !== null) return;
  info = productInfo;
  itemsProvider = provider;
  const settings = stored !== undefined ? stored : await settingsApi.all();
  linkState.token = typeof settings?.browser_link === 'string' ? settings.browser_link : '';
  linkState.profiles = readProfiles(settings?.browser_link_profiles);
  linkState.auto = settings?.browser_link_auto !== '0';
  started = true;
  if (linkState.token) await sync();
  setInterval(() => {
    if (linkState.token) sync();
  }, kSyncPeriodMs);
  globalThis.addEventListener?.('focus', () => {
    if (linkState.token) sync();
    refreshStatus();
  });
  globalThis.addEventListener?.('hashchange', checkHash);
  globalThis.document?.addEventListener?.('visibilitychange', hurryPoll);
  checkHash();
  loadExtInfo();
  schedulePoll();
}

export const browserLink = {
  init,
  sync,
  syncSoon,
  connect,
  adopt,
  acceptArriving,
  declineArriving,
  addToChrome,
  openProfile,
  setAuto,
  unlink,
  refreshStatus,
  isLinked,
  watchStatus,
};
