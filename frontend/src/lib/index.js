// The shared module of both windows' pages. Loading it starts, in this order, the log bridge
// (so that nothing after it can fail unseen) and the route state; the main page's entry then
// starts the start-up handshake itself.
import './styles/shared.css';
import { installLogBridge } from './logBridge.js';
import { startRouter } from './router.svelte.js';

installLogBridge();
startRouter();

export {
  productInfo,
  apiGet,
  settingsApi,
  windowApi,
  jobApi,
  startupApi,
  browserApi,
  appApi,
  fetchSuggestions,
  fetchWebResults,
} from './api.js';
export { sendLog } from './logBridge.js';
export { onEvent } from './events.js';
export { currentRoute, parseRoute, setRoute, startHandshake } from './router.svelte.js';
export { externalLinks } from './links.js';
export { formatPrice, relativeTime, hostOf } from './format.js';
export { sampleProducts } from './samples.js';
export { default as ToastNote } from './components/ToastNote.svelte';
export { default as OfflineBanner } from './components/OfflineBanner.svelte';
