// The test page's module: the bridge, and helpers the native tests call through run_script.
import * as bridge from '/bridge.js';

const received = [];
const unlisten = new Map();

window.testApi = {
  ...bridge,
  received,
  async record(event) {
    if (unlisten.has(event)) return true;
    unlisten.set(event, await bridge.listen(event, (e) => received.push(e)));
    return true;
  },
  stop(event) {
    unlisten.get(event)?.();
    unlisten.delete(event);
  },
  async call(cmd, args) {
    try {
      return { ok: true, value: await bridge.invoke(cmd, args) };
    } catch (error) {
      return { ok: false, error, isError: error instanceof Error };
    }
  },
  // The events named `event` once at least `count` of them have arrived (or after `ms`, within
  // the native side's 30 s wait for a script: generous for a busy machine).
  async events(event, count, ms = 25000) {
    const start = performance.now();
    const named = () => received.filter((e) => e.event === event);
    while (named().length < count && performance.now() - start < ms) {
      await new Promise((r) => setTimeout(r, 10));
    }
    return named().map((e) => e.payload);
  },
};

bridge.invoke('page_ready', { url: location.href }).catch(() => {});
