// How prices, ages, addresses and failures read on the pages.

// A price is a finite number; anything else (missing, null, a text, NaN) is none.
export const isPrice = (value) => typeof value === 'number' && Number.isFinite(value);

export function formatPrice(value) {
  if (!isPrice(value)) return '—';
  const text = value.toFixed(2);
  return `$${text.endsWith('.00') ? text.slice(0, -3) : text}`;
}

export function relativeTime(ms, now = Date.now()) {
  const age = Math.max(0, (now - ms) / 1000);
  if (!(age >= 60)) return 'just now';
  if (age < 3600) return `${Math.floor(age / 60)} min ago`;
  if (age < 86400) return `${Math.floor(age / 3600)} h ago`;
  return `${Math.floor(age / 86400)} d ago`;
}

// A failure as the pages show it: a native failure arrives as its message text, an error
// shows its message, anything else itself.
export function failureText(failure) {
  return typeof failure === 'string' ? failure : String(failure?.message ?? failure);
}

export function hostOf(url) {
  let host;
  try {
    host = new URL(url).hostname.toLowerCase();
  } catch {
    return '';
  }
  return host.startsWith('www.') ? host.slice(4) : host;
}
