// Runs inside the launcher's page (test builds run it once the page has loaded) and returns what it
// saw; window_test.mjs judges it.
const bridge = window.__TORVANE_BRIDGE__;
const result = {};
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const settle = (promise) =>
  promise.then(
    (value) => ({ ok: true, value }),
    (failure) => ({ ok: false, failure, failureType: typeof failure }),
  );
async function until(check, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const value = await check();
    if (value || Date.now() > end) return value;
    await sleep(50);
  }
}
const call = (command, args = {}) => bridge.invoke(command, args);

result.bridge = typeof bridge === "object" && bridge !== null;
// The page leaves its start placeholder for the sign-in screen once bootstrap has answered; the
// launcher's own display settings are applied to the root when get_settings answers, before or
// after that.
result.signInShown = await until(() => document.body.textContent.includes("Sign in to continue"), 60000);
await until(() => document.documentElement.style.fontSize !== "");
result.rootFontSize = document.documentElement.style.fontSize;
result.rootHighContrast = document.documentElement.getAttribute("data-high-contrast");
result.initialSize = await call("plugin:window|inner_size");
result.initialPosition = await call("plugin:window|outer_position");
result.decorated = await call("plugin:window|is_decorated");
result.bootstrap = await settle(call("bootstrap"));

// The policy: no inline script, no fetch of any address.
const violations = [];
document.addEventListener("securitypolicyviolation", (event) => violations.push(event.violatedDirective));
window.__inlineScriptRan = false;
const inline = document.createElement("script");
inline.textContent = "window.__inlineScriptRan = true;";
document.body.appendChild(inline);
result.fetchOwn = await settle(fetch("torvane://localhost/index.html").then((response) => response.status));
result.fetchLoopback = await settle(fetch("http://127.0.0.1:9/").then((response) => response.status));
const frame = document.createElement("iframe");
frame.src = "torvane://localhost/index.html";
document.body.appendChild(frame);
// The frame's refusal is reported once its load is tried: waited for, with the other two.
await until(() => ["script-src", "connect-src", "frame-src"].every((directive) => violations.some((seen) => seen.startsWith(directive))));
result.inlineScriptRan = window.__inlineScriptRan;

// Nothing leaves the launcher's page: no other address, no new window, no permission. The address
// is one the web view itself would go to (it refuses a restricted port such as 9 before asking the
// launcher), so only the launcher's own policy stands in the way.
const outside = "https://example.invalid/";
result.newWindow = window.open(outside, "_blank");
const link = document.createElement("a");
link.href = outside;
document.body.appendChild(link);
link.click();
// The window's refusal of the link is its only trace: waited for, then the page is still this one.
result.refusedNavigations = await until(async () => {
  const refused = await call("test:refused_navigations");
  return refused.includes(link.href) ? refused : null;
});
result.addressAfterLink = location.href;
result.notificationPermission =
  typeof Notification === "undefined" ? "unavailable" : await Notification.requestPermission();
result.violations = violations;

// Shell commands outside the grants are refused with a plain text; the launcher's are not.
result.maximize = await settle(call("plugin:window|maximize"));
result.hide = await settle(call("plugin:window|hide"));
result.unknown = await settle(call("no_such_command"));
result.visibleAfterHide = await call("plugin:window|is_visible");

// An asynchronous reply comes back from the runtime's thread; an error record rejects as itself.
result.asyncEcho = await settle(call("test_async_echo", { value: "echo" }));
const settings = await call("get_settings");
result.settingsError = await settle(call("update_settings", { settings: { ...settings, textScale: 105 } }));

result.toggle = await settle(call("plugin:window|toggle_maximize"));
result.maximizedAfterToggle = await until(() => call("plugin:window|is_maximized"));
result.toggleBack = await settle(call("plugin:window|toggle_maximize"));
result.restoredAfterToggle = await until(async () => !(await call("plugin:window|is_maximized")));

result.minimize = await settle(call("plugin:window|minimize"));
result.minimizedAfterMinimize = await until(() => call("plugin:window|is_minimized"));
await call("test:present");
result.restoredAfterPresent = await until(async () => !(await call("plugin:window|is_minimized")));

// The window cannot shrink below its minimum size.
await call("test:resize", { width: 600, height: 400 });
result.sizeAfterShrink = await until(async () => {
  const size = await call("test:size");
  return size.width !== 1440 || size.height !== 900 ? size : null;
});
result.sizeAfterShrink ??= await call("test:size");
await call("test:resize", { width: 1440, height: 900 });
await until(async () => (await call("test:size")).width === 1440);

// State events reach a subscribed handler as data, and stop once it unsubscribes.
const received = [];
const handler = bridge.registerCallback((event) => received.push(event));
const eventId = await call("plugin:event|listen", { event: "download-state", target: { kind: "Any" }, handler });
const payload = { state: "idle", message: "</script><b>'\"\\u2028", totalBytes: 7 };
await call("test:emit", { event: "download-state", payload });
await call("test:emit", { event: "install-state", payload: { state: "idle" } });
await until(() => received.length > 0, 30000);
result.eventReceived = received.slice();
result.eventPayloadMatches = received.length === 1 && JSON.stringify(received[0].payload) === JSON.stringify(payload);
await call("plugin:event|unlisten", { event: "download-state", eventId });
bridge.unregisterCallback(handler);
// Events arrive in the order they are sent: once a later one has reached a handler still
// listening, the one sent after the unlisten would have arrived too.
const later = [];
const laterHandler = bridge.registerCallback((event) => later.push(event));
await call("plugin:event|listen", { event: "install-state", target: { kind: "Any" }, handler: laterHandler });
await call("test:emit", { event: "download-state", payload });
await call("test:emit", { event: "install-state", payload: { state: "idle" } });
await until(() => later.length > 0, 30000);
result.eventsAfterUnlisten = received.length;

// The log folder opens in the desktop's folder handler, started with the window's launch context.
result.openLogFolder = await settle(call("open_log_folder"));

// The page's close control ends the launcher; the test takes its screenshot first.
setTimeout(() => call("plugin:window|close").catch(() => undefined), 3000);
return result;
