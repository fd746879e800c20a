// Every screen from the keyboard: the screen's first field or action has the focus when it opens,
// Enter there sends the screen's command, Tab goes through the content before it reaches the
// window controls, and every stop on the way shows a ring that nothing cuts off.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { calls, Harness, settingsRecord, violations } from "./harness";
import { EVERY_SCREEN, EVERY_SCREEN_LIST, ringFault } from "./screens";

const harness = new Harness();
const opened: Page[] = [];

beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(async () => {
  for (const page of opened.splice(0)) expect(await violations(page)).toEqual([]);
  await harness.closePages();
});

async function open(screenName: string, highContrast = false) {
  const screen = EVERY_SCREEN_LIST.find((candidate) => candidate.name === screenName)!;
  const page = await harness.open({ standing: { ...EVERY_SCREEN, get_settings: { reply: { ...settingsRecord, highContrast } } } });
  opened.push(page);
  await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
  if (screen.signedIn) {
    await page.getByLabel("Username").fill("ada");
    await page.getByLabel("Password").fill("secret-pass");
    await page.getByRole("button", { name: "SIGN IN", exact: true }).click();
    await page.getByText("1.2.3", { exact: true }).waitFor();
  }
  await screen.reach(page);
  return { page, screen };
}

const focused = (page: Page) =>
  page.evaluate(() => {
    const element = document.activeElement;
    if (!element || element === document.body) return "";
    return element.getAttribute("aria-label") || element.id || element.textContent?.trim() || element.tagName;
  });
const inWindowControls = (page: Page) => page.evaluate(() => Boolean(document.activeElement?.closest(".window-controls")));

// Tabs from the focus until Minimize; every stop on the way must show its ring.
async function tabToWindowControls(page: Page) {
  const stops: string[] = [];
  for (let step = 0; step < 80; step += 1) {
    await page.keyboard.press("Tab");
    const name = await focused(page);
    stops.push(name);
    const fault = await page.evaluate(ringFault);
    if (fault) return { stops, fault };
    if (name === "Minimize") return { stops, fault: null };
  }
  return { stops, fault: "Tab never reached the window controls" };
}

const WITH_FIRST = EVERY_SCREEN_LIST.filter((screen) => screen.first).map((screen) => screen.name);

describe("from the keyboard", () => {
  it.each(WITH_FIRST)("%s: the first control has the focus, Enter sends, the window controls come last", async (name) => {
    const { page, screen } = await open(name);
    await expect.poll(() => screen.first!(page).evaluate((element) => element === document.activeElement)).toBe(true);

    const { stops, fault } = await tabToWindowControls(page);
    expect(fault).toBeNull();
    expect(stops.slice(0, -1).filter((stop) => ["Minimize", "Toggle maximize", "Close"].includes(stop))).toEqual([]);
    for (const control of ["Toggle maximize", "Close"]) {
      await page.keyboard.press("Tab");
      expect(await focused(page)).toBe(control);
      expect(await page.evaluate(ringFault)).toBeNull();
    }

    // From the top of the document, the first Tab stop is the screen's own, not a window control.
    await page.evaluate(() => {
      const start = document.createElement("button");
      document.body.prepend(start);
      start.focus();
      start.remove();
    });
    await page.keyboard.press("Tab");
    expect(await focused(page)).not.toBe("");
    expect(await inWindowControls(page)).toBe(false);

    await screen.fill?.(page);
    await (screen.enterIn ?? screen.first!)(page).focus();
    const before = (await calls(page, screen.sends)).length;
    await page.keyboard.press("Enter");
    await expect.poll(async () => (await calls(page, screen.sends)).length).toBeGreaterThan(before);
  });

  it.each(["login", "home", "downloads", "settings"])("%s in high contrast: every stop shows its ring", async (name) => {
    const { page } = await open(name, true);
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.highContrast)).toBe("true");
    const { fault } = await tabToWindowControls(page);
    expect(fault).toBeNull();
    expect(await page.locator(".window-controls button:focus-visible").evaluate((button) => getComputedStyle(button).outlineColor)).toBe("rgb(255, 255, 255)");
  });
});
