// Run in each window's page by the development build's QUORVANTIS_TEST_SCRIPT hook for
// road_test.sh. The main page goes the user's whole road: in the first run, the onboarding and a
// sample product compared from the home page and watched with "Watch for drops"; started again
// (the product is on the watch list), the watch list the drop notification's click brings up,
// the staged demonstration drop and the digest. Then it follows the routes the test sends as
// deep links, one page at a time. The quick page reports
// the comparison typed into it. Each finding is a "[js] e2e: …" log line; where the test takes
// a screenshot, the page says "e2e: drawn …" once it has stopped changing and waits for the
// test's next deep link before it moves on.
__zelmorTest.run(async (t) => {
  const { until, $, text, press, onboard } = probeHelpers(t);
  // Drawn: no spinner, every picture loaded, the fonts in, and the document unchanged for a
  // while (web results and browser checks arrive after the page itself); then two frames so
  // that what the screenshot takes is on the screen.
  const settled = async (what) => {
    let last = performance.now();
    const watcher = new MutationObserver(() => {
      last = performance.now();
    });
    watcher.observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
    try {
      await document.fonts.ready;
      await until(`${what} to settle`, () => {
        const quiet = performance.now() - last > 400;
        const images = [...document.images].every((img) => img.complete);
        return quiet && images && !$('.spin');
      });
    } finally {
      watcher.disconnect();
    }
    for (let i = 0; i < 2; i++) await new Promise((resolve) => requestAnimationFrame(resolve));
  };
  // The "navigate" events the native side sends, read in order. A deep link from a second
  // launch arrives twice (once with the launch's arguments, once as a delivered link), so the
  // waits below name the route they wait for.
  let cursor = 0;
  const navigations = () => t.events.filter((e) => e.event === 'navigate');
  const navigatedTo = async (route, ms = 120000) => {
    const index = await until(
      `a navigate event to ${route}`,
      () => {
        const list = navigations();
        for (let i = cursor; i < list.length; i++) if (list[i].payload === route) return i + 1;
        return 0;
      },
      ms,
    );
    cursor = index;
  };

  if (t.label === 'quick') {
    await until('the quick window', () => $('.qwin input'));
    await t.log('e2e: quick ready');
    // Once shown, the window has the keyboard and the search box the focus: typing may begin.
    await until('the focused search box', () => document.hasFocus() && document.activeElement === $('.qwin input'), 600000);
    await t.log('e2e: quick input focused');
    await until('the quick comparison', () => document.querySelectorAll('.qrow').length > 0, 600000);
    await settled('the quick comparison');
    const rows = [...document.querySelectorAll('.qrow')].map(text);
    await t.log(`e2e: drawn quick rows=${rows.length} first=${rows[0]}`);
    return;
  }

  // The second start, with the product watched and the drop staged: the rest of the road.
  if ((await t.invoke('tracked_list')).length > 0) return secondStart();

  // A first run: the onboarding over the home page, as the user first sees it.
  await until('the onboarding', () => $('.ob .panel'));
  await settled('the onboarding');
  await t.log('e2e: drawn onboarding');
  await navigatedTo('/');
  await onboard();
  const settings = await t.invoke('settings_all');
  await t.log(`e2e: onboarded=${settings.onboarded} notifications=${settings.notifications}`);

  // A sample product of the home page, compared and watched through the page's own buttons.
  await press('iPad Air', await until('the sample products', () => $('.samples')));
  const best = await until('the price table', () => $('.ptable tr.best'));
  await t.log(
    `e2e: compared ${location.hash} ${text($('h1.query'))} best=${text(best.querySelector('.store'))} ` +
      `${text(best.querySelector('.price'))} rows=${document.querySelectorAll('.ptable tbody tr').length}`,
  );
  await press('👁 Watch for drops');
  await until('the watched button', () =>
    [...document.querySelectorAll('button')].find((b) => text(b) === '👁 Watching · open'),
  );
  const note = await until('the watch note', () => $('.toast-note'));
  const [watched] = await t.invoke('tracked_list');
  await t.log(
    `e2e: watching note=${text(note)} query=${watched.query} price=${watched.lastPrice} ` +
      `store=${watched.lastStore} history=${watched.history.length} title=${watched.title}`,
  );
  // The test stages the drop and ends this run through the tray; the program starts again.
  return;

  async function secondStart() {
    await t.log('e2e: started again');
    const [watched] = await t.invoke('tracked_list');
    // The scheduled price check finds the drop; its notification's click brings the watch list.
    await navigatedTo('/watchlist');
    await until('the watch list from the click', () => location.hash === '#/watchlist');
    const pill = await until('the dropped price', () => $('.wl .card.tc .pill.ok'));
    const pending = await t.invoke('frontend_ready');
    await settled('the watch list');
    await t.log(
      `e2e: notification click opened ${location.hash} cards=${document.querySelectorAll('.wl .card.tc').length} ` +
        `price=${text($('.wl .card.tc .price'))} pill=${text(pill)} pending=${pending}`,
    );
    await t.log('e2e: drawn watchlist');
    await navigatedTo('/watchlist');

    // The watched product compared again: the answer comes from the six-hour cache, with the
    // price seen before the drop, and is no news: no point is added.
    const again = await t.invoke('compare', { q: 'iPad Air' });
    const [repeated] = await t.invoke('tracked_list');
    await t.log(
      `e2e: compared again from the ${again.cacheSource}: last=${repeated.lastPrice} ` +
        `history=${repeated.history.length}`,
    );

    // The staged demonstration drop, then the digest of the watch list.
    const staged = await t.invoke('simulate_drop', { id: watched.id });
    const [after] = await t.invoke('tracked_list');
    await t.log(
      `e2e: simulate_drop answer=${staged} last=${after.lastPrice} prev=${after.prevPrice} ` +
        `history=${after.history.length}`,
    );
    const ran = await t.invoke('run_job', { id: 'watch-digest' });
    await t.log(`e2e: run_job ${ran}`);
    await t.log('e2e: road done');

    // The tour: the route of each deep link, drawn.
    let drawn = '/watchlist';
    for (;;) {
      await until('the next deep link', () => navigations().length > cursor, 600000);
      const list = navigations();
      cursor = list.length;
      const route = list[list.length - 1].payload;
      if (route === drawn) continue;
      await until(`the route ${route}`, () => location.hash === `#${route}`);
      await settled(route);
      await t.log(`e2e: drawn ${route}`);
      drawn = route;
    }
  }
});
