// Run in the real program's main page by the development build's QUORVANTIS_TEST_SCRIPT hook
// for watch_test.sh, which puts the scenario in place of @STEP@ and the price the user saw
// in place of @SEEN_PRICE@. Each finding is a "[js] e2e: …" log line; a failed wait throws,
// which the hook logs as "test script failed".
//
//   unreachable   a first check works; the product is watched afresh ("not checked yet")
//                 with a target; the test stops the service: "Check now" must say that the
//                 check could not be done, and the card stays "not checked yet"; the test
//                 starts the service again with the price dropped: the next check records it
//   late-remove   the service holds the check's answer; meanwhile the user removes one of
//                 the two watched products with the card's "Remove"; then the answer comes
__zelmorTest.run(async (t) => {
  if (t.label !== 'main') return;
  const step = '@STEP@';
  const seen = @SEEN_PRICE@;
  const info = await t.invoke('product_info');
  const { until, $, text, press, sleep, onboard } = probeHelpers(t, 45000);
  const cards = () => [...document.querySelectorAll('.wl .card.tc')];
  const card = (name) => cards().find((c) => text(c.querySelector('.head .name')) === name);
  // "Check now", and the note it leaves, once the button is back.
  const checkNow = async () => {
    await until("the last check's note to go", () => !$('.wl .toast-note'));
    await press('↻ Check now');
    // The note as it came: it goes again after a few seconds, which a busy machine may take.
    const note = await until('the check to end', () => text($('.wl .top button')) === '↻ Check now' && $('.wl .toast-note'));
    return text(note);
  };
  const knob = (name, body) =>
    fetch(`${info.base}/__standin/${name}`, { method: 'POST', mode: 'no-cors', body: JSON.stringify(body) });
  const watch = (query, title, price) =>
    t.invoke('tracked_add', { query, title, thumbnail: null, price, storeName: 'Amazon', link: 'https://www.amazon.com/' });
  const changes = () => t.events.filter((e) => e.event === 'tracked-changed').length;
  const row = (name) => text(card(name)?.querySelector('.row'));

  // A first run: the onboarding comes up over the home page.
  await onboard();
  location.hash = '#/watchlist';
  await until('the watch list', () => $('.wl'));

  if (step === 'unreachable') {
    const name = 'Apple iPad Air 11-inch (M3)';
    await watch('iPad Air', name, seen);
    await until('the watched card', () => card(name));
    const before = changes();
    const first = await checkNow();
    // The check's "tracked-changed" brings the checked product to the page.
    await until('the check\'s change', () => changes() > before);
    await until('the card checked', () => /checked just now/.test(row(name)));
    await t.log(`e2e: first check note=${first} card=${row(name)}`);
    // Watched afresh: the same query (so the same stored answer), never checked, a target.
    const [watched] = await t.invoke('tracked_list');
    await t.invoke('tracked_remove', { id: watched.id });
    const id = await watch('iPad Air', name, seen);
    await t.invoke('tracked_set_target', { id, target: seen + 50 });
    await until('the card watched afresh', () => /not checked yet/.test(row(name)));
    await t.log('e2e: watched afresh');

    // The test stops the service; the page sees it go (its stored copy answers instead).
    const state = () => t.invoke('api_get', { path: '/__standin/state', maxAgeSec: 0 }).catch(() => null);
    for (let i = 0; ; i++) {
      const answer = await state();
      if (answer === null || answer.source !== 'live') break;
      if (i > 600) throw 'the service did not stop';
      await sleep(100);
    }
    const quiet = changes();
    const note = await checkNow();
    await sleep(1000); // time for any event the check might send
    await t.log(
      `e2e: check while down note=${note} card=${row(name)} changes=${changes() - quiet}`,
    );
    const [down] = await t.invoke('tracked_list');
    await t.log(`e2e: down lastChecked=${down.lastChecked} history=${down.history.length}`);

    // The test starts the service again, the price dropped.
    for (let i = 0; ; i++) {
      const answer = await state();
      if (answer?.source === 'live' && Object.keys(answer.data.prices ?? {}).length > 0) break;
      if (i > 600) throw 'the service did not come back';
      await sleep(100);
    }
    const changed = changes();
    const back = await checkNow();
    await until('the check\'s change', () => changes() > changed);
    await until('the new price', () => /▼/.test(row(name)));
    await t.log(`e2e: check when back note=${back} card=${row(name)}`);
  } else if (step === 'late-remove') {
    const kept = 'PlayStation 5 Slim Console';
    // Watched without a title: the check would fill it in from its answer.
    const gone = 'ipad air';
    await watch('PS5 Slim', kept, 500);
    await watch('iPad Air', null, seen);
    await until('both cards', () => card(kept) && card(gone));
    await knob('respond', { path: '/api/price-refresh', hold: true });
    await press('↻ Check now');
    const asked = () =>
      t
        .invoke('api_get', { path: '/__standin/requests', maxAgeSec: 0 })
        .then((r) => r.data.requests.some((q) => q.target.startsWith('/api/price-refresh')));
    for (let i = 0; !(await asked()); i++) {
      if (i > 600) throw 'the check asked nothing';
      await sleep(100);
    }
    await t.log('e2e: the check is out');
    await press('Remove', card(gone));
    await until('the removed card to go', () => !card(gone));
    const before = changes();
    await knob('release', {});
    const note = await until('the check to end', () => text($('.wl .top button')) === '↻ Check now' && $('.wl .toast-note'));
    // After the check's "tracked-changed", the page shows what the database holds.
    await until('the check\'s change', () => changes() > before);
    const list = await t.invoke('tracked_list');
    const names = list.map((i) => i.title ?? i.query).join('|');
    await until('the page to show the list', () =>
      cards().map((c) => text(c.querySelector('.head .name'))).join('|') === names,
    );
    await t.log(
      `e2e: after the late answer note=${text(note)} cards=${cards()
        .map((c) => text(c.querySelector('.head .name')))
        .join('|')} listed=${list.map((i) => i.query).join('|')}`,
    );
  } else {
    throw `unknown step ${step}`;
  }
  await t.log('e2e: main done');
});
