// Debian's Chromium driven by playwright-core: headless, no network of its own, a fresh
// profile for every launch.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

export const kChromium = process.env.CHROMIUM_PATH || '/usr/bin/chromium';
export const kWaitMs = 120_000;

export async function launchChromium() {
  const profile = mkdtempSync(join(tmpdir(), 'quorvantis-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: kChromium,
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
  // Generous waits: a page of a busy 2-CPU machine may take many seconds to draw. A wait that
  // runs out names what it waited for.
  context.setDefaultTimeout(kWaitMs);
  context.setDefaultNavigationTimeout(kWaitMs);
  return {
    context,
    async close() {
      await context.close();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}
