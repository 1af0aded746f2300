// What every browser check waits with. e2e_browser_modules puts this file beside the
// installed modules, where the checks are copied to and import it from.

export const timeoutMs = Number(process.env.E2E_TIMEOUT || 20) * 1000;

// A failure the check expected to be able to report: its message is the whole story.
export function fail(message) {
  const error = new Error(message);
  error.expected = true;
  throw error;
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Polls fn every `every` ms until it returns something truthy; fails with what (or what())
// after the time-out.
export async function until(fn, what, ms = timeoutMs, every = 50) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await fn();
    if (value) return value;
    if (Date.now() > end) fail(`timed out waiting for ${typeof what === "function" ? await what() : what}`);
    await sleep(every);
  }
}
