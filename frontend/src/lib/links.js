// Pages that open outside the program, in the system's browser.
import { openUrl } from '$bridge';
import { sendLog } from './logBridge.js';

const kBingHost = 'https://www.bing.com';
const kBingFormCode = 'ZELMOR';

export const kLinkRefused = "This link can't be opened here.";

export const externalLinks = {
  open: (url) => openUrl(url),
  bingUrl: (q) => `${kBingHost}/search?q=${encodeURIComponent(q)}&form=${kBingFormCode}`,
  bing: (q) => externalLinks.open(externalLinks.bingUrl(q)),
};

// The scheme of an address for the log: the rest of it may be anything a store sent.
function schemeOf(url) {
  const match = /^([a-z][a-z0-9+.-]*):/i.exec(typeof url === 'string' ? url.trim() : '');
  return match ? `a ${match[1].toLowerCase()}:` : 'no';
}

// Opens a link from a page. One the shell refuses (a "javascript:" or "file:" address from a
// store) or cannot hand on is not opened, and `say` gets the sentence for the page's note;
// the log learns only the address's scheme. True when the link was handed on.
export async function openLink(url, say) {
  try {
    await externalLinks.open(url);
    return true;
  } catch {
    sendLog('warn', `a link was not opened: ${schemeOf(url)} address`);
    say?.(kLinkRefused);
    return false;
  }
}
