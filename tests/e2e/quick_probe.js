// Run in each window's page by the development build's QUORVANTIS_TEST_SCRIPT hook for
// quick_test.sh, which puts the scenario's name in place of @SCENARIO@. The keys come
// from the test through the X server; the pages report what they show as "[js] e2e: …" log
// lines.
__zelmorTest.run(async (t) => {
  const { until, $, text, sleep } = probeHelpers(t);

  if (t.label === 'quick') {
    await until('quick window', () => $('.qwin input'));
    await t.log('e2e: quick ready');
    // What the keyboard brought when Enter came: keys the page never got show here.
    let keys = 0;
    document.addEventListener('keydown', (e) => {
      keys += 1;
      if (e.key === 'Enter') t.log(`e2e: quick Enter after ${keys} keys with "${$('.qwin input').value}"`);
    }, true);
    // Once shown, the window has the keyboard and the search box the focus: typing may begin.
    until('the focused search box', () => document.hasFocus() && document.activeElement === $('.qwin input'), 600000)
      .then(() => t.log('e2e: quick input focused'))
      .catch((e) => t.log(`e2e: ${e}`));
    let focusSeen = 0;
    (async () => {
      // Every "quick-focus" the shortcut sends, and where the focus is 40 ms after it.
      for (;;) {
        const seen = t.events.filter((e) => e.event === 'quick-focus').length;
        if (seen > focusSeen) {
          focusSeen = seen;
          await sleep(200);
          const input = $('.qwin input');
          await t.log(`e2e: quick-focus ${seen} input focused=${document.activeElement === input}`);
        }
        await sleep(25);
      }
    })();
    // The test types a product and Enter; the three cheapest offers come up.
    await until('compare rows', () => document.querySelectorAll('.qrow').length > 0, 240000);
    const rows = [...document.querySelectorAll('.qrow')].map(text);
    const query = $('.qwin input').value;
    await t.log(`e2e: quick compared "${query}" rows=${rows.length} first=${rows[0]}`);
    await t.log(`e2e: quick foot ${text($('.qfoot span'))}`);
    $('.qfoot button').click();
    await t.log('e2e: quick handed over');
    return;
  }

  await until('main page', () => $('nav.rail'));
  await t.log('e2e: main ready');
  if ('@SCENARIO@' === 'compare') {
    // The rail's Quick button, as a click of the user would.
    $('nav.rail button[title^="Quick compare"]').click();
    await t.log('e2e: main clicked Quick');
  }
  await until('the compare route', () => location.hash === '#/compare?q=ipad%20air', 240000);
  await until('the price table', () => $('.ptable tr.best'));
  const best = text($('.ptable tr.best .store'));
  const last = text($('.ptable tbody tr:last-child .store'));
  // The route reached the page; nothing is left pending for a later load (the native
  // navigation's own "navigate" has had time to arrive and be answered).
  await sleep(500);
  const pending = await t.invoke('frontend_ready');
  await t.log(`e2e: main compare best=${best} last=${last} pending=${JSON.stringify(pending)}`);
});
