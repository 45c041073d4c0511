// Watching the query of the comparison a page shows.
import { appApi } from '$lib/api.js';

// Watches the shown answer's query with its best offer and the first thumbnail among its
// offers, then marks the answer as watched (the page redraws from that).
export async function watchResult(shown, items, best) {
  const thumbnail = items.find((offer) => offer?.thumbnail)?.thumbnail ?? null;
  await appApi.add(shown.query, best ?? undefined, thumbnail);
  shown.tracked = true;
}
