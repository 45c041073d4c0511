// Pages that open outside the program, in the system's browser.
import { openUrl } from '$bridge';

const kBingHost = 'https://www.bing.com';
const kBingFormCode = 'ZELMOR';

export const externalLinks = {
  open: (url) => openUrl(url),
  bing: (q) =>
    externalLinks.open(`${kBingHost}/search?q=${encodeURIComponent(q)}&form=${kBingFormCode}`),
};
