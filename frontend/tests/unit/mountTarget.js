// What the unit tests that mount a component share: a fresh element of the document for each
// test to mount into; after the test the component is unmounted and the element removed.
//
//   const page = mountTarget();       // at the top of the file or a describe block
//   page.mount(Component, props)      // mounts into page.target; answers the component
//   page.unmount()                    // unmounts it before the test ends
//   const settle = settler(turns);    // await settle(): `turns` rounds of pending promises
//                                     // run, then Svelte's updates are flushed
import { afterEach, beforeEach } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';

export function mountTarget() {
  let view = null;
  const page = {
    target: null,
    mount(Component, props) {
      view = mount(Component, { target: page.target, props });
      return view;
    },
    unmount() {
      if (view) unmount(view);
      view = null;
    },
  };
  beforeEach(() => {
    page.target = document.createElement('div');
    document.body.append(page.target);
  });
  afterEach(() => {
    page.unmount();
    page.target.remove();
  });
  return page;
}

export const settler = (turns) => async () => {
  for (let i = 0; i < turns; i++) await Promise.resolve();
  flushSync();
};
