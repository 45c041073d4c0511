// Run in each window's page by the development build's QUORVANTIS_TEST_SCRIPT hook: tells the
// start-up tests, through the program's log, what the page has seen.
__zelmorTest.run(async (t) => {
  await t.waitFor('core-ready', 120000);
  await t.log(`e2e: core-ready in ${t.label}`);
  if (t.label !== 'main') return;
  const seen = await t.waitFor('navigate', 600000);
  await t.log(`e2e: navigate ${JSON.stringify(seen.payload)} in main`);
});
