// The quick window's hand-over to the main window's full comparison.
//
// The main page follows "navigate" while it is loaded and listening; the native side also
// keeps a "navigate" sent by a page as the pending route, so a main page that is still
// starting (or loading again) collects the route when it starts.
import { emit } from '$bridge';
import { windowApi } from '$lib';

function compareRoute(text) {
  return `/compare?q=${encodeURIComponent(String(text ?? '').trim())}`;
}

// Started one after the other without waiting: a failing step does not hold up the others,
// and each failure reaches the log as an unhandled rejection. False when there is no text.
export function handOver(text) {
  if (String(text ?? '').trim() === '') return false;
  const route = compareRoute(text);
  windowApi.show('main');
  emit('navigate', route);
  windowApi.hide('quick');
  return true;
}
