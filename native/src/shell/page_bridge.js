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

  Object.defineProperty(window, "__TORVANE_BRIDGE__", {
    value: Object.freeze({ invoke, registerCallback, unregisterCallback, deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
