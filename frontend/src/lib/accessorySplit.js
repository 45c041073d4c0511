// Offers of one comparison: which are the product itself and which are accessories, parts or
// second-hand listings, and the price order the pages show them in.
//
// A price the service could not read (missing, null, a text) is no price: it takes no part
// in the median, never makes an offer the cheapest and sorts after every priced offer, so
// nothing here turns into NaN or depends on how a sort treats incomparable values.

import { isPrice } from './format.js';

const kAccessory =
  /\b(case|cover|tips?|cable|charger|charging\s+(dock|stand)|strap|band|protector|skin|adapter|replacement|film|holder|mount|hook|clip|sticker|sleeve|pouch|stand|dock|screen\s+guard|ear\s*hooks?|earbuds?\s+tips|lanyard|keychain|refurbished|renewed|used|pre-owned)\b/i;

// The price rule: an offer under this share of the median is taken for an accessory.
const kCheapShare = 0.3;

export function hasPrice(offer) {
  return isPrice(offer?.price);
}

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
  const words = String(query ?? '')
    .toLowerCase()
    .split(/\s+/)
    .filter((word) => word.length > 2);
  const byTitle = !words.some((word) => kAccessory.test(word));
  const products = [];
  const accessories = [];
  for (const offer of offers) {
    const title = String(offer?.title ?? '').toLowerCase();
    const cheap = middle > 0 && hasPrice(offer) && offer.price < kCheapShare * middle;
    if ((byTitle && kAccessory.test(title)) || cheap) accessories.push(offer);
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
export function bestOffer(offers) {
  const first = cheapestFirst(offers)[0];
  return first !== undefined && hasPrice(first) ? first : null;
}
