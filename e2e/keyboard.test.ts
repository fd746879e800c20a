// Every screen from the keyboard: the screen's first field or action has the focus when it opens,
// Enter there sends the screen's command, Tab goes through the content before it reaches the
// window controls, and every stop on the way shows a ring that nothing cuts off.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { downloadRecord, installRecord, launcherRecord } from "../src/commands/samples";
import { calls, emit, Harness, queue, release, settingsRecord, settled, standing, violations, type Outcome } from "./harness";
import { EVERY_SCREEN, EVERY_SCREEN_LIST, ringFault } from "./screens";

const harness = new Harness();
const opened: Page[] = [];

beforeAll(() => harness.start());
afterAll(() => harness.stop());
afterEach(async () => {
  for (const page of opened.splice(0)) expect(await violations(page)).toEqual([]);
  await harness.closePages();
});

async function open(screenName: string, highContrast = false, standing: Record<string, Outcome> = {}) {
  const screen = EVERY_SCREEN_LIST.find((candidate) => candidate.name === screenName)!;
  const page = await harness.open({ standing: { ...EVERY_SCREEN, get_settings: { reply: { ...settingsRecord, highContrast } }, ...standing } });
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

  // A Tab stop does something: the content area is one only in a view without a control, where
  // the keyboard scrolls it.
  it.each([
    ["home", false],
    ["downloads", false],
    ["settings", false],
    ["community", true],
  ] as const)("%s: the content area is a Tab stop: %s", async (name, stop) => {
    const { page } = await open(name);
    // From the sidebar, before the view in the Tab order.
    await page.getByRole("button", { name: "Support", exact: true }).focus();
    const { stops, fault } = await tabToWindowControls(page);
    expect(fault).toBeNull();
    expect(stops.includes("View content")).toBe(stop);
  });

  it.each(["login", "home", "downloads", "settings"])("%s in high contrast: every stop shows its ring", async (name) => {
    const { page } = await open(name, true);
    await expect.poll(() => page.evaluate(() => document.documentElement.dataset.highContrast)).toBe("true");
    const { fault } = await tabToWindowControls(page);
    expect(fault).toBeNull();
    await settled(page);
    expect(await page.locator(".window-controls button:focus-visible").evaluate((button) => getComputedStyle(button).outlineColor)).toBe("rgb(255, 255, 255)");
  });
});

const news = (page: Page) => page.locator(".downloads-view [role=status].visually-hidden").innerText();
const readyLauncher = { ...launcherRecord, state: "ready", primaryAction: "PLAY", installedVersion: "1.2.3-preview" };
const completedDownload = { ...downloadRecord, state: "completed", downloadedBytes: 300, etaSeconds: 0, message: "Download completed and every file passed SHA-256 verification." };

