// Run in each window's page by the development build's QUORVANTIS_TEST_SCRIPT hook for
// robust_test.sh, which puts the step in place of @STEP@ (and the service's price of the
// day in place of @PRICE@). Findings go to the program's log as
// "[js] e2e: …" lines; a failed check throws, which the hook logs as "test script failed".
//
//   ready         says so once the core is ready
//   refresh       runs the price check, as "Check now" does
//   after-kill    lists the watch list, runs the price check to its end and lists it again
//   network       drives the stand-in service through its failures (below) and watches the
//                 offline banner come and go
__zelmorTest.run(async (t) => {
  await t.waitFor('core-ready', 120000);
  if (t.label !== 'main') return;
  const step = '@STEP@';
  const info = await t.invoke('product_info');

  if (step === 'ready') {
    await t.log('e2e: ready');
  } else if (step === 'refresh') {
    await t.log('e2e: refresh started');
    await t.log(`e2e: refresh ended: ${await t.invoke('run_job', { id: 'price-refresh' })}`);
  } else if (step === 'after-kill') {
    await afterKill(t);
  } else if (step === 'network') {
    await network(t, info.base);
  } else {
    throw `unknown step ${step}`;
  }
  await t.log('e2e: main done');
});

// The answer or the error of a call, with how long it took.
async function settle(promise) {
  const start = performance.now();
  try {
    return { ok: true, value: await promise, ms: performance.now() - start };
  } catch (e) {
    return { ok: false, error: String(e), ms: performance.now() - start };
  }
}

function check(ok, message) {
  if (!ok) throw message;
}

async function afterKill(t) {
  const price = Number('@PRICE@');
  const summary = (list) => {
    const checked = list.filter((item) => item.lastChecked !== null).length;
    const today = list.filter((item) => item.lastPrice === price).length;
    return `${list.length} items, ${checked} checked, ${today} at ${price}`;
  };
  await t.log(`e2e: listed ${summary(await t.invoke('tracked_list'))}`);
  await t.log(`e2e: check ${await t.invoke('run_job', { id: 'price-refresh' })}`);
  await t.log(`e2e: listed after the check ${summary(await t.invoke('tracked_list'))}`);
}

// The service's failures, each answered on the two paths the program asks for: the compare
// request and the price check's. A rule stays until the next one replaces it.
// A price check through each of them could not be done, and says why.
const couldNot = (why) => `Couldn't check prices: ${why}. Nothing was changed; try again later.`;
const kFailures = [
  { name: '500', rule: { status: 500 }, check: couldNot("the price service's answer could not be used") },
  {
    name: 'invalid JSON',
    rule: { status: 200, mode: 'invalid-json' },
    check: couldNot("the price service's answer could not be used"),
  },
  {
    name: 'cut-off body',
    rule: { status: 200, mode: 'truncated' },
    check: couldNot("the price service's answer could not be used"),
  },
];
// Longer than the client's 12 s time-out: the request gets no answer at all.
const kSlowMs = 14000;
const kUncached = 'kindle paperwhite';
const kCached = 'ipad air';

