// How prices, ages, addresses and failures read on the pages.

// The one price rule of the pages, the native side's too: a price is a finite number of at
// least one cent and under ten million. Anything else (missing, null, a text, NaN, zero, a
// negative or absurd number) is none, and shows as "—".
export const kMinPrice = 0.01;
export const kMaxPrice = 10_000_000;

export const isPrice = (value) =>
  typeof value === 'number' && Number.isFinite(value) && value >= kMinPrice && value < kMaxPrice;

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

export const kUnreachable = "The service can't be reached right now. Check your connection and try again.";
export const kServiceTrouble = 'The service had a problem answering. Try again in a moment.';
export const kSomethingWrong = 'Something went wrong. Try again in a moment.';

// What a transport failure reads like: the native side's "network error:" prefix, or the
// words of the HTTP library itself.
const kTransport =
  /^network error\b|\b(curl|could ?n[o']t (resolve|connect)|failed to connect|resolve host|connection (refused|reset|timed out)|timed out|timeout was reached|ssl|tls|certificate|recv failure|send failure|empty reply|transfer closed|proxy)\b/i;
const kStatus = /\bHTTP\/?[\d.]* ?\d{3}\b/;
// A parser's or a program's words: an exception tag, a source-code name, an address, markup,
// several lines, the command channel's own messages.
const kTechnical =
  /\[[a-z_]+(\.[a-z_0-9]+)+\]|exception|parse error|syntax error|unexpected (token|end)|\bjson\b|::|[a-z][a-z0-9+.-]*:\/\/|[{}<>\n\\]|^command \S+ not found|native (side|command)|\b(null|undefined|errno)\b/i;
const kLongest = 160;

// A failure as a plain sentence for the user: the native side's own sentence when it is one,
// and a sentence of ours for anything that reads like a program's words.
export function plainFailure(failure) {
  const text = typeof failure === 'string' || typeof failure?.message === 'string' ? failureText(failure) : '';
  const trimmed = text.trim();
  if (kTransport.test(trimmed)) return kUnreachable;
  if (kStatus.test(trimmed)) return kServiceTrouble;
  if (trimmed === '' || trimmed.length > kLongest || kTechnical.test(trimmed)) return kSomethingWrong;
  return trimmed;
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
