// A stand-in for the shell's bridge: it records every call and answers from a script the test
// writes, so a test decides what each command replies and when.
import { afterEach } from "vitest";

export type Deferred<T> = {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
};

export function deferred<T = unknown>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

type Outcome = { reply: unknown } | { error: unknown } | { pending: Deferred<unknown> };
type Delivered = { event: string; id: number; payload: unknown };

export type FakeBridge = ReturnType<typeof installFakeBridge>;

export function installFakeBridge() {
  const calls: { command: string; args: Record<string, unknown> }[] = [];
  const queued = new Map<string, Outcome[]>();
  const standing = new Map<string, Outcome>();
  const callbacks = new Map<number, (event: Delivered) => void>();
  const listeners = new Map<string, number>();
  let nextId = 1;

  function outcomeFor(command: string, args: Record<string, unknown>): Outcome {
    const next = queued.get(command)?.shift() ?? standing.get(command);
    if (next) return next;
    if (command === "plugin:event|listen") {
      listeners.set(String(args.event), Number(args.handler));
      return { reply: nextId++ };
    }
    if (command.startsWith("plugin:")) return { reply: null };
    return { error: `Command ${command} not found` };
  }

  window.__TORVANE_BRIDGE__ = {
    invoke(command, args) {
      calls.push({ command, args });
      const outcome = outcomeFor(command, args);
      if ("pending" in outcome) return outcome.pending.promise;
      return "error" in outcome ? Promise.reject(outcome.error) : Promise.resolve(outcome.reply);
    },
    registerCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
  };

  const enqueue = (command: string, outcome: Outcome) => {
    queued.set(command, [...(queued.get(command) ?? []), outcome]);
  };

  return {
    calls,
    callsOf: (command: string) => calls.filter((call) => call.command === command).map((call) => call.args),
    // Every call of the command answers so from now on (unless a queued answer comes first).
    always: (command: string, reply: unknown) => standing.set(command, { reply }),
    reply: (command: string, reply: unknown) => enqueue(command, { reply }),
    fail: (command: string, error: unknown) => enqueue(command, { error }),
    hold: (command: string) => {
      const pending = deferred<unknown>();
      enqueue(command, { pending });
      return pending;
    },
    emit(event: string, payload: unknown) {
      const handler = listeners.get(event);
      const callback = handler === undefined ? undefined : callbacks.get(handler);
      callback?.({ event, id: handler ?? 0, payload });
    },
    isListening: (event: string) => {
      const handler = listeners.get(event);
      return handler !== undefined && callbacks.has(handler);
    },
  };
}

export function removeBridge() {
  delete window.__TORVANE_BRIDGE__;
}

afterEach(removeBridge);
