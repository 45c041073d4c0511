// The shared module of both windows' pages. Loading it starts, in this order, the log bridge
// (so that nothing after it can fail unseen) and the route state; the main page's entry then
// starts the start-up handshake itself.
import './styles/shared.css';
import { installLogBridge } from './logBridge.js';
import { startRouter } from './router.svelte.js';

installLogBridge();
startRouter();

export { productInfo, settingsApi, windowApi, appApi } from './api.js';
export { onEvent } from './events.js';
export {
  currentRoute,
  parseRoute,
  routeWithQuery,
  setRoute,
  startHandshake,
} from './router.svelte.js';
export { externalLinks } from './links.js';
export { words } from './words.js';
export { failureText, formatPrice, isPrice } from './format.js';
export { sampleProducts } from './samples.js';
export { default as ToastNote } from './components/ToastNote.svelte';
export { default as OfflineBanner } from './components/OfflineBanner.svelte';
