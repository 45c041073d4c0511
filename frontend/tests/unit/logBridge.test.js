import { beforeEach, describe, expect, it, vi } from 'vitest';

vi.mock('$bridge', () => ({ invoke: vi.fn(), listen: vi.fn(), openUrl: vi.fn() }));

const { invoke } = await import('$bridge');
const { installLogBridge } = await import('../../src/lib/logBridge.js');

function fakeWindow() {
  const win = new EventTarget();
  win.location = { pathname: '/index.html' };
  return win;
}

const logged = () => invoke.mock.calls.filter(([cmd]) => cmd === 'js_log').map(([, a]) => a);
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('log bridge', () => {
  let win;
  let con;
  let shown;

  beforeEach(() => {
    invoke.mockReset();
    invoke.mockResolvedValue(null);
    win = fakeWindow();
    shown = [];
    con = { error: (...args) => shown.push(args), warn: vi.fn() };
    installLogBridge(win, con);
  });

  it('announces the page once', () => {
    expect(logged()).toEqual([{ level: 'info', msg: 'frontend booted /index.html' }]);
  });

  it.each([
    [
      'a window error',
      (w) =>
        w.dispatchEvent(
          Object.assign(new Event('error'), {
            message: 'TypeError: x is undefined',
            filename: 'zelmor://localhost/assets/main.js',
            lineno: 12,
          }),
        ),
      'TypeError: x is undefined @ zelmor://localhost/assets/main.js:12',
    ],
    [
      'a rejection with a stack',
      (w) => {
        const reason = new Error('boom');
        reason.stack = 'Error: boom\n    at f (main.js:1:2)';
        w.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));
      },
      'unhandled: Error: boom\n    at f (main.js:1:2)',
    ],
    [
      'a rejection with a message string',
      (w) =>
        w.dispatchEvent(
          Object.assign(new Event('unhandledrejection'), { reason: 'Command x not found' }),
        ),
      'unhandled: Command x not found',
    ],
    [
      'a rejection with an empty stack',
      (w) => {
        const reason = { stack: '', toString: () => 'odd reason' };
        w.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason }));
      },
      'unhandled: odd reason',
    ],
    [
      'a rejection without a text form',
      (w) =>
        w.dispatchEvent(
          Object.assign(new Event('unhandledrejection'), { reason: Object.create(null) }),
        ),
      'unhandled: [object Object]',
    ],
  ])('forwards %s at level error', (_name, raise, msg) => {
    raise(win);
    expect(logged().slice(1)).toEqual([{ level: 'error', msg }]);
  });

  it('forwards console.error and still shows it in the console', () => {
    con.error('failed:', 42, { a: 1 }, null);
    expect(logged().slice(1)).toEqual([{ level: 'error', msg: 'failed: 42 [object Object] null' }]);
    expect(shown).toEqual([['failed:', 42, { a: 1 }, null]]);
  });

  it('leaves console warnings alone', () => {
    con.warn('careful');
    expect(logged()).toHaveLength(1);
  });

  it('swallows a log call that fails later, without logging again', async () => {
    // A plain thenable, so that only the bridge itself can take up its failure.
    let failureTaken = false;
    invoke.mockReset();
    invoke.mockImplementation(() => ({
      then(onValue, onFailure) {
        if (typeof onFailure === 'function') {
          failureTaken = true;
          onFailure('js_log failed');
        }
      },
    }));
    expect(() => con.error('first')).not.toThrow();
    await flush();
    expect(failureTaken).toBe(true);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(shown).toEqual([['first']]);
  });

  it('swallows a log call that throws at once, without logging again', () => {
    invoke.mockReset();
    invoke.mockImplementation(() => {
      throw new Error('no channel');
    });
    expect(() => con.error('first')).not.toThrow();
    expect(() =>
      win.dispatchEvent(Object.assign(new Event('unhandledrejection'), { reason: 'x' })),
    ).not.toThrow();
    expect(invoke).toHaveBeenCalledTimes(2);
    expect(shown).toEqual([['first']]);
  });
});
