// Runs inside a first launcher's page: reports the channel the launcher says it is, its window's
// title and its application identifier, then minimises the window and reports once it is
// minimised, so that unique_window_test.mjs and channel_windows_test.mjs can see which window a
// second start raises.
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
const { channel } = await call("bootstrap");
const title = await call("plugin:window|title");
const identifier = await call("plugin:app|identifier");
await call("plugin:window|minimize");
return { channel, title, identifier, minimized: await until(() => call("plugin:window|is_minimized")) };
