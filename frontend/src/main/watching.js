// Watching the query of the comparison a page shows.
import { appApi } from '$lib/api.js';
import { plainFailure } from '$lib/format.js';

// Watches the shown answer's query with its best offer and the first thumbnail among its
// offers, then marks the answer as watched (the page redraws from that).
export async function watchResult(shown, items, best) {
  const thumbnail = items.find((offer) => offer?.thumbnail)?.thumbnail ?? null;
  await appApi.add(shown.query, best ?? undefined, thumbnail);
  shown.tracked = true;
}

// The page's "Watch" button: watches the shown answer and says so in the page's note, or says
// in plain words why nothing was watched (the button then stays as it was). True when watched.
export async function watchAndSay(shown, items, best, note, confirmation) {
  try {
    await watchResult(shown, items, best);
  } catch (failure) {
    note?.fail(plainFailure(failure));
    return false;
  }
  note?.show(confirmation);
  return true;
}
