// Calls the native side again while it is not ready yet.
export const kTries = 40;
export const kRetryDelayMs = 150;

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Answers the first success of `call`; after `tries` failures, each followed by the delay,
// fails with the last error.
export async function retry(call, tries = kTries, delayMs = kRetryDelayMs) {
  let last;
  for (let i = 0; i < tries; i++) {
    try {
      return await call();
    } catch (error) {
      last = error;
      await sleep(delayMs);
    }
  }
  throw last;
}