describe("the focus is never lost", () => {
  it("goes from the heading to PAUSE, to APPLY UPDATE when the download completes, waits on the heading, then goes to PLAY", async () => {
    const { page } = await open("home", false, {
      get_download_state: { reply: downloadRecord },
      apply_update: { reply: installRecord },
    });
    await page.getByRole("button", { name: "Downloads", exact: true }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("downloads-heading");
    expect(await page.evaluate(ringFault)).toBeNull();
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("PAUSE");
    // The view reads its records again after the launcher state that the installation brings.
    await standing(page, { get_download_state: { reply: completedDownload } });

    expect(await emit(page, "download-state", completedDownload)).toBe(1);
    await expect.poll(() => focused(page)).toBe("APPLY UPDATE");
    expect(await news(page)).toBe("Download completed.");
    expect(await page.evaluate(ringFault)).toBeNull();

    await page.keyboard.press("Enter");
    await page.getByRole("button", { name: "APPLYING…" }).waitFor();
    await expect.poll(() => focused(page)).toBe("downloads-heading");
    expect(await page.evaluate(ringFault)).toBeNull();
    expect(await news(page)).toBe("Installation started.");

    // The refresh that the completed installation asks for says ready: PLAY is the road's next step.
    const installed = { ...installRecord, state: "completed", completedFiles: 3, message: "Installation completed." };
    await standing(page, { get_install_state: { reply: installed }, refresh_launcher_state: { reply: readyLauncher } });
    await emit(page, "install-state", installed);
    await expect.poll(() => page.locator(".sidebar__primary").innerText()).toBe("PLAY");
    await expect.poll(() => focused(page)).toBe("PLAY");
    expect(await page.evaluate(ringFault)).toBeNull();
    expect(await news(page)).toBe("Installation completed.");
    expect(await page.getByRole("button", { name: "APPLYING…" }).count()).toBe(0);
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("Home");
  });

  it("a refresh after the player moved the focus leaves it where the player put it", async () => {
    const { page } = await open("home", false, {
      get_download_state: { reply: completedDownload },
      apply_update: { reply: installRecord },
    });
    await page.getByRole("button", { name: "Downloads", exact: true }).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("downloads-heading");
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("APPLY UPDATE");
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("downloads-heading");
    const installed = { ...installRecord, state: "completed", completedFiles: 3, message: "Installation completed." };
    await standing(page, { get_install_state: { reply: installed } });
    await queue(page, "refresh_launcher_state", { hold: true });
    await emit(page, "install-state", installed);
    await expect.poll(() => news(page)).toBe("Installation completed.");
    // While the refresh runs, the player moves on: back to the sidebar's last entry (the content
    // area is no Tab stop in a view that holds controls).
    await page.keyboard.press("Shift+Tab");
    expect(await focused(page)).toBe("Open launcher settings");
    await release(page, "refresh_launcher_state", { reply: readyLauncher });
    await expect.poll(() => page.locator(".sidebar__primary").innerText()).toBe("PLAY");
    expect(await focused(page)).toBe("Open launcher settings");
  });

  it.each(["login", "home", "downloads"])("%s: Tab after Close wraps to the first stop, Shift+Tab from there back to Close", async (name) => {
    const { page } = await open(name);
    await page.getByRole("button", { name: "Close", exact: true }).focus();
    await page.keyboard.press("Tab");
    const first = await page.evaluate(() => {
      const element = document.activeElement;
      return element && element !== document.body ? element.outerHTML.slice(0, 80) : "";
    });
    expect(first).not.toBe("");
    expect(await inWindowControls(page)).toBe(false);
    expect(await page.evaluate(ringFault)).toBeNull();
    // The first stop of the page: nothing lies before it in the Tab order.
    expect(await focused(page)).toBe(name === "login" ? "username" : "UPDATE");
    await page.keyboard.press("Shift+Tab");
    expect(await focused(page)).toBe("Close");
    expect(await page.evaluate(ringFault)).toBeNull();
  });

  it("the content area's ring stays inside the area, clear of the window controls", async () => {
    for (const size of [{ width: 900, height: 620 }, { width: 1440, height: 900 }]) {
      const { page } = await open("community");
      await page.setViewportSize(size);
      await page.getByRole("heading", { name: "Community", level: 1 }).focus();
      await page.keyboard.press("Shift+Tab");
      expect(await focused(page)).toBe("View content");
      expect(await page.evaluate(ringFault)).toBeNull();
    }
  });

  it("Account opens on its heading: Enter twice from the sidebar does not sign out", async () => {
    const { page } = await open("home");
    await page.getByRole("button", { name: "Account", exact: true }).focus();
    await page.keyboard.press("Enter");
    await page.keyboard.press("Enter");
    await expect.poll(() => focused(page)).toBe("account-heading");
    expect(await calls(page, "logout")).toEqual([]);
    await page.keyboard.press("Tab");
    expect(await focused(page)).toBe("SIGN OUT");
  });
});

const selectedTab = (page: Page, list: string) => page.getByRole("tablist", { name: list }).getByRole("tab", { selected: true }).innerText();
const focusedTab = (page: Page) => page.evaluate(() => (document.activeElement?.getAttribute("role") === "tab" ? document.activeElement.textContent : null));

describe("tabs from the keyboard", () => {
  it.each([
    { list: "Home content", back: "ArrowLeft", forward: "ArrowRight", tabs: ["Overview", "Events", "News", "Patch Notes"] },
    { list: "Patch versions", back: "ArrowUp", forward: "ArrowDown", tabs: ["1.2.3 — Live", "1.2.2", "1.2.1", "1.2.0 — Ascension", "1.1.8"] },
  ])("$list: one Tab stop; the arrows, Home and End select and focus", async ({ list, back, forward, tabs }) => {
    const { page } = await open(list === "Home content" ? "home" : "patch-notes");
    await page.getByRole("tablist", { name: list }).getByRole("tab", { selected: true }).focus();
    const steps: [string, string][] = [
      [forward, tabs[1]],
      [back, tabs[0]],
      [back, tabs.at(-1)!],
      [forward, tabs[0]],
      ["End", tabs.at(-1)!],
      ["Home", tabs[0]],
      [forward, tabs[1]],
    ];
    for (const [key, expected] of steps) {
      await page.keyboard.press(key);
      expect([key, await selectedTab(page, list), await focusedTab(page)]).toEqual([key, expected, expected]);
      expect(await page.evaluate(ringFault)).toBeNull();
    }
    // The selected tab is the row's only Tab stop, both ways.
    await page.keyboard.press("Tab");
    expect(await focusedTab(page)).toBeNull();
    await page.keyboard.press("Shift+Tab");
    expect(await focusedTab(page)).toBe(tabs[1]);
    await page.keyboard.press("Shift+Tab");
    expect(await focusedTab(page)).not.toBe(tabs[0]);
  });
});
