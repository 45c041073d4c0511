// Run in the real program's main page by the development build's QUORVANTIS_TEST_SCRIPT hook
// (watch_test.sh fills in the price the user saw, @SEEN_PRICE@): finishes the first-run
// onboarding as a user would, watches a product at the price seen, runs "Check now" on the
// watch list, goes back home and waits for the price-drop notification's click to bring the
// watch list up. Each finding is a "[js] e2e: …" log line.
__zelmorTest.run(async (t) => {
  if (t.label !== 'main') return;
  const seen = @SEEN_PRICE@;
  const { until, $, text, press, onboard } = probeHelpers(t);

  // A first run: the onboarding comes up over the home page.
  await onboard();
  const settings = await t.invoke('settings_all');
  await t.log(`e2e: onboarded=${settings.onboarded} notifications=${settings.notifications}`);

  await t.invoke('tracked_add', {
    query: 'iPad Air',
    title: 'Apple iPad Air 11-inch (M3)',
    thumbnail: null,
    price: seen,
    storeName: 'Amazon',
    link: 'https://www.amazon.com/',
  });
  location.hash = '#/watchlist';
  const card = await until('the watched card', () => $('.wl .card.tc'));
  await t.log(`e2e: watch card ${text(card.querySelector('.head .name'))} ${text(card.querySelector('.price'))}`);

  await press('↻ Check now');
  const note = await until('the check note', () => $('.wl .toast-note'));
  await until('the new price', () => $('.wl .card.tc .pill.ok'));
  await t.log(
    `e2e: check now note=${text(note)} price=${text($('.wl .card.tc .price'))} ` +
      `pill=${text($('.wl .card.tc .pill.ok'))} button=${text($('.wl .top button'))}`,
  );

  location.hash = '#/';
  await until('the home page', () => !$('.wl'));
  await t.log('e2e: waiting for the notification click');
  await until('the watch list from the click', () => location.hash === '#/watchlist' && $('.wl .card.tc'), 120000);
  // The page took the click's route: nothing is left pending for it.
  const pending = await t.invoke('frontend_ready');
  const cards = document.querySelectorAll('.wl .card.tc').length;
  await t.log(`e2e: notification click opened ${location.hash} cards=${cards} pending=${pending}`);
  await t.log('e2e: main done');
});
