// A stand-in for the native side of the command channel, installed before the page's own
// scripts: it answers the page's calls at the wire level the real bridge speaks (a message
// {cmd, args: JSON text} answered with {ok, value} or {ok: false, error}) and records them.
// Events reach the page the way the native side sends them, through its bridge's dispatch.

export const kProductInfo = {
  id: 'quorvantis',
  brand: 'Quorvantis',
  base: 'https://quorvantis.zelmor.app',
  color: '#0E6B4F',
  emoji: '🏷️',
  tagline: 'Know when the price is right.',
  scheme: 'zelmor-quorvantis',
  packaged: false,
  version: '0.2.3',
};

const kDefaults = {
  product_info: kProductInfo,
  settings_all: { onboarded: '1' },
  tracked_list: [],
  frontend_ready: null,
  js_log: null,
  window_show: null,
  'shell|listen': null,
  'shell|unlisten': null,
  // What the watch list, extension and setup pages ask for as they open.
  browser_status: { chrome: false, edge: false, profiles: [] },
  startup_get: false,
  clipboard_enabled: false,
};

// Runs in the page. `setup.answers` overrides answers by command; `setup.failFirst` makes
// the first n calls of a command fail; `setup.fail` makes every call fail with the text.
function install(setup) {
  const mock = {
    calls: [],
    answers: setup.answers,
    failFirst: { ...setup.failFirst },
    fail: { ...setup.fail },
    count(cmd) {
      return this.calls.filter((c) => c.cmd === cmd).length;
    },
  };
  window.__mock = mock;
  window.webkit = {
    messageHandlers: {
      zelmor: {
        async postMessage(message) {
          const args = JSON.parse(message.args);
          mock.calls.push({ cmd: message.cmd, args, at: performance.now() });
          await new Promise((resolve) => setTimeout(resolve, 1));
          if (mock.fail[message.cmd] !== undefined) {
            return { ok: false, error: mock.fail[message.cmd] };
          }
          if (mock.failFirst[message.cmd] > 0) {
            mock.failFirst[message.cmd] -= 1;
            return { ok: false, error: `${message.cmd} is not ready` };
          }
          if (!(message.cmd in mock.answers)) {
            return { ok: false, error: `Command ${message.cmd} not found` };
          }
          return JSON.stringify({ ok: true, value: mock.answers[message.cmd] });
        },
      },
    },
  };
}

export async function withMockBridge(page, { answers = {}, failFirst = {}, fail = {} } = {}) {
  await page.addInitScript(install, {
    answers: { ...kDefaults, ...answers },
    failFirst,
    fail,
  });
}

export const emit = (page, event, payload = null) =>
  page.evaluate(([e, p]) => window.__ZELMOR_BRIDGE__.dispatch(e, p), [event, payload]);

export const calls = (page, cmd) =>
  page.evaluate((c) => window.__mock.calls.filter((x) => x.cmd === c).map((x) => x.args), cmd);

export const setAnswer = (page, cmd, value) =>
  page.evaluate(([c, v]) => {
    window.__mock.answers[c] = v;
  }, [cmd, value]);
