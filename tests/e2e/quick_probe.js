// Run in each window's page by the development build's QUORVANTIS_TEST_SCRIPT hook for
// quick_test.sh, which puts the scenario's name in kE2eScenario in front of it. The keys come
// from the test through the X server; the pages report what they show as "[js] e2e: …" log
// lines.
__zelmorTest.run(async (t) => {
  const until = (what, ok, ms = 120000) => t.until(what, ok, ms);
  const squash = (el) => el.textContent.replace(/\s+/g, ' ').trim();

  if (t.label === 'quick') {
    await until('quick window', () => document.querySelector('.qwin input'));
    await t.log('e2e: quick ready');
    // Once shown, the window has the keyboard and the search box the focus: typing may begin.
    until('the focused search box', () => document.hasFocus() && document.activeElement === document.querySelector('.qwin input'), 600000)
      .then(() => t.log('e2e: quick input focused'))
      .catch((e) => t.log(`e2e: ${e}`));
    let focusSeen = 0;
    (async () => {
      // Every "quick-focus" the shortcut sends, and where the focus is 40 ms after it.
      for (;;) {
        const seen = t.events.filter((e) => e.event === 'quick-focus').length;
        if (seen > focusSeen) {
          focusSeen = seen;
          await new Promise((resolve) => setTimeout(resolve, 200));
          const input = document.querySelector('.qwin input');
          await t.log(`e2e: quick-focus ${seen} input focused=${document.activeElement === input}`);
        }
        await new Promise((resolve) => setTimeout(resolve, 25));
      }
    })();
    // The test types a product and Enter; the three cheapest offers come up.
    await until('compare rows', () => document.querySelectorAll('.qrow').length > 0, 240000);
    const rows = [...document.querySelectorAll('.qrow')].map(squash);
    const query = document.querySelector('.qwin input').value;
    await t.log(`e2e: quick compared "${query}" rows=${rows.length} first=${rows[0]}`);
    await t.log(`e2e: quick foot ${squash(document.querySelector('.qfoot span'))}`);
    document.querySelector('.qfoot button').click();
    await t.log('e2e: quick handed over');
    return;
  }

  await until('main page', () => document.querySelector('nav.rail'));
  await t.log('e2e: main ready');
  if (globalThis.kE2eScenario === 'compare') {
    // The rail's Quick button, as a click of the user would.
    document.querySelector('nav.rail button[title^="Quick compare"]').click();
    await t.log('e2e: main clicked Quick');
  }
  await until('the compare route', () => location.hash === '#/compare?q=ipad%20air', 240000);
  await until('the price table', () => document.querySelector('.ptable tr.best'));
  const best = squash(document.querySelector('.ptable tr.best .store'));
  const last = squash(document.querySelector('.ptable tbody tr:last-child .store'));
  // The route reached the page; nothing is left pending for a later load (the native
  // navigation's own "navigate" has had time to arrive and be answered).
  await new Promise((resolve) => setTimeout(resolve, 500));
  const pending = await t.invoke('frontend_ready');
  await t.log(`e2e: main compare best=${best} last=${last} pending=${JSON.stringify(pending)}`);
});
