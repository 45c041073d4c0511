// Run in each window's page by the development build's QUORVANTIS_TEST_SCRIPT hook: tells the
// desktop tests, through the program's log, what the main page sees. Each route that arrives
// (a link from gio, xdg-open or a second launch) is logged; some routes also ask the native
// side something, as the pages would:
//   /settings…   start at login as the setup page reads it
//   /notify      a price drop of a watched product, whose notification goes to /watchlist
// A second launch hands its link over twice (as typed and normalised): each route acts once.
__zelmorTest.run(async (t) => {
  await t.waitFor('core-ready', 60000);
  await t.log(`e2e: core-ready in ${t.label}`);
  if (t.label !== 'main') return;
  let seen = 0;
  const done = new Set();
  for (;;) {
    const routes = t.events.filter((e) => e.event === 'navigate');
    if (routes.length <= seen) {
      await t.until('a navigate event', () => t.events.filter((e) => e.event === 'navigate').length > seen, 600000);
      continue;
    }
    const route = routes[seen++].payload;
    await t.log(`e2e: navigate ${JSON.stringify(route)} in main`);
    if (done.has(route)) continue;
    done.add(route);
    if (route.startsWith('/settings')) {
      const on = await t.invoke('startup_get', {}).catch((error) => `error ${error}`);
      await t.log(`e2e: start at login ${on}`);
    } else if (route === '/notify') {
      const id = await t.invoke('tracked_add', { query: 'ipad air' });
      await t.invoke('simulate_drop', { id });
      await t.log('e2e: drop staged');
    }
  }
});
