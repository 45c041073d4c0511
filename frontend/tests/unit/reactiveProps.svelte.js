// Properties a test can change after mounting: the component redraws as its parent would.
export function reactiveProps(initial) {
  const props = $state(initial);
  return props;
}
