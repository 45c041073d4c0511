// Offers of one comparison: which are the product itself and which are accessories, parts or
// second-hand listings, and the price order the pages show them in. The native side splits
// by the same rule (app/accessory.cpp) when it records a watched product's price; one table
// of cases (tests/fixtures/accessory_cases.json) holds both to it.
//
// A price is what the pages' rule (format.js) takes for one: a finite number of at least one
// cent and under ten million. Anything else the service sends (missing, null, a text, zero, a
// negative or absurd number) is no price: it takes no part in the median, never makes an
// offer the cheapest, shows as "—" and sorts after every priced offer, so nothing here turns
// into NaN or depends on how a sort treats incomparable values.

import { isPrice } from './format.js';

const kAccessory =
  /\b(case|cover|tips?|cable|charger|charging\s+(dock|stand)|strap|band|protector|skin|adapter|replacement|film|holder|mount|hook|clip|sticker|sleeve|pouch|stand|dock|screen\s+guard|ear\s*hooks?|earbuds?\s+tips|lanyard|keychain|refurbished|renewed|used|pre-owned)\b/i;

// The price rule: an offer under this share of the median is taken for an accessory.
const kCheapShare = 0.3;

export { kMaxPrice, kMinPrice } from './format.js';

// The pages' one price rule (format.js).
export const isOfferPrice = isPrice;

// The value when it is a price, else null (which the pages show as "—").
export const asPrice = (value) => (isOfferPrice(value) ? value : null);

export function hasPrice(offer) {
  return isOfferPrice(offer?.price);
}

export const offerPrice = (offer) => asPrice(offer?.price);

const textOf = (value) => (typeof value === 'string' ? value : '');

export function median(values) {
  if (values.length === 0) return 0;
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function accessorySplit(items, query) {
  const offers = Array.isArray(items) ? items : [];
  const middle = median(offers.filter(hasPrice).map((offer) => offer.price));
  // A query that itself names an accessory ("iphone case") asks for accessories: then only
  // the price can make an offer one.
  const words = textOf(query)
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word.length > 2);
  const byTitle = !words.some((word) => kAccessory.test(word));
  const products = [];
  const accessories = [];
  const cheapBelow = kCheapShare * middle;
  // One pass; the price test is cheaper than the title's, so it goes first.
  for (const offer of offers) {
    const cheap = middle > 0 && hasPrice(offer) && offer.price < cheapBelow;
    if (cheap || (byTitle && kAccessory.test(textOf(offer?.title).toLowerCase()))) accessories.push(offer);
    else products.push(offer);
  }
  return { products, accessories };
}

// Ascending price; equal prices, and the offers without a price (last), keep their order.
export function cheapestFirst(offers) {
  const list = Array.isArray(offers) ? offers : [];
  return list
    .map((offer, index) => ({ offer, index }))
    .sort((a, b) => {
      const pa = hasPrice(a.offer);
      const pb = hasPrice(b.offer);
      if (pa && pb && a.offer.price !== b.offer.price) return a.offer.price - b.offer.price;
      if (pa !== pb) return pa ? -1 : 1;
      return a.index - b.index;
    })
    .map((entry) => entry.offer);
}

// The cheapest priced offer, the earlier one on equal prices; null when none has a price.
// One pass: the whole order is not needed for its first.
export function bestOffer(offers) {
  let best = null;
  for (const offer of Array.isArray(offers) ? offers : []) {
    if (hasPrice(offer) && (best === null || offer.price < best.price)) best = offer;
  }
  return best;
}
