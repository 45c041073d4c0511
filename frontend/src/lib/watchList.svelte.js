// The main window's one copy of the watch list. It reads `tracked_list` once when its first
// user comes and once per "tracked-changed" after that; the rail's badge, the home page, the
// watch-list page and the browser-extension sync all read this copy, so one change costs one
// read. Reads may overlap: the answer to the newest read wins, whatever order they come in,
// and a failed read keeps the list there is.
//
//   watchList.items     the list as `tracked_list` answered it (newest watched first)
//   watchList.loaded    whether a read has answered yet
//   watchList.use()     → a function that ends the use; the first user starts the reads, the
//                         last one to leave stops them
//   watchList.current() → Promise of the list once the newest read has answered; rejects with
//                         the read's failure when no read has answered yet
//   watchList.onChange(fn) → calls fn on every "tracked-changed"; answers the function that
//                         ends that
import { appApi } from './api.js';
import { onEvent } from './events.js';

// The items are replaced whole on each read, never changed in place: no deep proxy for them.
// An item that a read gives back unchanged keeps its object, so the cards of the products
// that did not change are not drawn again.
let items = $state.raw([]);
let loaded = $state(false);

let users = 0;
let generation = 0; // a new start forgets the reads of an earlier one
let asked = 0; // reads asked for, numbered
let applied = 0; // the number of the read whose answer is shown
let newest = Promise.resolve();
let lastFailure = null;
let unsubscribe = null;
const changeListeners = new Set();

// Whether two answers for one product say the same: the same keys with the same values, an
// array (the history) compared value by value.
function same(a, b) {
  if (a === b) return true;
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  for (const key of keys) {
    const x = a[key];
    const y = b[key];
    if (Object.is(x, y)) continue;
    if (!Array.isArray(x) || !Array.isArray(y) || x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!Object.is(x[i], y[i])) return false;
  }
  return true;
}

// The new list, with the objects of the items that did not change.
function merged(list) {
  const before = new Map();
  for (const item of items) if (item !== null && typeof item === 'object') before.set(item.id, item);
  let changed = list.length !== items.length;
  const out = list.map((item, i) => {
    const old = before.get(item?.id);
    const kept = old !== undefined && same(old, item) ? old : item;
    if (kept !== items[i]) changed = true;
    return kept;
  });
  return changed ? out : items;
}

function read() {
  const mine = ++asked;
  const started = generation;
  newest = appApi.list().then(
    (list) => {
      if (started !== generation || mine < applied || !Array.isArray(list)) return;
      applied = mine;
      items = merged(list);
      loaded = true;
      lastFailure = null;
    },
    (failure) => {
      if (started === generation && !loaded) lastFailure = failure;
    },
  );
  return newest;
}

function changed() {
  read();
  for (const listener of [...changeListeners]) {
    try {
      listener();
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  }
}

function start() {
  const started = ++generation;
  read();
  onEvent('tracked-changed', changed).then((end) => {
    if (started === generation && users > 0) unsubscribe = end;
    else end();
  });
}

function stop() {
  generation += 1;
  unsubscribe?.();
  unsubscribe = null;
  asked = 0;
  applied = 0;
  lastFailure = null;
  items = [];
  loaded = false;
}

export const watchList = {
  get items() {
    return items;
  },
  get loaded() {
    return loaded;
  },
  use() {
    users += 1;
    if (users === 1) start();
    let ended = false;
    return () => {
      if (ended) return;
      ended = true;
      users -= 1;
      if (users === 0) stop();
    };
  },
  async current() {
    if (users === 0) return appApi.list();
    let seen;
    do {
      seen = newest;
      await seen;
    } while (seen !== newest);
    if (!loaded && lastFailure !== null) throw lastFailure;
    return items;
  },
  onChange(listener) {
    changeListeners.add(listener);
    return () => changeListeners.delete(listener);
  },
};
