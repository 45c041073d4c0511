// For the watch list, the extension link and the settings in Chromium: the built pages served
// with the stand-in service as the product's web host (so the page may reach it, as the
// program's policy allows the real host), and a stand-in of the native side that keeps the
// settings and the watch list, runs the price check against the stand-in service and
// records what the pages ask of the browsers.
import { serve } from './server.mjs';
import { FakeNative } from './standin.mjs';

// As server.mjs serves the pages, with `base` in place of the product's host.
export const serveFor = (dir, base) => serve(dir, base);

const kMine = [
  'settings_all',
  'settings_set',
  'startup_get',
  'startup_set',
  'clipboard_enabled',
  'set_clipboard_enabled',
  'browser_status',
  'browser_open',
  'tracked_add',
  'tracked_list',
  'tracked_set_target',
  'tracked_remove',
  'run_job',
];

const normalize = (q) => String(q ?? '').trim().toLowerCase().replace(/\s+/g, ' ');

export class WatchNative extends FakeNative {
  constructor(service, { settings = {}, status } = {}) {
    super(service);
    this.settings = { ...settings };
    this.status = status ?? { chrome: true, edge: false, profiles: [] };
    this.opened = [];
    // Set: browser_open fails with this text (the browser is missing, say).
    this.openError = null;
    // Set: settings_all waits for this promise (a slow first read of the settings).
    this.settingsHeld = null;
    this.startup = false;
    this.rows = [];
    this.nextId = 1;
  }

  async attach(page) {
    await super.attach(page);
    // Wraps the channel once more: these commands come here, the rest go on as before.
    await page.addInitScript((mine) => {
      const handler = window.webkit.messageHandlers.zelmor;
      const before = handler.postMessage.bind(handler);
      handler.postMessage = async (message) => {
        if (!mine.includes(message.cmd)) return before(message);
        const args = JSON.parse(message.args);
        window.__mock.calls.push({ cmd: message.cmd, args, at: performance.now() });
        return JSON.stringify(await window.__native(message.cmd, args));
      };
    }, kMine);
  }

  // A product on the watch list, as `tracked_add` would put it there.
  add(query, { title = null, price = null, store = null, link = null, ts = Date.now() } = {}) {
    const q = normalize(query);
    let row = this.rows.find((r) => r.query === q);
    if (!row) {
      row = { id: this.nextId++, query: q, title: null, thumbnail: null, targetPrice: null, createdAt: Date.now() + this.nextId, lastChecked: null, points: [] };
      this.rows.push(row);
    }
    if (title) row.title = title;
    if (price !== null) row.points.push({ ts, price, store, link, source: 'compare' });
    return row;
  }

  list() {
    return [...this.rows]
      .sort((a, b) => b.createdAt - a.createdAt)
      .map((r) => {
        const last = r.points.at(-1);
        const prices = r.points.map((p) => p.price);
        return {
          id: r.id,
          query: r.query,
          title: r.title,
          thumbnail: r.thumbnail,
          targetPrice: r.targetPrice,
          createdAt: r.createdAt,
          lastChecked: r.lastChecked,
          lastPrice: last?.price ?? null,
          lastStore: last?.store ?? null,
          lastLink: last?.link ?? null,
          prevPrice: r.points.length >= 2 ? r.points.at(-2).price : null,
          minPrice: prices.length ? Math.min(...prices) : null,
          history: prices.slice(-60),
        };
      });
  }

  async answer(cmd, args) {
    switch (cmd) {
      case 'settings_all':
        if (this.settingsHeld) await this.settingsHeld;
        return { ...this.settings };
      case 'settings_set':
        this.settings[args.key] = args.value;
        return null;
      case 'startup_get':
        return this.startup;
      case 'startup_set':
        this.startup = args.enabled;
        return this.startup;
      case 'clipboard_enabled':
        return this.settings.clipboard_watch === '1';
      case 'set_clipboard_enabled':
        this.settings.clipboard_watch = args.enabled ? '1' : '0';
        return null;
      case 'browser_status':
        return this.status;
      case 'browser_open':
        if (this.openError !== null) throw this.openError;
        this.opened.push(args);
        return null;
      case 'tracked_add': {
        if (normalize(args.query) === '') throw 'empty';
        const row = this.add(args.query, {
          title: args.title,
          price: args.price,
          store: args.storeName,
          link: args.link,
        });
        if (args.thumbnail) row.thumbnail = args.thumbnail;
        await this.deliver('tracked-changed', null);
        return row.id;
      }
      case 'tracked_list':
        return this.list();
      case 'tracked_set_target': {
        const row = this.rows.find((r) => r.id === args.id);
        if (row) row.targetPrice = args.target;
        await this.deliver('tracked-changed', null);
        return null;
      }
      case 'tracked_remove':
        this.rows = this.rows.filter((r) => r.id !== args.id);
        await this.deliver('tracked-changed', null);
        return null;
      case 'run_job': {
        if (args.id !== 'price-refresh') throw `Unknown job “${args.id}”`;
        if (this.rows.length > 0) {
          const items = encodeURIComponent(this.rows.map((r) => r.query).join('|'));
          const answer = await this.service.get(`/api/price-refresh?cacheOnly=1&items=${items}`);
          const now = Date.now();
          for (const found of answer.items ?? []) {
            const row = this.rows.find((r) => r.query === found.query);
            if (!row || !found.found) continue;
            row.lastChecked = now;
            row.points.push({ ts: now, price: found.price, store: found.store, link: found.link, source: 'refresh' });
          }
          await this.deliver('tracked-changed', null);
        }
        return `Ran “${args.id}”`;
      }
      default:
        return super.answer(cmd, args);
    }
  }
}
