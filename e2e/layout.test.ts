// Every screen and view at the window's smallest and its opening size, and at text scale 125 %:
// nothing is cut off sideways, the page never scrolls sideways, the primary action can be seen and
// clicked without scrolling, and every text grows with the text scale.
import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { ARTIFACTS, Harness, settingsRecord, settled, violations } from "./harness";
import { AUTH_SCREENS, EVERY_SCREEN, layoutFaults, textSizes, visibleAction, VIEWS, type Screen } from "./screens";

const harness = new Harness();
const opened: Page[] = [];

beforeAll(async () => {
  await mkdir(join(ARTIFACTS, "layout"), { recursive: true });
  await harness.start();
});
afterAll(() => harness.stop());
afterEach(async () => {
  for (const page of opened.splice(0)) expect(await violations(page)).toEqual([]);
  await harness.closePages();
});

const SIZES = [
  { width: 900, height: 620 },
  { width: 1440, height: 900 },
];

async function signIn(page: Page) {
  await page.getByLabel("Username").fill("ada");
  await page.getByLabel("Password").fill("secret-pass");
  await page.getByRole("button", { name: "SIGN IN", exact: true }).click();
  await page.getByRole("tablist", { name: "Home content" }).waitFor();
  await page.getByText("1.2.3", { exact: true }).waitFor();
}

// A fresh page at the screen, with its transitions settled.
async function openAt(screen: Screen, size: { width: number; height: number }) {
  const page = await harness.open({ size, standing: EVERY_SCREEN });
  opened.push(page);
  await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
  if (screen.signedIn) await signIn(page);
  await screen.reach(page);
  await settled(page);
  return page;
}

// Sets the text scale and waits for the transitions that a change of size starts to end.
async function setTextScale(page: Page, percent: number) {
  await page.evaluate((scale) => {
    document.documentElement.style.fontSize = `${scale}%`;
  }, percent);
  await settled(page);
}

describe.each(SIZES)("at $width x $height", (size) => {
  it.each([...AUTH_SCREENS, ...VIEWS].map((screen) => [screen.name, screen] as const))("%s fits, shows its action and scales its text", async (name, screen) => {
    const page = await openAt(screen, size);
    expect(await page.evaluate(layoutFaults)).toEqual([]);
    if (screen.primary) expect(await screen.primary(page).evaluate(visibleAction)).toBeNull();
    await page.screenshot({ path: join(ARTIFACTS, "layout", `${name}-${size.width}x${size.height}.png`) });

    const normal = await page.evaluate(textSizes);
    await setTextScale(page, 125);
    const scaled = await page.evaluate(textSizes);
    // The same texts, but for the countdowns that may have ticked in between.
    const shape = (sizes: [string, number][]) => sizes.map(([text]) => text.replace(/\d/g, "#"));
    expect(shape(scaled)).toEqual(shape(normal));
    const notScaled = normal.flatMap(([text, px], index) => (Math.abs(scaled[index][1] - px * 1.25) > 0.02 ? [`${text}: ${px} -> ${scaled[index][1]}`] : []));
    expect(notScaled).toEqual([]);
    expect(await page.evaluate(layoutFaults)).toEqual([]);
    await page.screenshot({ path: join(ARTIFACTS, "layout", `${name}-${size.width}x${size.height}-125.png`) });
  });
});

// A view opens at its top at every size and text scale: its heading has the focus (the home view's
// action, in the sidebar, for the home view), so nothing scrolls the content area down to a control.
describe.each([
  { width: 900, height: 620, textScale: 125 },
  { width: 900, height: 620, textScale: 100 },
  { width: 1440, height: 900, textScale: 125 },
])("at $width x $height and $textScale %", ({ textScale, ...size }) => {
  it.each(VIEWS.map((view) => [view.name, view] as const))("%s opens at its top", async (name, view) => {
    const page = await harness.open({ size, standing: { ...EVERY_SCREEN, get_settings: { reply: { ...settingsRecord, textScale } } } });
    opened.push(page);
    await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
    await signIn(page);
    await view.reach(page);
    await settled(page);
    expect(await page.evaluate(() => document.documentElement.style.fontSize)).toBe(`${textScale}%`);
    const place = () =>
      page.evaluate(() => {
        const content = document.querySelector(".main-shell__content")!;
        const active = document.activeElement;
        const heading = content.querySelector("h1");
        return {
          scrollTop: content.scrollTop,
          focus: active === heading ? "heading" : active?.classList.contains("sidebar__primary") ? "primary action" : (active?.textContent ?? "").trim().slice(0, 30),
        };
      });
    // A home tab keeps the focus on the tab that was clicked.
    const homeTabs: Record<string, string> = { home: "primary action", events: "Events", news: "News", "patch-notes": "Patch Notes" };
    await expect.poll(place).toEqual({ scrollTop: 0, focus: homeTabs[name] ?? "heading" });
    if (!(name in homeTabs)) {
      const [heading, content] = await page.evaluate(() => [".main-shell__content h1", ".main-shell__content"].map((selector) => document.querySelector(selector)!.getBoundingClientRect().top));
      expect(heading).toBeGreaterThanOrEqual(content);
    }
  });
});
