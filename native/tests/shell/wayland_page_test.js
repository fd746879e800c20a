// Runs inside the launcher's page on a Wayland compositor: waits for the sign-in screen, reports
// the window's size and frame, opens the log folder and minimises the window with the page's own
// control, and leaves the Return key opening the log folder; wayland_window_test.mjs judges it.
const bridge = window.__TORVANE_BRIDGE__;
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const call = (command, args = {}) => bridge.invoke(command, args);
const settle = (promise) => promise.then((value) => ({ ok: true, value }), (failure) => ({ ok: false, failure }));
async function until(check, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value || Date.now() > end) return value;
    await sleep(50);
  }
}
const result = {};
result.signInShown = await until(() => document.body.textContent.includes("Sign in to continue"), 60000);
result.size = await call("plugin:window|inner_size");
result.decorated = await call("plugin:window|is_decorated");
result.openLogFolder = await settle(call("open_log_folder"));
result.minimize = await settle(call("plugin:window|minimize"));
// Later, Return pressed in the window opens the log folder, as the player's press of OPEN LOG
// FOLDER does (and nothing else: the sign-in form is not sent).
document.addEventListener("keydown", (event) => {
  if (event.key !== "Enter") return;
  event.preventDefault();
  event.stopPropagation();
  call("open_log_folder");
}, true);
return result;
