// Stands in front of each end-to-end page script, after the account's `credentials`: the waits
// the pages share. Each page says in `pageSays()` what to add to the message of a step that did
// not come.
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function until(step, check, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`step "${step}" did not come within ${ms} ms${pageSays()}`);
    await sleep(50);
  }
}

// Two frames, so that what the page checks or shows next is painted.
const twoFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
