// The stand-in maker service on a loopback port, and a small stand-in of the native side
// that answers the pages' service commands from it the way the program does: `compare`
// through "/api/compare" with `tracked` and `cacheSource` added, `api_get` with the path as
// given. It also carries events between the windows' pages as the framework does, and keeps
// the pending route of the native navigation for the main page.
import { spawn } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const kRepo = fileURLToPath(new URL('../../..', import.meta.url));
const kExe = 'tools/standin/quorvantis-standin';
const kBuilds = ['build/rel', 'build', 'build-fe2', 'build/debug'];

// The newest stand-in build, or the one QUORVANTIS_STANDIN names; null when there is none.
export function findStandin() {
  if (process.env.QUORVANTIS_STANDIN) return process.env.QUORVANTIS_STANDIN;
  const found = kBuilds
    .map((dir) => `${kRepo}${dir}/${kExe}`)
    .filter((path) => existsSync(path))
    .sort((a, b) => statSync(b).mtimeMs - statSync(a).mtimeMs);
  return found[0] ?? null;
}

export async function startStandin(exe = findStandin()) {
  const child = spawn(exe, ['--port', '0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const base = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('the stand-in service did not start')), 10000);
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      const match = /listening on (http:\/\/\S+)/.exec(out);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    });
    child.on('exit', (code) => reject(new Error(`the stand-in service ended (${code})`)));
  });
  return {
    base,
    async get(path) {
      const response = await fetch(base + path);
      const text = await response.text();
      // In the native side's words for an answer with an error status.
      if (!response.ok) throw `HTTP ${response.status} for ${base}${path}: ${text.slice(0, 200)}`;
      return JSON.parse(text);
    },
    async knob(name, body = {}) {
      const response = await fetch(`${base}/__standin/${name}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      if (!response.ok) throw new Error(`${name}: ${response.status} ${await response.text()}`);
    },
    close() {
      child.kill('SIGTERM');
      return new Promise((resolve) => child.once('exit', resolve));
    },
  };
}

const normalize = (q) => q.trim().toLowerCase().replace(/\s+/g, ' ');

const labelOf = (page) => (new URL(page.url()).pathname === '/quick.html' ? 'quick' : 'main');

// Commands the pages send to `native` rather than to the recorded stand-in of the channel.
const kForwarded = ['compare', 'api_get', 'shell|emit', 'frontend_ready', 'window_show', 'window_hide'];

export class FakeNative {
  constructor(service) {
    this.service = service;
    this.pages = new Set();
    this.pending = null;
    // Every forwarded call, as {label, cmd, args}.
    this.calls = [];
    this.compareDelayMs = 0;
  }

  // Before the page's own scripts: its bridge's forwarded commands come here.
  async attach(page) {
    this.pages.add(page);
    page.on('close', () => this.pages.delete(page));
    await page.exposeBinding('__native', ({ page: from }, cmd, args) =>
      this.handle(from, cmd, args),
    );
    await page.addInitScript((forwarded) => {
      const handler = window.webkit.messageHandlers.zelmor;
      const recorded = handler.postMessage.bind(handler);
      handler.postMessage = async (message) => {
        if (!forwarded.includes(message.cmd)) return recorded(message);
        const args = JSON.parse(message.args);
        window.__mock.calls.push({ cmd: message.cmd, args, at: performance.now() });
        return JSON.stringify(await window.__native(message.cmd, args));
      };
    }, kForwarded);
  }

  async deliver(event, payload) {
    await Promise.all(
      [...this.pages].map((page) =>
        page
          .evaluate(([e, p]) => window.__ZELMOR_BRIDGE__?.dispatch(e, p), [event, payload])
          .catch(() => {}),
      ),
    );
  }

  async handle(page, cmd, args) {
    this.calls.push({ label: labelOf(page), cmd, args });
    try {
      return { ok: true, value: await this.answer(cmd, args) };
    } catch (error) {
      return { ok: false, error: String(error) };
    }
  }

  async answer(cmd, args) {
    switch (cmd) {
      case 'compare': {
        if (this.compareDelayMs) await new Promise((r) => setTimeout(r, this.compareDelayMs));
        const q = normalize(args.q);
        const data = await this.service.get(`/api/compare?q=${encodeURIComponent(q)}`);
        return { ...data, tracked: false, cacheSource: 'live' };
      }
      case 'api_get':
        return { data: await this.service.get(args.path), source: 'live', fetchedAt: Date.now() };
      case 'frontend_ready': {
        const route = this.pending;
        this.pending = null;
        return route;
      }
      case 'shell|emit':
        // What the native side does with a page's "navigate": keep it as the pending route.
        if (args.event === 'navigate' && typeof args.payload === 'string') this.pending = args.payload;
        await this.deliver(args.event, args.payload);
        return null;
      default:
        return null;
    }
  }
}