async function network(t, base) {
  const { until, sleep } = probeHelpers(t);
  // The control requests come from the page's own network stack, not from the program's
  // client, so they never touch the program's offline flag.
  const knob = async (rule) => {
    for (const path of ['/api/compare', '/api/price-refresh']) {
      await fetch(`${base}/__standin/respond`, {
        method: 'POST',
        mode: 'no-cors',
        body: JSON.stringify(rule ? { path, ...rule } : { path, clear: true }),
      });
    }
  };
  const banner = () => document.querySelector('.offline[role="status"]');
  const shown = () => (banner() ? 'shown' : 'hidden');
  const netStates = () =>
    t.events
      .filter((e) => e.event === 'net-state')
      .map((e) => e.payload?.offline)
      .join(',');
  const cachedPath = `/api/compare?q=${encodeURIComponent(kCached)}`;
  const compare = (q) => t.invoke('compare', { q });
  const refresh = () => t.invoke('run_job', { id: 'price-refresh' });
  const ran = 'Ran “price-refresh”';
  const unreachable = couldNot("the price service can't be reached");
  const source = (r) => (r.ok ? r.value.cacheSource ?? r.value.source : `failed "${r.error}"`);

  // A good start: one watched product, and a stored compare answer to fall back to.
  await knob(null);
  await t.invoke('tracked_add', { query: kCached });
  const first = await t.invoke('api_get', { path: cachedPath });
  check(first.source === 'live', `the first answer came from ${first.source}`);
  check(banner() === null, 'the offline banner is shown at start');

  // Answers that are wrong but answers: whether the banner is up stays as it was.
  const failures = async (phase, offline) => {
    for (const { name, rule, check: checkFails } of kFailures) {
      await knob(rule);
      const uncached = await settle(compare(kUncached));
      const cached = await settle(t.invoke('api_get', { path: cachedPath }));
      const run = await settle(refresh());
      const list = await settle(t.invoke('tracked_list'));
      await sleep(150);  // an event sent with the answer would be in by now
      await t.log(
        `e2e: ${phase} ${name}: compare ${source(uncached)}; stored copy ${source(cached)}; ` +
          `${run.value ?? run.error}; list ${list.value?.length}; banner ${shown()}; ` +
          `net-state [${netStates()}]`,
      );
      check(!uncached.ok, `compare answered through a ${name}`);
      if (name === '500') {
        const url = `${base}/api/compare?q=${encodeURIComponent(kUncached)}`;
        check(uncached.error.startsWith(`HTTP 500 for ${url}: `), `${name}: ${uncached.error}`);
        check(cached.ok && cached.value.source === 'stale', `${name}: the stored copy was not used`);
      } else {
        check(!cached.ok, `${name}: the stored copy was used`);
      }
      check(run.error === checkFails, `run_job through a ${name}: ${run.value ?? run.error}`);
      check(list.value?.length === 1, `tracked_list through a ${name}: ${list.error}`);
      check((banner() !== null) === offline, `${name}: the banner is ${shown()}`);
      check(netStates() === (offline ? 'true' : ''), `${name}: net-state [${netStates()}]`);
    }
  };
  await failures('online', false);

  // No answer within the time-out: the offline banner comes; the page keeps working meanwhile.
  await knob({ delayMs: kSlowMs });
  const slowUncached = settle(compare(kUncached));
  const slowCached = settle(t.invoke('api_get', { path: cachedPath }));
  const slowRun = settle(refresh());
  const start = performance.now();
  // Commands answered while the slow compare was still out: a command queued behind the
  // request would answer only after the client's time-out.
  let comparing = true;
  slowUncached.then(() => (comparing = false));
  let slowest = 0;
  let calls = 0;
  let answeredMeanwhile = 0;
  while (banner() === null && performance.now() - start < 120000) {
    for (const call of [() => t.invoke('tracked_list'), () => t.invoke('product_info')]) {
      const r = await settle(call());
      check(r.ok, `a command failed while the service was slow: ${r.error}`);
      slowest = Math.max(slowest, r.ms);
      calls++;
      if (comparing) answeredMeanwhile++;
    }
    await sleep(100);
  }
  const shownAfter = performance.now() - start;
  const [u, c, r] = await Promise.all([slowUncached, slowCached, slowRun]);
  const seconds = (ms) => `${(ms / 1000).toFixed(1)} s`;
  await t.log(
    `e2e: slow: compare ${source(u)} after ${seconds(u.ms)}; stored copy ${source(c)}; ` +
      `${r.value ?? r.error} after ${seconds(r.ms)}; banner ${shown()} after ` +
      `${seconds(shownAfter)}; ${calls} commands meanwhile (${answeredMeanwhile} answered while ` +
      `the compare was out), the slowest ${slowest.toFixed(0)} ms; ` +
      `net-state [${netStates()}]`,
  );
  await t.log(`e2e: banner text ${banner()?.textContent.trim()}`);
  check(!u.ok && u.error.startsWith('network error: '), `slow: compare ${source(u)}`);
  // The client's time-out ends it, not the service's late answer (which would be a success).
  check(
    u.error === "network error: The price service didn't answer in time.",
    `slow: compare ended after ${seconds(u.ms)}: ${u.error}`,
  );
  check(u.ms > 11000, `slow: compare ended after ${seconds(u.ms)}, before the client's time-out`);
  check(c.ok && c.value.source === 'stale', `slow: stored copy ${source(c)}`);
  check(r.error === unreachable, `slow: run_job ${r.value ?? r.error}`);
  check(banner() !== null, 'slow: no banner');
  check(netStates() === 'true', `slow: net-state [${netStates()}]`);
  check(answeredMeanwhile > 0, `slow: no command answered while the compare was out (${calls} in all)`);
  const offline = await compare(kCached);
  await t.log(`e2e: offline compare of the watched product: ${offline.cacheSource}`);
  check(offline.cacheSource === 'cache', 'the watched product has no stored compare answer');

  await failures('offline', true);

  // The first good answer takes the banner away.
  await knob(null);
  const back = await settle(compare(kUncached));
  const gone = await settle(until('banner to go', () => banner() === null, 120000));
  const run = await refresh();
  const watched = (await t.invoke('tracked_list'))[0];
  await t.log(
    `e2e: back: compare ${source(back)}; banner ${shown()}; ${run}; watched ${watched.query} at ` +
      `${watched.lastPrice}; net-state [${netStates()}]`,
  );
  check(back.ok && back.value.cacheSource === 'live', `back: compare ${source(back)}`);
  check(run === ran, `back: run_job ${run}`);
  check(gone.ok, 'back: the banner stayed');
  check(netStates() === 'true,false', `back: net-state [${netStates()}]`);
}
