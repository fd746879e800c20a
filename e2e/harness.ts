// Launches Debian's Chromium against the built page, with a scripted stand-in for the shell's
// bridge placed in the page before any page script runs.
import { join, resolve } from "node:path";
import { chromium, type Browser, type BrowserContext, type Page } from "playwright-core";
import { settingsRecord } from "../src/commands/samples";
import { startPageServer, type PageServer } from "./server";

export { settingsRecord };

export const ROOT = resolve(import.meta.dirname, "..");
export const ARTIFACTS = join(ROOT, "test-artifacts");

export type Outcome = { reply: unknown } | { error: unknown } | { hold: true };
export type Script = Record<string, Outcome[]>;

type Recorded = { command: string; args: Record<string, unknown> };

declare global {
  interface Window {
    __fake: {
      calls: Recorded[];
      script: Script;
      standing: Record<string, Outcome>;
      held: Record<string, { resolve: (value: unknown) => void; reject: (reason: unknown) => void }[]>;
      callbacks: Record<number, (event: { event: string; id: number; payload: unknown }) => void>;
      listeners: Record<string, number[]>;
    };
    __policyViolations: string[];
  }
}

// Runs inside the page before its scripts. It also counts every policy violation.
function pageSetup({ script, standing, withBridge }: { script: Script; standing: Record<string, Outcome>; withBridge: boolean }) {
  window.__policyViolations = [];
  document.addEventListener("securitypolicyviolation", (event) => {
    window.__policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
  });
  if (!withBridge) return;
  const fake = (window.__fake = { calls: [], script, standing, held: {}, callbacks: {}, listeners: {} });
  let nextId = 1;
  window.__TORVANE_BRIDGE__ = {
    invoke(command: string, args: Record<string, unknown>) {
      fake.calls.push({ command, args: JSON.parse(JSON.stringify(args)) });
      const outcome = fake.script[command]?.shift() ?? fake.standing[command];
      if (!outcome) {
        if (command === "plugin:event|listen") {
          const event = String(args.event);
          fake.listeners[event] = [...(fake.listeners[event] ?? []), Number(args.handler)];
          return Promise.resolve(nextId++);
        }
        if (command.startsWith("plugin:")) return Promise.resolve(null);
        return Promise.reject(`Command ${command} not found`);
      }
      if ("hold" in outcome) {
        return new Promise((resolve, reject) => {
          (fake.held[command] ??= []).push({ resolve, reject });
        });
      }
      return "error" in outcome ? Promise.reject(outcome.error) : Promise.resolve(outcome.reply);
    },
    registerCallback(callback: (event: { event: string; id: number; payload: unknown }) => void) {
      const id = nextId++;
      fake.callbacks[id] = callback;
      return id;
    },
    unregisterCallback(id: number) {
      delete fake.callbacks[id];
    },
  };
}


const STANDING: Record<string, Outcome> = {
  bootstrap: { reply: { channel: "preview", state: "loginRequired" } },
  get_settings: { reply: settingsRecord },
};

const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

export type OpenOptions = {
  script?: Script;
  standing?: Record<string, Outcome>;
  withBridge?: boolean;
  size?: { width: number; height: number };
  clock?: boolean;
  // Files run in the page before its own scripts, outside its content security policy.
  initScripts?: string[];
};

// A page whose test drives its clock sees this time when it loads, and later only what the test adds.
const FAKE_CLOCK_START = new Date("2026-01-05T09:00:00Z");
const FAKE_CLOCK_PAUSED = new Date("2026-01-05T10:00:00Z");

// One browser per test file; every page gets its own browser context, a fresh profile of its own
// (no storage, cookies or cache shared with another page), so nothing carries over between tests.
export class Harness {
  private server!: PageServer;
  private browser!: Browser;
  private contexts: BrowserContext[] = [];

  async start() {
    this.server = await startPageServer(join(ROOT, "dist"));
    this.browser = await chromium.launch({ executablePath: "/usr/bin/chromium", args: CHROMIUM_ARGS, timeout: 60_000 });
  }

  get policy() {
    return this.server.policy;
  }

  get url() {
    return this.server.url;
  }

  async open(options: OpenOptions = {}): Promise<Page> {
    const context = await this.browser.newContext({ viewport: options.size ?? { width: 1440, height: 900 } });
    this.contexts.push(context);
    const page = await context.newPage();
    page.setDefaultTimeout(20_000);
    if (options.clock) {
      // Paused before the page loads: its timers fire only in the test's runFor, never as real
      // seconds pass. The clock runs from its install to the pause, so the pause is set well ahead.
      await page.clock.install({ time: FAKE_CLOCK_START });
      await page.clock.pauseAt(FAKE_CLOCK_PAUSED);
    }
    for (const path of options.initScripts ?? []) await page.addInitScript({ path });
    await page.addInitScript(pageSetup, {
      script: options.script ?? {},
      standing: { ...STANDING, ...options.standing },
      withBridge: options.withBridge ?? true,
    });
    await page.goto(this.server.url);
    return page;
  }

  // Closes the pages opened so far, each with its context.
  async closePages() {
    for (const context of this.contexts.splice(0)) await context.close().catch(() => undefined);
  }

  async stop() {
    await this.closePages();
    await this.browser?.close();
    await this.server?.close();
  }
}

export const calls = (page: Page, command?: string) =>
  page.evaluate((name) => window.__fake.calls.filter((call) => !name || call.command === name), command);

export const queue = (page: Page, command: string, ...outcomes: Outcome[]) =>
  page.evaluate(([name, added]) => {
    window.__fake.script[name] = [...(window.__fake.script[name] ?? []), ...added];
  }, [command, outcomes] as const);

// Replaces standing answers of the page from now on.
export const standing = (page: Page, answers: Record<string, Outcome>) =>
  page.evaluate((added) => {
    Object.assign(window.__fake.standing, added);
  }, answers);

// Answers the oldest held call of the command, once the page has made one.
export const release = async (page: Page, command: string, outcome: { reply: unknown } | { error: unknown }) => {
  await page.waitForFunction((name) => (window.__fake.held[name]?.length ?? 0) > 0, command);
  return page.evaluate(([name, result]) => {
    const waiting = window.__fake.held[name]!.shift()!;
    if ("error" in result) waiting.reject(result.error);
    else waiting.resolve(result.reply);
  }, [command, outcome] as const);
};

// Resolves once every transition and animation of the page that comes to an end has ended (an
// endless one, such as a spinner, keeps its look), so a colour read next is the final one and not
// one on its way there. A hover or a theme switch starts its transitions at the next style
// update, which document.getAnimations() itself brings about.
export const settled = (page: Page) =>
  page.waitForFunction(() => document.getAnimations().every((animation) => animation.effect?.getComputedTiming().endTime === Infinity));

export const violations = (page: Page) => page.evaluate(() => window.__policyViolations);

// Delivers a state event to every live subscription of the page once it has one (the page
// subscribes while it renders, so an event sent before would be lost); gives how many received it.
export const emit = async (page: Page, event: string, payload: unknown) => {
  await page.waitForFunction((name) => (window.__fake.listeners[name] ?? []).some((id) => id in window.__fake.callbacks), event);
  return page.evaluate(([name, body]) => {
    const live = (window.__fake.listeners[name] ?? []).filter((id) => id in window.__fake.callbacks);
    for (const id of live) window.__fake.callbacks[id]({ event: name, id, payload: body });
    return live.length;
  }, [event, payload] as const);
};
