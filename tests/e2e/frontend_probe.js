// Run in each window's page by the development build's QUORVANTIS_TEST_SCRIPT hook: checks
// the real pages from the embedded assets and what their security policy lets them do, and
// reports each finding as a "[js] e2e: …" log line.
__zelmorTest.run(async (t) => {
  const violations = [];
  document.addEventListener('securitypolicyviolation', (e) => {
    violations.push(`${e.effectiveDirective} ${e.blockedURI}`);
  });
  const { until, sleep } = probeHelpers(t);
  const settle = () => sleep(150);

  if (t.label === 'quick') {
    await t.log(`e2e: quick page ${location.pathname} body=${document.body.className}`);
    return;
  }

  await until('rail', () => document.querySelectorAll('nav.rail button').length === 7);
  const rail = document.querySelector('nav.rail');
  const logo = rail.querySelector('img.logo');
  await until('logo', () => logo.complete);
  await t.log(
    `e2e: shell drawn buttons=${rail.querySelectorAll('button').length} ` +
      `rail=${getComputedStyle(rail).backgroundColor} logo=${logo.naturalWidth}x${logo.naturalHeight} ` +
      `on=${rail.querySelector('button.on')?.title}`,
  );

  const missing = await fetch('/assets/missing-00000000.js');
  await t.log(`e2e: missing asset status ${missing.status}`);

  const info = await t.invoke('product_info');
  const own = await fetch(`${info.base}/api/ext-info`).then(
    (r) => `status ${r.status}`,
    (e) => `failed ${e}`,
  );
  await t.log(`e2e: product host fetch ${own}`);
  const other = new URL(info.base);
  other.hostname = 'localhost';
  const blocked = await fetch(`${other.href}api/ext-info`).then(
    (r) => `status ${r.status}`,
    () => 'failed',
  );
  await settle();
  const connect = violations.filter((v) => v.startsWith('connect-src'));
  await t.log(`e2e: other host fetch ${blocked}; violations ${connect.join(', ')}`);

  const script = document.createElement('script');
  script.textContent = 'window.__inlineRan = true;';
  document.head.append(script);
  await settle();
  const inline = violations.filter((v) => v.startsWith('script-src'));
  await t.log(`e2e: inline script ran=${window.__inlineRan === true} violations ${inline.join(', ')}`);

  // A style element the page sets applies.
  const style = document.createElement('style');
  style.textContent = 'nav.rail { outline: 3px solid rgb(1, 2, 3); }';
  document.head.append(style);
  await t.log(`e2e: inline style outline=${getComputedStyle(rail).outlineColor}`);
  style.remove();

  const opened = await t.invoke('shell|open_url', { url: 'file:///etc/hostname' }).then(
    () => 'opened',
    (e) => `refused: ${e}`,
  );
  await t.log(`e2e: open_url file ${opened}`);
  await t.log('e2e: main done');
});
