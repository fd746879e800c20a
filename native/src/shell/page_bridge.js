// The shell's bridge, injected into the top frame of the launcher's window before any page script
// runs. Calls travel as JSON text over the web view's message channel and come back as an envelope:
// {"ok": reply}, {"error": record} or {"refused": text}. The promise rejects with the launcher's
// error record itself, or with a plain text for the shell's own refusals.
(() => {
  "use strict";
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.torvane;
  if (!channel || window.__TORVANE_BRIDGE__) return;
  const post = channel.postMessage.bind(channel);
  const parse = JSON.parse;
  const stringify = JSON.stringify;

  function invoke(command, args) {
    let message;
    try {
      message = stringify({ command: String(command), args: args === undefined ? {} : args });
    } catch (_) {
      return Promise.reject("The call's arguments cannot be sent to the launcher.");
    }
    return post(message).then(
      (answer) => {
        const envelope = parse(answer);
        if (Object.prototype.hasOwnProperty.call(envelope, "ok")) return envelope.ok;
        if (Object.prototype.hasOwnProperty.call(envelope, "error")) throw envelope.error;
        throw String(envelope.refused);
      },
      () => {
        throw "The launcher's command bridge failed.";
      },
    );
  }

  const callbacks = new Map();
  let nextCallback = 1;
  function registerCallback(callback) {
    const id = nextCallback++;
    callbacks.set(id, callback);
    return id;
  }
  function unregisterCallback(id) {
    callbacks.delete(id);
  }
  // Called by the shell with the event's name and its payload as JSON text: data, never script.
  function deliver(handler, event, eventId, payload) {
    const callback = callbacks.get(handler);
    if (callback) callback({ event, id: eventId, payload: parse(payload) });
  }

  // Drag strips: press and move drags the window, a double click toggles maximise.
  const DRAG_REGION = "data-torvane-drag-region";
  let pressed = false;
  function onDragRegion(event) {
    const target = event.target;
    return target instanceof Element && target.closest("[" + DRAG_REGION + "]") !== null;
  }
  document.addEventListener(
    "mousedown",
    (event) => {
      pressed = false;
      if (event.button !== 0 || !onDragRegion(event)) return;
      event.preventDefault();
      if (event.detail === 2) invoke("plugin:window|internal_toggle_maximize", {}).catch(() => {});
      else pressed = true;
    },
    true,
  );
  document.addEventListener(
    "mousemove",
    (event) => {
      if (!pressed) return;
      pressed = false;
      if ((event.buttons & 1) !== 0) invoke("plugin:window|start_dragging", {}).catch(() => {});
    },
    true,
  );
  document.addEventListener("mouseup", () => (pressed = false), true);

  // Live regions. WebKitGTK raises no accessibility event when a live region's text changes, and a
  // screen reader hears nothing of them; the shell says each new sentence instead (its announcer).
  // A region says its whole text once the text has settled: when it changes, when a region is
  // inserted on its own with a text (a notice that appears), never for the regions that come with
  // a new screen or view (their text is what the screen shows, not news), and a region inside
  // another one that changed is said with it. A region changing without pause is said at most
  // every few seconds.
  const announcements = handlers.torvaneAnnounce;
  const LIVE_REGION = '[role="alert"],[role="status"],[aria-live="polite"],[aria-live="assertive"]';
  const SETTLE_MS = 200;
  const LONGEST_WAIT_MS = 2000;
  const said = new WeakMap();
  const pending = new Set();
  let timer = null;
  let firstPending = 0;

  function sentenceOf(region) {
    const lines = region.innerText.split("\n").map((line) => line.trim()).filter((line) => line !== "");
    return lines.reduce((text, line) => (text === "" ? line : /[.!?:…]$/.test(text) ? text + " " + line : text + ". " + line), "");
  }
  function outermostRegion(node) {
    let region = null;
    for (let element = node instanceof Element ? node : node.parentElement; element; element = element.parentElement) {
      if (element.matches(LIVE_REGION)) region = element;
    }
    return region;
  }
  function flush() {
    timer = null;
    for (const region of pending) {
      if (!region.isConnected) continue;
      const sentence = sentenceOf(region);
      if (sentence !== "" && sentence !== said.get(region)) announcements.postMessage(sentence);
      said.set(region, sentence);
    }
    pending.clear();
  }
  function changed(region) {
    pending.add(region);
    const now = Date.now();
    if (timer === null) firstPending = now;
    else if (now - firstPending < LONGEST_WAIT_MS) clearTimeout(timer);
    else return;
    timer = setTimeout(flush, SETTLE_MS);
  }
  function observe(records) {
    for (const record of records) {
      for (const added of record.addedNodes) {
        if (!(added instanceof Element)) continue;
        // Regions that come within a larger new part of the page start from what they show.
        for (const region of added.querySelectorAll(LIVE_REGION)) if (!said.has(region)) said.set(region, sentenceOf(region));
      }
      const region = outermostRegion(record.target);
      if (region !== null) changed(region);
      else {
        for (const added of record.addedNodes) {
          if (added instanceof Element && added.matches(LIVE_REGION)) changed(added);
        }
      }
    }
  }
  // A screen reader says nothing when the focus lands on a heading, as it does when a view or a
  // screen opens and places the focus on its heading; the shell says the heading instead.
  const HEADING = 'h1,h2,h3,h4,h5,h6,[role="heading"]';
  function focusedHeading(event) {
    const target = event.target;
    if (target instanceof Element && target.matches(HEADING)) announcements.postMessage(sentenceOf(target));
  }
  if (announcements) {
    document.addEventListener("focusin", focusedHeading, true);
    const start = () => {
      for (const region of document.querySelectorAll(LIVE_REGION)) said.set(region, sentenceOf(region));
      new MutationObserver(observe).observe(document.documentElement, { subtree: true, childList: true, characterData: true });
    };
    if (document.documentElement) start();
    else document.addEventListener("DOMContentLoaded", start, { once: true });
  }

  Object.defineProperty(window, "__TORVANE_BRIDGE__", {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
