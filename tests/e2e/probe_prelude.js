// Put in front of a probe, in the same page script, by e2e_probe (lib.sh): the helpers the
// probes share over a window's test object t (window.__zelmorTest of the test hooks).
//
//   const { until, $, text, press, sleep, onboard } = probeHelpers(t, limit);
//
//   until(what, ok, ms)   t.until, waiting `limit` ms (120 s unless given) when ms is not given
//   $(selector)          the page's first element that matches, or null
//   text(el)             the element's text with its white space folded ('' for no element)
//   press(label, scope)  waits for the enabled button of that text (in scope, else anywhere on
//                        the page) and clicks it
//   sleep(ms)            a promise that resolves after ms
//   onboard()            a first run's onboarding over the home page, gone through to its end
//                        with its own buttons, as a user would
function probeHelpers(t, limit = 120000) {
  const until = (what, ok, ms = limit) => t.until(what, ok, ms);
  const $ = (selector) => document.querySelector(selector);
  const text = (el) => el?.textContent.replace(/\s+/g, ' ').trim() ?? '';
  const press = async (label, scope = document) => {
    const button = await until(`the button "${label}"`, () =>
      [...scope.querySelectorAll('button')].find((b) => text(b) === label && !b.disabled),
    );
    button.click();
  };
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  const onboard = async () => {
    await until('the onboarding', () => $('.ob .panel'));
    await press('Next');
    await press('Next');
    await press('Start using Quorvantis');
    await until('the onboarding to close', () => !$('.ob'));
  };
  return { until, $, text, press, sleep, onboard };
}
