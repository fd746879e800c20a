// Every screen, view and state through axe-core (WCAG 2.0 A and AA, 2.1 AA, 2.2 AA) in both themes,
// at the window's opening and smallest sizes, at text scale 100 % and 125 %: not one violation.
// axe is placed in the page before its scripts, outside the page's own content security policy,
// which stays exactly the launcher's; one browser and one page serve every state.
import { createRequire } from "node:module";
import type { Locator, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { downloadRecord, installRecord } from "../src/commands/samples";
import { Harness, release, settled, standing, violations, type Outcome } from "./harness";
import { AUTH_SCREENS, EVERY_SCREEN, VIEWS } from "./screens";

declare global {
  interface Window {
    axe: { run: (context: Document, options: object) => Promise<{ violations: AxeViolation[] }> };
  }
}
type AxeViolation = { id: string; impact: string; help: string; nodes: { target: string[]; failureSummary: string }[] };

const AXE_SCRIPT = createRequire(import.meta.url).resolve("axe-core/axe.min.js");
const TAGS = ["wcag2a", "wcag2aa", "wcag21aa", "wcag22aa"];
const SIZES = [
  { width: 1440, height: 900 },
  { width: 900, height: 620 },
];
const THEMES = [
  { name: "standard", highContrast: "false" },
  { name: "high contrast", highContrast: "true" },
];
const SCALES = [100, 125];

type State = {
  name: string;
  signedIn: boolean;
  standing?: Record<string, Outcome>;
  reach: (page: Page) => Promise<void>;
  // Run again after every change of size, theme or scale (a hover is lost when the layout moves).
  settle?: (page: Page) => Promise<void>;
};

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const hovering = (target: (page: Page) => Locator) => async (page: Page) => {
  await target(page).hover();
};

const completed = { ...downloadRecord, state: "completed", downloadedBytes: 300, etaSeconds: 0, message: "Download completed and every file passed SHA-256 verification." };
const downloadsIn = (name: string, download: object, ready: string, install?: object): State => ({
  name,
  signedIn: true,
  standing: { get_download_state: { reply: download }, ...(install ? { get_install_state: { reply: install } } : {}) },
  reach: async (page) => {
    await button(page, "Downloads").click();
    await button(page, ready).waitFor();
  },
});
const settingsCategory = (category: string): State => ({
  name: `settings ${category}`,
  signedIn: true,
  reach: async (page) => {
    await page.getByRole("button", { name: "Open launcher settings" }).click();
    await page.getByRole("heading", { name: "Downloads", level: 2 }).waitFor();
    await button(page, category).click();
    await page.getByRole("heading", { name: category, level: 2 }).waitFor();
  },
});

const STATES: State[] = [
  ...[...AUTH_SCREENS, ...VIEWS].map(({ name, signedIn, reach }) => ({ name, signedIn, reach })),
  {
    name: "failed sign-in",
    signedIn: false,
    standing: { authenticate: { error: { kind: "emailVerificationRequired", message: "Verify your email before signing in." } } },
    reach: async (page) => {
      await page.getByLabel("Username").fill("ada");
      await page.getByLabel("Password").fill("secret-pass");
      await button(page, "SIGN IN").click();
      await button(page, "VERIFY EMAIL").waitFor();
    },
  },
  { name: "login, SIGN IN hovered", signedIn: false, reach: () => Promise.resolve(), settle: hovering((page) => button(page, "SIGN IN")) },
  {
    name: "create, CREATE ACCOUNT hovered",
    signedIn: false,
    reach: (page) => AUTH_SCREENS.find((screen) => screen.name === "create")!.reach(page),
    settle: hovering((page) => button(page, "CREATE ACCOUNT")),
  },
  downloadsIn("downloads downloading", downloadRecord, "PAUSE"),
  downloadsIn("downloads paused", { ...downloadRecord, state: "paused", speedBytesPerSecond: 0, message: "Download paused." }, "RESUME"),
  downloadsIn("downloads completed", completed, "APPLY UPDATE"),
  downloadsIn("downloads applying", completed, "APPLYING…", installRecord),
  ...["General", "Game Install", "Notifications", "Language", "Accessibility"].map(settingsCategory),
];

const harness = new Harness();
let page: Page;

beforeAll(async () => {
  await harness.start();
  // The start record is held on every load, so that the start placeholder can be checked too.
  page = await harness.open({ standing: { ...EVERY_SCREEN, bootstrap: { hold: true } }, initScripts: [AXE_SCRIPT] });
});
afterAll(() => harness.stop());

// Runs axe in every theme, size and scale; gives one line per violating element.
async function everyWay(state: string, settle?: (page: Page) => Promise<void>) {
  const found: string[] = [];
  for (const size of SIZES) {
    await page.setViewportSize(size);
    for (const theme of THEMES) {
      for (const scale of SCALES) {
        await page.evaluate(
          ([highContrast, percent]) => {
            const root = document.documentElement;
            root.dataset.highContrast = highContrast;
            // Transitions end at once; every colour is still read only once they have ended.
            root.dataset.reducedMotion = "true";
            root.style.fontSize = `${percent}%`;
          },
          [theme.highContrast, scale] as const,
        );
        // Away from every control unless the state is a hover, so that no hover starts mid-check.
        await (settle ? settle(page) : page.mouse.move(0, 0));
        await settled(page);
        const results = await page.evaluate((tags) => window.axe.run(document, { runOnly: { type: "tag", values: tags }, resultTypes: ["violations"] }), TAGS);
        for (const violation of results.violations) {
          for (const node of violation.nodes) {
            found.push(`${state}, ${theme.name}, ${size.width} x ${size.height}, ${scale} %: ${violation.id} (${violation.impact}) at ${node.target.join(" ")}: ${node.failureSummary.replace(/\s+/g, " ")}`);
          }
        }
      }
    }
  }
  return found;
}

// A fresh page, its start placeholder shown until the start record is let through.
async function restart() {
  await page.setViewportSize(SIZES[0]);
  await page.goto(harness.url);
  await page.getByRole("main", { name: "Starting Torvane" }).waitFor();
}

async function letStart() {
  await release(page, "bootstrap", { reply: { channel: "preview", state: "loginRequired" } });
  await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
}

async function signIn() {
  await page.getByLabel("Username").fill("ada");
  await page.getByLabel("Password").fill("secret-pass");
  await button(page, "SIGN IN").click();
  await page.getByRole("tablist", { name: "Home content" }).waitFor();
  await page.getByText("1.2.3", { exact: true }).waitFor();
}

describe("axe-core finds no violation", () => {
  it("on the start placeholder", async () => {
    await restart();
    expect(await everyWay("start")).toEqual([]);
    expect(await violations(page)).toEqual([]);
  });

  it.each(STATES.map((state) => [state.name, state] as const))("on %s", async (name, state) => {
    await restart();
    if (state.standing) await standing(page, state.standing);
    await letStart();
    if (state.signedIn) await signIn();
    await state.reach(page);
    expect(await everyWay(name, state.settle)).toEqual([]);
    expect(await violations(page)).toEqual([]);
  });
});

// What the markup tells a screen reader beyond axe's rules.
describe("what assistive technology is told", () => {
  it("no field reads invalid before the player has typed or submitted", async () => {
    await restart();
    await letStart();
    for (const label of ["Username", "Password"]) expect(await page.getByLabel(label).getAttribute("aria-invalid")).toBe("false");
  });

  it("home has a first-level heading, and the maximise control states whether it is pressed", async () => {
    await restart();
    await letStart();
    expect(await page.getByRole("button", { name: "Toggle maximize" }).getAttribute("aria-pressed")).toBe("false");
    await signIn();
    expect(await page.getByRole("heading", { level: 1 }).allInnerTexts()).toEqual(["YOUR LEGEND\nBEGINS HERE"]);
    expect(await page.getByRole("heading", { name: "Your legend begins here", level: 1 }).count()).toBe(1);
  });
});
