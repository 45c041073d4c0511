// Forwards the page's failures to the native log ("[js] …" lines): window errors, promise
// rejections nobody handled, and console.error. It must never fail itself, and a failing
// log call must not come back through it (that would loop).
import { jsLog } from './api.js';

function textOf(value) {
  try {
    return String(value);
  } catch {
    // Objects without a prototype (or with a throwing toString) have no text form.
    try {
      return Object.prototype.toString.call(value);
    } catch {
      return '?';
    }
  }
}

export function sendLog(level, msg) {
  try {
    Promise.resolve(jsLog(level, msg)).catch(() => {});
  } catch {
    // Swallowed on purpose: see above.
  }
}

export function installLogBridge(win = window, con = console) {
  win.addEventListener('error', (event) => {
    sendLog('error', `${event.message} @ ${event.filename}:${event.lineno}`);
  });
  win.addEventListener('unhandledrejection', (event) => {
    const reason = event.reason;
    let stack = '';
    try {
      stack = reason?.stack;
    } catch {
      stack = '';
    }
    const detail = typeof stack === 'string' && stack !== '' ? stack : textOf(reason);
    sendLog('error', `unhandled: ${detail}`);
  });
  const original = con.error;
  con.error = (...args) => {
    sendLog('error', args.map(textOf).join(' '));
    original.apply(con, args);
  };
  sendLog('info', `frontend booted ${win.location.pathname}`);
}
