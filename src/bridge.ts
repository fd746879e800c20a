// The page's only road to the launcher's shell. The shell places its bridge object in the page's
// global scope before any page script runs; when it is missing the page runs outside the shell
// (the browser preview) and every caller decides what to do without it.

type BridgeEvent = { event: string; id: number; payload: unknown };

interface ShellBridge {
  // Resolves with the command's reply; rejects with the launcher's error record, or with a plain
  // text when the shell itself refuses the call.
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  registerCallback(callback: (event: BridgeEvent) => void): number;
  unregisterCallback(id: number): void;
}

declare global {
  interface Window {
    __TORVANE_BRIDGE__?: ShellBridge;
  }
}

// The attribute that makes an element a drag strip: press and move drags the window, a double
// click toggles maximise. The shell's bridge script handles it; the page only sets it.
export const DRAG_REGION_ATTRIBUTE = "data-torvane-drag-region";

const NO_BRIDGE = "The launcher's command bridge is not available.";

function bridge(): ShellBridge | undefined {
  return window.__TORVANE_BRIDGE__;
}

// Decided anew at every call, as the page may be opened outside the shell at any time.
export function hasBridge(): boolean {
  return bridge() !== undefined;
}

export function invoke(command: string, args: Record<string, unknown> = {}): Promise<unknown> {
  const shell = bridge();
  if (!shell) return Promise.reject(NO_BRIDGE);
  return shell.invoke(command, args);
}

// Subscribes to a named state event; resolves with the action that ends the subscription.
export async function listen(event: string, handler: (payload: unknown) => void): Promise<() => void> {
  const shell = bridge();
  if (!shell) throw NO_BRIDGE;
  const handlerId = shell.registerCallback((delivered) => handler(delivered.payload));
  let eventId: unknown;
  try {
    eventId = await shell.invoke("plugin:event|listen", { event, target: { kind: "Any" }, handler: handlerId });
  } catch (failure) {
    shell.unregisterCallback(handlerId);
    throw failure;
  }
  return () => {
    shell.unregisterCallback(handlerId);
    shell.invoke("plugin:event|unlisten", { event, eventId }).catch(() => undefined);
  };
}

// The page's window controls act on the current window; a failure is the caller's to ignore.
export const currentWindow = {
  minimize: () => invoke("plugin:window|minimize"),
  toggleMaximize: () => invoke("plugin:window|toggle_maximize"),
  close: () => invoke("plugin:window|close"),
  isMaximized: () => invoke("plugin:window|is_maximized"),
};
