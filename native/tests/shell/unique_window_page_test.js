// Runs inside the first launcher's page: minimises the window and reports once it is minimised, so
// that unique_window_test.mjs can see a second start raise it.
const bridge = window.__TORVANE_BRIDGE__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const call = (command, args = {}) => bridge.invoke(command, args);
async function until(check, ms = 10000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value || Date.now() > end) return value;
    await sleep(50);
  }
}
await call("plugin:window|minimize");
return { minimized: await until(() => call("plugin:window|is_minimized")) };
