// Serves the built pages the way the program's asset scheme does: each file by its exact
// key, its content type from the extension, the documents with the page security policy
// (script-src extended with the digests of the three scripts), anything else not found.
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createServer } from 'node:http';
import { join, relative, sep } from 'node:path';

const kTypes = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
};

export const kProductOrigin = 'https://quorvantis.zelmor.app';

function files(dir, root = dir, out = new Map()) {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) files(path, root, out);
    else out.set('/' + relative(root, path).split(sep).join('/'), readFileSync(path));
  }
  return out;
}

// Collects what would be a fault on any page: uncaught errors, console errors and policy
// violations. Failed loads are left to the caller, which knows which of them matter.
export async function pageFaults(page) {
  const faults = [];
  page.on('pageerror', (error) => faults.push(`page error: ${error.message}`));
  page.on('console', (msg) => {
    if (msg.type() === 'error' && !msg.text().startsWith('Failed to load resource')) {
      faults.push(`console: ${msg.text()}`);
    }
  });
  await page.addInitScript(() => {
    document.addEventListener('securitypolicyviolation', (e) => {
      console.error(`policy violation: ${e.violatedDirective} ${e.blockedURI}`);
    });
  });
  return faults;
}

export function policy(table) {
  const digests = [...table.keys()]
    .filter((key) => key.endsWith('.js'))
    .sort()
    .map((key) => `'sha256-${createHash('sha256').update(table.get(key)).digest('base64')}'`);
  return [
    "default-src 'self'",
    `script-src 'self' ${digests.join(' ')}`,
    "style-src 'self' 'unsafe-inline'",
    "img-src 'self' https: data: blob:",
    "font-src 'self' data:",
    `connect-src 'self' ${kProductOrigin}`,
  ].join('; ');
}

// Serves the built pages of `dir`; with `base`, that address stands in the policy for the
// product's host.
export async function serve(dir, base = null) {
  const table = files(dir);
  const csp = base === null ? policy(table) : policy(table).replace(kProductOrigin, base);
  const server = createServer((req, res) => {
    const key = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const body = table.get(key);
    if (!body) {
      res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
      return;
    }
    const ext = key.slice(key.lastIndexOf('.'));
    const headers = { 'Content-Type': kTypes[ext] ?? 'application/octet-stream' };
    if (ext === '.html') headers['Content-Security-Policy'] = csp;
    res.writeHead(200, headers).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    table,
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}
