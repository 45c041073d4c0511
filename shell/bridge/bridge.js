// The page's side of the native command channel and events.
//
//   invoke(cmd, args)             → Promise of the command's answer; rejects with the native
//                                   error value itself (usually a message string)
//   listen(event, handler)        → Promise of a function that ends the subscription; the
//                                   handler receives { event, payload }
//   emit(event, payload)          → to every window's page and the native listeners
//   emitTo(label, event, payload) → to one window's page and the native listeners
//   startDragging()               → moves this window with the mouse button that is down
//   openUrl(url)                  → opens a link with the system's handler
//
// The only global this module adds is window.__ZELMOR_BRIDGE__, through which the native side
// delivers events (dispatch); two copies of the module in one page share it.

const kChannel = 'zelmor';
const kGlobal = '__ZELMOR_BRIDGE__';

const channel = globalThis.webkit?.messageHandlers?.[kChannel] ?? null;

function makeBridge() {
  const handlers = new Map(); // event name → Map(id → handler)
  let nextId = 1;
  return Object.freeze({
    add(event, handler) {
      const id = nextId++;
      if (!handlers.has(event)) handlers.set(event, new Map());
      handlers.get(event).set(id, handler);
      return id;
    },
    remove(event, id) {
      const forEvent = handlers.get(event);
      if (!forEvent) return;
      forEvent.delete(id);
      if (forEvent.size === 0) handlers.delete(event);
    },
    // Called by the native side for each event addressed to this page.
    dispatch(event, payload) {
      const forEvent = handlers.get(event);
      if (!forEvent) return;
      for (const handler of [...forEvent.values()]) {
        // One failing handler must not keep the event from the others.
        try {
          handler({ event, payload });
        } catch (error) {
          setTimeout(() => {
            throw error;
          });
        }
      }
    },
  });
}

if (!Object.prototype.hasOwnProperty.call(globalThis, kGlobal)) {
  Object.defineProperty(globalThis, kGlobal, { value: makeBridge() });
}
const bridge = globalThis[kGlobal];

export async function invoke(cmd, args = {}) {
  if (channel === null) throw 'the native command channel is not available';
  let reply;
  try {
    // The arguments travel as JSON text: that keeps the order of their keys, which a copy
    // of the object itself would not.
    reply = await channel.postMessage({ cmd, args: JSON.stringify(args ?? {}) });
    if (typeof reply === 'string') reply = JSON.parse(reply);
  } catch (error) {
    throw error instanceof Error ? error.message : error;
  }
  if (reply === null || typeof reply !== 'object' || typeof reply.ok !== 'boolean') {
    throw `the native side answered ${cmd} with no result`;
  }
  if (!reply.ok) throw reply.error;
  return reply.value;
}

export async function listen(event, handler) {
  if (typeof handler !== 'function') throw 'listen needs a handler function';
  await invoke('shell|listen', { event });
  const id = bridge.add(event, handler);
  let listening = true;
  return () => {
    if (!listening) return;
    listening = false;
    bridge.remove(event, id);
    invoke('shell|unlisten', { event, id }).catch(() => {});
  };
}

export function emit(event, payload = null) {
  return invoke('shell|emit', { event, payload });
}

export function emitTo(label, event, payload = null) {
  return invoke('shell|emit_to', { label, event, payload });
}

export function startDragging() {
  return invoke('shell|start_dragging', {});
}

export function openUrl(url) {
  return invoke('shell|open_url', { url });
}
