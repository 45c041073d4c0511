// Native events, whichever window or the native side emits them.
import { listen } from '$bridge';

// Calls `handler` with each event's payload; answers, once the subscription stands, the
// function that ends it.
export function onEvent(name, handler) {
  return listen(name, (event) => handler(event.payload));
}
