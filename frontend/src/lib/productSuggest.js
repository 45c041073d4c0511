// The main window's product rows for the search box: the three cheapest offers of what the
// user is typing, from the same comparison the compare page runs; the product's own offers
// only, never an accessory's. One wait and one last
// query are shared by every search box of the page, so only the newest text of a pause in
// typing reaches the comparison, and a text already compared is not compared again.
import { appApi } from './api.js';
import { accessorySplit, cheapestFirst, hasPrice } from './accessorySplit.js';

const kMinChars = 4;
const kWaitMs = 650;
const kRows = 3;

let lastQuery = '';
// The rows of the last query, as a promise while its comparison is on its way: a repeated
// text answers them again instead of an empty list, which would take the product rows off
// the list while the user is still looking at them.
let lastRows = Promise.resolve([]);
let pending = null;

const isText = (value) => typeof value === 'string' && value !== '';

function detailOf(offer) {
  let text;
  if (isText(offer.priceText)) text = offer.priceText;
  else if (hasPrice(offer)) text = `$${String(offer.price)}`;
  else text = '—';
  if (isText(offer.store)) text += ` · ${offer.store}`;
  if (typeof offer.rating === 'number' && Number.isFinite(offer.rating) && offer.rating !== 0) {
    text += ` · ★ ${String(offer.rating)}`;
  }
  return text;
}

export function productRows(answer) {
  const items = Array.isArray(answer?.items) ? answer.items.filter((o) => o && typeof o === 'object') : [];
  const target = `/compare?q=${encodeURIComponent(String(answer?.query ?? ''))}`;
  return cheapestFirst(accessorySplit(items, answer?.query).products)
    .slice(0, kRows)
    .map((offer) => ({
      name: String(offer.title ?? ''),
      detail: detailOf(offer),
      thumb: isText(offer.thumbnail) ? offer.thumbnail : null,
      kind: 'product',
      price: offer.price,
      store: offer.store,
      link: offer.link,
      target,
    }));
}

async function compareRows(q) {
  try {
    return productRows(await appApi.compare(q));
  } catch {
    return [];
  }
}

export function productSuggest(text) {
  const q = String(text ?? '')
    .trim()
    .toLowerCase();
  if (q.length < kMinChars) return Promise.resolve([]);
  if (pending !== null) {
    // The earlier call is abandoned; it answers no rows.
    clearTimeout(pending.timer);
    pending.resolve([]);
    pending = null;
  }
  return new Promise((resolve) => {
    const wait = {
      resolve,
      timer: setTimeout(() => {
        pending = null;
        if (q !== lastQuery) {
          lastQuery = q;
          lastRows = compareRows(q);
        }
        resolve(lastRows);
      }, kWaitMs),
    };
    pending = wait;
  });
}
