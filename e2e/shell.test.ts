import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { downloadRecord, idleDownload, idleInstall, installRecord, launcherRecord, playRecord, signedOut } from "../src/commands/samples";
import { ARTIFACTS, calls, emit, Harness, queue, release, settingsRecord, settled, standing, violations, type OpenOptions, type Outcome } from "./harness";
import { layoutFaults } from "./screens";

const harness = new Harness();
const opened: Page[] = [];

beforeAll(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  await harness.start();
});
afterAll(() => harness.stop());

// Every page must stay inside the launcher's policy.
afterEach(async () => {
  for (const page of opened.splice(0)) expect(await violations(page)).toEqual([]);
  await harness.closePages();
});

const readyLauncher = { ...launcherRecord, state: "ready", primaryAction: "PLAY", installedVersion: "1.2.3-preview" };
const diagnostics = { channel: "preview", launcherVersion: "1.0.1-preview", installationState: "installed", installedVersion: "1.2.3-preview", loggingState: "active", logFileCount: 4 };

const SHELL_STANDING: Record<string, Outcome> = {
  authenticate: { reply: { authenticated: true, accountId: "a1", username: "ada", message: "" } },
  logout: { reply: signedOut },
  refresh_launcher_state: { reply: launcherRecord },
  get_play_state: { reply: playRecord },
  get_download_state: { reply: idleDownload },
  get_install_state: { reply: idleInstall },
  get_diagnostics: { reply: diagnostics },
};

async function signedIn(options: OpenOptions = {}) {
  const page = await harness.open({ ...options, standing: { ...SHELL_STANDING, ...options.standing } });
  opened.push(page);
  await page.getByLabel("Username").fill("ada");
  await page.getByLabel("Password").fill("secret-pass");
  await button(page, "SIGN IN").click();
  await page.getByRole("tablist", { name: "Home content" }).waitFor();
  return page;
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const primary = (page: Page) => page.locator(".sidebar__primary");
const count = async (page: Page, command: string) => (await calls(page, command)).length;
const textOf = (page: Page, selector: string) => page.locator(selector).innerText();

describe("primary action", () => {
  it("reads CHECKING and stays disabled until the launcher state arrives", async () => {
    const page = await signedIn({ script: { refresh_launcher_state: [{ hold: true }] } });
    expect(await primary(page).innerText()).toBe("CHECKING");
    expect(await primary(page).isDisabled()).toBe(true);
    const panel = page.getByRole("complementary", { name: "Installation status" });
    for (const text of ["CHECKING CONTENT", "Checking…", "Checking patch service", "Checking installation"]) {
      expect(await panel.getByText(text, { exact: true }).first().isVisible()).toBe(true);
    }
    await release(page, "refresh_launcher_state", { reply: { ...launcherRecord, version: "1.2.3-PREVIEW" } });
    await expect.poll(() => primary(page).innerText()).toBe("UPDATE");
    expect(await page.getByRole("button", { name: "Open download manager", exact: true }).innerText()).toBe("1.2.3");
  });

  it.each(["INSTALL", "UPDATE", "REPAIR"])("%s opens the downloads view and calls nothing", async (action) => {
    const state = { INSTALL: "notInstalled", UPDATE: "updateAvailable", REPAIR: "repairRequired" }[action];
    const page = await signedIn({ standing: { refresh_launcher_state: { reply: { ...launcherRecord, state, primaryAction: action } } } });
    await expect.poll(() => primary(page).innerText()).toBe(action);
    const before = (await calls(page)).length;
    await primary(page).click();
    await page.getByRole("heading", { name: "Downloads" }).waitFor();
    const sent = (await calls(page)).slice(before).map((call) => call.command);
    expect(sent.filter((command) => !command.startsWith("plugin:") && !command.startsWith("get_"))).toEqual([]);
  });

  it("PLAY starts the game and follows the play state; a late reply does not hide the exit", async () => {
    const page = await signedIn({ standing: { refresh_launcher_state: { reply: readyLauncher } } });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    await queue(page, "start_game", { hold: true });
    await primary(page).focus();
    await page.keyboard.press("Enter");
    await expect.poll(() => primary(page).innerText()).toBe("LAUNCHING…");
    expect(await primary(page).isDisabled()).toBe(true);
    // The disabled action's focus waits on the content area, never on the page body.
    await expect.poll(() => page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("View content");
    expect(await calls(page, "start_game")).toEqual([{ command: "start_game", args: {} }]);
    const session = { ...playRecord, operationId: "p1", version: "1.2.3" };
    await emit(page, "play-state", { ...session, state: "running", processId: 4242, message: "Torvane is running." });
    await expect.poll(() => primary(page).innerText()).toBe("GAME RUNNING");
    expect(await textOf(page, ".status-summary__heading")).toBe("Torvane is running");
    await emit(page, "play-state", { ...session, state: "exited", exitCode: 3, message: "Torvane exited with code 3." });
    // The start reply, sent while the game was running, arrives after the exit.
    await release(page, "start_game", { reply: { ...session, state: "running", processId: 4242, message: "Torvane is running." } });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    expect(await primary(page).isDisabled()).toBe(false);
    await expect.poll(() => page.evaluate(() => document.activeElement?.classList.contains("sidebar__primary"))).toBe(true);
    expect(await textOf(page, ".status-panel__line")).toBe("Torvane exited with code 3.");
    expect(await textOf(page, ".status-summary__heading")).toBe("Launcher needs attention");
    expect(await textOf(page, ".status-summary__text")).toBe("Open diagnostics for safe launcher logs before trying again.");
    await button(page, "VIEW DIAGNOSTICS").click();
    await page.getByRole("heading", { name: "Support", level: 1 }).waitFor();
  });

  it("a game that closed normally leaves the installation's summary; any other end asks for attention until a newer play", async () => {
    const page = await signedIn({ standing: { refresh_launcher_state: { reply: readyLauncher } } });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    const ended = async (operationId: string, exitCode: number, message: string) => {
      await emit(page, "play-state", { ...playRecord, operationId, version: "1.2.3", state: "running", processId: 4242, message: "Torvane is running." });
      await expect.poll(() => primary(page).innerText()).toBe("GAME RUNNING");
      await emit(page, "play-state", { ...playRecord, operationId, version: "1.2.3", state: "exited", exitCode, message });
      await expect.poll(() => primary(page).innerText()).toBe("PLAY");
      await expect.poll(() => textOf(page, ".status-panel__line")).toBe(message);
    };
    const box = async () => [await textOf(page, ".status-summary__heading"), await textOf(page, ".status-summary__text")];

    await ended("p1", 0, "Torvane closed normally.");
    expect(await box()).toEqual(["Installation verified", "All required game files are ready."]);
    expect(await button(page, "VIEW DIAGNOSTICS").count()).toBe(0);

    await ended("p2", 3, "Torvane exited with code 3.");
    expect(await box()).toEqual(["Launcher needs attention", "Open diagnostics for safe launcher logs before trying again."]);
    expect(await button(page, "VIEW DIAGNOSTICS").count()).toBe(1);

    await ended("p3", 0, "Torvane closed normally.");
    expect(await box()).toEqual(["Installation verified", "All required game files are ready."]);
    expect(await button(page, "VIEW DIAGNOSTICS").count()).toBe(0);
  });

  it("a failed PLAY pressed on another view shows its sentence under PLAY at once, and the status panel keeps it", async () => {
    const page = await signedIn({ size: { width: 900, height: 620 }, standing: { refresh_launcher_state: { reply: readyLauncher } } });
    await page.evaluate(() => {
      document.documentElement.style.fontSize = "125%";
    });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    await page.getByRole("button", { name: "Downloads", exact: true }).click();
    await page.getByRole("heading", { name: "Downloads", level: 1 }).waitFor();
    await queue(page, "start_game", { error: { kind: "service", message: "Launch ticket service is unavailable." } });
    await primary(page).click();
    const failure = page.locator(".sidebar").getByRole("alert");
    await expect.poll(() => failure.innerText()).toBe("Launch ticket service is unavailable.");
    expect(await primary(page).innerText()).toBe("PLAY");
    await settled(page);
    expect(await failure.evaluate((element) => getComputedStyle(element).color)).toBe("rgb(255, 118, 133)");
    // Beside PLAY, in view, with the sidebar's foot still in the window.
    const box = (locator: typeof failure) => locator.evaluate((element) => element.getBoundingClientRect().toJSON() as DOMRect);
    const [play, sentence, settings] = [await box(primary(page)), await box(failure), await box(page.getByRole("button", { name: "Open launcher settings" }))];
    expect(sentence.top - play.bottom).toBeLessThan(16);
    expect(settings.bottom).toBeLessThanOrEqual(620);
    expect(await page.evaluate(layoutFaults)).toEqual([]);
    await page.screenshot({ path: join(ARTIFACTS, "play-failure-900x620-125.png") });
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await expect.poll(() => textOf(page, ".status-panel__line")).toBe("Launch ticket service is unavailable.");
    // The next press clears it.
    await queue(page, "start_game", { hold: true });
    await primary(page).click();
    await expect.poll(() => failure.count()).toBe(0);
  });

  it("a failed start shows its message; an expired session signs out with its message", async () => {
    const page = await signedIn({ standing: { refresh_launcher_state: { reply: readyLauncher } } });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    await queue(page, "start_game", { error: { kind: "launchTicket", message: "Launch ticket was rejected." } });
    await primary(page).click();
    await expect.poll(() => textOf(page, ".status-panel__line")).toBe("Launch ticket was rejected.");
    expect(await primary(page).innerText()).toBe("PLAY");
    await queue(page, "start_game", { error: { kind: "authenticationExpired", message: "Your session expired. Sign in again." } });
    await primary(page).click();
    await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
    expect(await page.getByRole("status").innerText()).toBe("Ready to sign in\nYour session expired. Sign in again.");
    expect(await count(page, "logout")).toBe(1);
  });
});

describe("launcher-state refresh", () => {
  it("runs once per sign-in on the preview channel", async () => {
    const page = await signedIn({ clock: true, script: { refresh_launcher_state: [{ error: { kind: "network", message: "offline" } }] } });
    await page.clock.runFor(5000);
    expect(await count(page, "refresh_launcher_state")).toBe(1);
    expect(await primary(page).innerText()).toBe("CHECKING");
  });

  it("runs every second on the development channel and stops at sign-out", async () => {
    const page = await signedIn({ clock: true, standing: { bootstrap: { reply: { channel: "development", state: "loginRequired" } } } });
    await expect.poll(() => count(page, "refresh_launcher_state")).toBe(1);
    await page.clock.runFor(3000);
    expect(await count(page, "refresh_launcher_state")).toBe(4);
    await page.getByRole("button", { name: "Account", exact: true }).click();
    await button(page, "SIGN OUT").click();
    await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
    await page.clock.runFor(3000);
    expect(await count(page, "refresh_launcher_state")).toBe(4);
  });
});

async function openDownloads(page: Page) {
  await expect.poll(() => primary(page).innerText()).toBe("UPDATE");
  await primary(page).click();
  await page.getByRole("heading", { name: "Downloads" }).waitFor();
}

const progress = (page: Page) => page.getByRole("progressbar", { name: "Download progress" });
const columns = (page: Page) => page.locator(".download-card__columns p").allInnerTexts();
const actions = async (page: Page) =>
  page.locator(".download-card__actions button").evaluateAll((buttons) => buttons.map((b) => `${b.textContent}${(b as HTMLButtonElement).disabled ? " (disabled)" : ""}`));

// Keeps every text the download card's status line shows from now on, the present one first, and
// gives a way to read them: an event that must change nothing is shown never, not only not at last.
async function watchStatusLine(page: Page) {
  await page.evaluate(() => {
    const card = document.querySelector(".download-card")!;
    const status = () => card.querySelector(".download-card__status")?.textContent ?? "";
    const shown = [status()];
    (window as unknown as { statusLines: string[] }).statusLines = shown;
    new MutationObserver(() => {
      if (status() !== shown.at(-1)) shown.push(status());
    }).observe(card, { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => (window as unknown as { statusLines: string[] }).statusLines);
}

describe("downloads view", () => {
  it("plans, downloads, pauses, resumes, cancels, completes, applies and installs", async () => {
    const page = await signedIn();
    await openDownloads(page);
    await expect.poll(() => textOf(page, ".download-card__status")).toBe("Ready to download");
    expect(await actions(page)).toEqual(["START DOWNLOAD", "CANCEL (disabled)"]);
    expect(await columns(page)).toEqual(["3.0 MB planned", "40 files retained", "1 obsolete files"]);
    expect(await textOf(page, ".download-card__title")).toBe("Torvane — 1.2.3");
    expect(await textOf(page, ".queue-card__line")).toBe("5.0 MB staging space required. 2.0 KB becomes reclaimable.");

    // Planning, then the published record.
    await queue(page, "start_download", { hold: true });
    await button(page, "START DOWNLOAD").click();
    await emit(page, "download-state", { ...idleDownload, state: "planning", message: "Building verified download plan." });
    await expect.poll(() => textOf(page, ".download-card__status")).toBe("Building verified download plan.");
    expect(await actions(page)).toEqual(["PAUSE", "CANCEL"]);
    const run = { ...downloadRecord, operationId: "op-1", version: "1.2.3-preview", currentFile: 0, totalFiles: 3, downloadedBytes: 0, totalBytes: 3_145_728, speedBytesPerSecond: 0, etaSeconds: null, message: "Downloading verified content." };
    await release(page, "start_download", { reply: run });
    await expect.poll(() => textOf(page, ".download-card__status")).toBe("Downloading verified content.");

    // Progress.
    await emit(page, "download-state", { ...run, currentFile: 1, downloadedBytes: 1_572_864, speedBytesPerSecond: 524_288, etaSeconds: 3 });
    await expect.poll(() => textOf(page, ".download-card__percent")).toBe("50%");
    expect(await progress(page).getAttribute("aria-valuenow")).toBe("50");
    expect(await columns(page)).toEqual(["1.5 MB / 3.0 MB", "512.0 KB/s · 1 min remaining", "1 obsolete files"]);
    await emit(page, "download-state", { ...run, currentFile: 2, downloadedBytes: 2_306_867, speedBytesPerSecond: 524_288, etaSeconds: 3_700 });
    await expect.poll(() => textOf(page, ".download-card__percent")).toBe("73%");
    expect(await columns(page)).toEqual(["2.2 MB / 3.0 MB", "512.0 KB/s · 1h 2m remaining", "1 obsolete files"]);
    await settled(page);
    await page.screenshot({ path: join(ARTIFACTS, "downloads-1440x900.png") });

    // Pause; a progress event sent before the pause arrives after its reply and changes nothing.
    // A paused download shows no live speed or time left, whatever the record still carries.
    const paused = { ...run, currentFile: 2, downloadedBytes: 2_306_867, speedBytesPerSecond: 524_288, etaSeconds: 3_700, state: "paused", message: "Download paused. Partial files were retained." };
    await queue(page, "pause_download", { reply: paused });
    await button(page, "PAUSE").click();
    await expect.poll(() => actions(page)).toEqual(["RESUME", "CANCEL"]);
    expect(await columns(page)).toEqual(["2.2 MB / 3.0 MB", "2 of 3 verified", "1 obsolete files"]);
    expect(await page.locator(".download-card__status").getAttribute("class")).toContain("tone--muted");
    const statusLines = await watchStatusLine(page);
    await emit(page, "download-state", { ...run, currentFile: 2, downloadedBytes: 2_306_000, speedBytesPerSecond: 524_288, etaSeconds: 3_700 });
    // A file of the paused operation that finished after the pause: once its bytes show, the
    // late progress event before it has been handled too.
    await emit(page, "download-state", { ...paused, downloadedBytes: 2_411_724 });
    await expect.poll(() => columns(page)).toEqual(["2.3 MB / 3.0 MB", "2 of 3 verified", "1 obsolete files"]);
    expect(await statusLines()).toEqual(["Download paused. Partial files were retained."]);

    // Resume is a new operation, then cancel it.
    const resumed = { ...run, operationId: "op-2", currentFile: 2, downloadedBytes: 2_306_867 };
    await queue(page, "start_download", { reply: resumed });
    await button(page, "RESUME").click();
    await expect.poll(() => actions(page)).toEqual(["PAUSE", "CANCEL"]);
    await queue(page, "cancel_download", { reply: { ...resumed, state: "cancelled", message: "Download cancelled. Partial files were retained." } });
    await button(page, "CANCEL").click();
    await expect.poll(() => actions(page)).toEqual(["RESUME", "CANCEL (disabled)"]);
    expect(await textOf(page, ".download-card__status")).toBe("Download cancelled. Partial files were retained.");

    // Resume to completion: the reply comes after the completion event and does not undo it.
    const last = { ...run, operationId: "op-3", currentFile: 2, downloadedBytes: 2_306_867 };
    await queue(page, "start_download", { hold: true });
    await button(page, "RESUME").click();
    await emit(page, "download-state", { ...last, currentFile: 3, downloadedBytes: 3_145_728, etaSeconds: 0, speedBytesPerSecond: 600_000, state: "completed", message: "Download completed and every file passed SHA-256 verification." });
    await release(page, "start_download", { reply: last });
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)", "APPLY UPDATE"]);
    expect(await textOf(page, ".download-card__percent")).toBe("100%");
    expect((await columns(page))[1]).toBe("585.9 KB/s · Complete");

    // Apply and install; exactly one refresh follows the completed installation.
    const refreshesBefore = await count(page, "refresh_launcher_state");
    expect(refreshesBefore).toBe(1);
    await queue(page, "apply_update", { reply: installRecord });
    await button(page, "APPLY UPDATE").click();
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)", "APPLYING… (disabled)"]);
    expect(await textOf(page, ".queue-card__heading")).toBe("Installation");
    expect(await textOf(page, ".queue-card__line")).toBe("Building a verified staging version. 0 / 3 files.");
    await emit(page, "install-state", { ...installRecord, state: "verifying", completedFiles: 2, message: "Verifying the staged version." });
    await expect.poll(() => textOf(page, ".queue-card__line")).toBe("Verifying the staged version. 2 / 3 files.");
    // The launcher's records as they stand after the installation.
    await page.evaluate(
      ([launcher, download, install]) => {
        window.__fake.standing.refresh_launcher_state = { reply: launcher };
        window.__fake.standing.get_download_state = { reply: download };
        window.__fake.standing.get_install_state = { reply: install };
      },
      [
        readyLauncher,
        { ...last, currentFile: 3, downloadedBytes: 3_145_728, etaSeconds: 0, state: "completed", message: "Download completed and every file passed SHA-256 verification." },
        { ...installRecord, state: "completed", completedFiles: 3, message: "The verified game version is now active." },
      ] as const,
    );
    const installReads = await count(page, "get_install_state");
    await emit(page, "install-state", { ...installRecord, state: "completed", completedFiles: 3, message: "Installation completed." });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    // The new launcher state makes the view read both records again; that read, shown once it is
    // taken, refreshes nothing.
    await expect.poll(() => count(page, "get_install_state")).toBeGreaterThan(installReads);
    await expect.poll(() => textOf(page, ".queue-card__line")).toBe("The verified game version is now active. 3 / 3 files.");
    expect(await count(page, "refresh_launcher_state")).toBe(refreshesBefore + 1);
    expect(await actions(page)).toEqual(["CANCEL (disabled)"]);
  });

  it("every action keeps its place: a button that appears lands where no button was, one that goes leaves its place empty", async () => {
    const page = await signedIn();
    await openDownloads(page);
    await expect.poll(() => textOf(page, ".download-card__status")).toBe("Ready to download");
    // Each shown button and its middle, in the row's order.
    const places = () =>
      page.locator(".download-card__actions button").evaluateAll((buttons) =>
        buttons.map((b) => {
          const box = b.getBoundingClientRect();
          return { label: b.textContent ?? "", x: box.left + box.width / 2, y: box.top + box.height / 2 };
        }),
      );
    // The button, if any, under each of the points.
    const under = (points: { x: number; y: number }[]) =>
      page.evaluate((all) => all.map(({ x, y }) => document.elementFromPoint(x, y)?.closest("button")?.textContent ?? null), points);
    // APPLY UPDATE reads APPLYING… while the update is applied: one button.
    const apply = ["APPLY UPDATE", "APPLYING…"];
    const sameButton = (before: string, after: string | null) => after === null || after === before || (apply.includes(before) && apply.includes(after));

    const run = { ...downloadRecord, version: "1.2.3-preview", totalBytes: 3_145_728, downloadedBytes: 1_048_576, message: "Downloading verified content." };
    const completed = { ...run, operationId: "op-4", state: "completed", downloadedBytes: 3_145_728, message: "Download completed." };
    const installed = { ...installRecord, operationId: "in-2", state: "completed", completedFiles: 3, message: "Installed." };
    const steps: [string, string, Record<string, unknown>, string[]][] = [
      ["planning", "download-state", { ...run, operationId: "op-1", state: "planning", message: "Building verified download plan." }, ["PAUSE", "CANCEL"]],
      ["downloading", "download-state", { ...run, operationId: "op-1" }, ["PAUSE", "CANCEL"]],
      ["paused", "download-state", { ...run, operationId: "op-1", state: "paused", message: "Download paused." }, ["RESUME", "CANCEL"]],
      ["resumed", "download-state", { ...run, operationId: "op-2" }, ["PAUSE", "CANCEL"]],
      ["cancelled", "download-state", { ...run, operationId: "op-2", state: "cancelled", message: "Download cancelled." }, ["RESUME", "CANCEL (disabled)"]],
      ["resumed again", "download-state", { ...run, operationId: "op-3" }, ["PAUSE", "CANCEL"]],
      ["failed", "download-state", { ...run, operationId: "op-3", state: "failed", message: "Download source returned HTTP 503." }, ["RESUME", "CANCEL (disabled)"]],
      ["resumed once more", "download-state", { ...run, operationId: "op-4" }, ["PAUSE", "CANCEL"]],
      ["completed", "download-state", completed, ["CANCEL (disabled)", "APPLY UPDATE"]],
      ["applying", "install-state", installRecord, ["CANCEL (disabled)", "APPLYING… (disabled)"]],
      ["installation failed", "install-state", { ...installRecord, state: "failed", message: "Not enough free space to stage the version." }, ["CANCEL (disabled)", "APPLY UPDATE"]],
      ["applying again", "install-state", { ...installRecord, operationId: "in-2" }, ["CANCEL (disabled)", "APPLYING… (disabled)"]],
      ["installed", "install-state", installed, ["CANCEL (disabled)"]],
    ];
    let before = await places();
    for (const [name, event, payload, shown] of steps) {
      // The completed installation makes the page refresh and read both records again; from then on
      // they answer what the disk holds, so the row shown last is the one the player keeps.
      if (payload === installed)
        await standing(page, {
          refresh_launcher_state: { reply: readyLauncher },
          get_download_state: { reply: completed },
          get_install_state: { reply: installed },
        });
      await emit(page, event, payload);
      await expect.poll(() => actions(page), { message: name }).toEqual(shown);
      const after = await places();
      // Under the old points: the same button or none; where a button is now, none or the same before.
      const overOld = await under(before);
      expect(before.flatMap((old, index) => (sameButton(old.label, overOld[index]) ? [] : [`${name}: ${overOld[index]} lies where ${old.label} was`]))).toEqual([]);
      for (const now of after) {
        const old = before.find((place) => Math.abs(place.x - now.x) < 1 && Math.abs(place.y - now.y) < 1);
        const moved = before.find((place) => place.label === now.label && (Math.abs(place.x - now.x) >= 1 || Math.abs(place.y - now.y) >= 1));
        expect([name, now.label, moved ? "moved" : "kept"]).toEqual([name, now.label, "kept"]);
        if (old) expect(sameButton(old.label, now.label)).toBe(true);
      }
      before = after;
    }
  });

  it("a resumed download shows no speed while it plans and no figure below the paused one", async () => {
    const page = await signedIn();
    await openDownloads(page);
    const run = { ...downloadRecord, operationId: "op-1", version: "1.2.3-preview", currentFile: 1, totalFiles: 3, totalBytes: 67_423_846, message: "Downloading verified content." };
    const paused = { ...run, downloadedBytes: 24_272_585, speedBytesPerSecond: 4_299_161, etaSeconds: 60, state: "paused", message: "Download paused. Partial files were retained." };
    await emit(page, "download-state", paused);
    await expect.poll(() => textOf(page, ".download-card__percent")).toBe("36%");
    await queue(page, "start_download", { hold: true });
    await button(page, "RESUME").click();
    await emit(page, "download-state", { ...paused, state: "planning", message: "Building verified download plan." });
    await expect.poll(() => textOf(page, ".download-card__status")).toBe("Building verified download plan.");
    expect(await columns(page)).toEqual(["23.1 MB / 64.3 MB", "1 of 3 verified", "1 obsolete files"]);
    expect(await textOf(page, ".download-card__percent")).toBe("36%");
    // The new run's first records count less than the paused one had reached.
    const resumed = { ...run, operationId: "op-2", currentFile: 0, downloadedBytes: 0, speedBytesPerSecond: 0, etaSeconds: null, state: "downloading" };
    await release(page, "start_download", { reply: resumed });
    await expect.poll(() => textOf(page, ".download-card__status")).toBe("Downloading verified content.");
    await emit(page, "download-state", { ...resumed, downloadedBytes: 263_168, speedBytesPerSecond: 263_168, etaSeconds: 255 });
    await expect.poll(() => (columns(page).then((texts) => texts[1]))).toBe("257.0 KB/s · 5 min remaining");
    expect(await textOf(page, ".download-card__percent")).toBe("36%");
    expect((await columns(page))[0]).toBe("23.1 MB / 64.3 MB");
    await emit(page, "download-state", { ...resumed, downloadedBytes: 26_969_538, speedBytesPerSecond: 4_299_161, etaSeconds: 10 });
    await expect.poll(() => textOf(page, ".download-card__percent")).toBe("40%");
    expect(await progress(page).getAttribute("aria-valuenow")).toBe("40");
  });

  it("a failed download reads as a failure, without a live speed", async () => {
    const page = await signedIn();
    await openDownloads(page);
    await emit(page, "download-state", { ...downloadRecord, state: "failed", speedBytesPerSecond: 524_288, etaSeconds: 30, message: "Download source returned HTTP 503." });
    await expect.poll(() => textOf(page, ".download-card__status")).toBe("Download source returned HTTP 503.");
    expect(await page.locator(".download-card__status").getAttribute("class")).toContain("tone--error");
    await settled(page);
    expect(await page.locator(".download-card__status").evaluate((line) => getComputedStyle(line).color)).toBe("rgb(255, 118, 133)");
    expect((await columns(page))[1]).toBe("1 of 3 verified");
    expect(await actions(page)).toEqual(["RESUME", "CANCEL (disabled)"]);
  });

  it("a fast install failure is not hidden behind the late building reply; a failed action shows its message", async () => {
    const page = await signedIn({ standing: { get_download_state: { reply: { ...downloadRecord, state: "completed", downloadedBytes: 300 } } } });
    await openDownloads(page);
    await queue(page, "apply_update", { hold: true });
    await button(page, "APPLY UPDATE").click();
    await emit(page, "install-state", { ...installRecord, state: "failed", message: "Not enough free space to stage the version." });
    await release(page, "apply_update", { reply: installRecord });
    await expect.poll(() => textOf(page, ".queue-card__line")).toBe("Not enough free space to stage the version. 0 / 3 files.");
    // The failed installation's line reads as a failure and is announced as one.
    const line = page.locator(".queue-card__line");
    expect(await line.getAttribute("role")).toBe("alert");
    await settled(page);
    expect(await line.evaluate((element) => getComputedStyle(element).color)).toBe("rgb(255, 118, 133)");
    expect(await actions(page)).toEqual(["CANCEL (disabled)", "APPLY UPDATE"]);
    await queue(page, "apply_update", { error: { kind: "gameRunning", message: "Close Torvane before applying an update or repair." } });
    await button(page, "APPLY UPDATE").click();
    await expect.poll(() => page.locator(".download-card").getByRole("alert").innerText()).toBe("Close Torvane before applying an update or repair.");
    // A new attempt is progress again, in the progress tone.
    await emit(page, "install-state", { ...installRecord, operationId: "in-2" });
    await expect.poll(() => textOf(page, ".queue-card__line")).toBe("Building a verified staging version. 0 / 3 files.");
    expect(await line.getAttribute("role")).toBeNull();
    expect(await line.getAttribute("class")).not.toContain("tone--error");
  });
});

describe("settings view", () => {
  it("loads, edits across categories, refuses, and saves the whole record", async () => {
    const page = await signedIn();
    await queue(page, "get_settings", { hold: true });
    await page.getByRole("button", { name: "Open launcher settings" }).click();
    await page.getByText("Loading settings…").waitFor();
    expect(await page.getByRole("group", { name: "Settings categories" }).count()).toBe(0);
    await release(page, "get_settings", { reply: settingsRecord });
    await page.getByRole("heading", { name: "Downloads", level: 2 }).waitFor();

    await page.getByLabel("Download limit").selectOption({ label: "10 MB/s" });
    await button(page, "Accessibility").click();
    const highContrast = page.getByRole("switch", { name: "High contrast" });
    expect(await highContrast.getAttribute("aria-checked")).toBe("false");
    await page.locator(".setting-toggle", { hasText: "High contrast" }).click();
    await expect.poll(() => page.locator(".setting-toggle", { hasText: "High contrast" }).innerText()).toContain("Enabled");
    expect(await highContrast.getAttribute("aria-checked")).toBe("true");
    await page.getByLabel("Text scale").selectOption({ label: "110%" });
    await expect.poll(() => page.getByLabel("Text scale").inputValue()).toBe("110");
    // Nothing is applied before it is saved.
    expect(await page.evaluate(() => document.documentElement.dataset.highContrast)).toBe("false");
    await button(page, "Downloads").click();
    await expect.poll(() => page.getByLabel("Download limit").inputValue()).toBe("10240");
    await page.getByLabel("Schedule updates").fill("25:99-00:00");
    await button(page, "General").click();
    await page.getByLabel("When the game starts").selectOption({ label: "Close launcher" });
    await button(page, "Game Install").click();
    const location = page.getByLabel("Install location");
    await location.fill("");
    await button(page, "SAVE CHANGES").click();
    await expect.poll(() => textOf(page, ".settings-panel__status")).toBe("Install location must not be empty.");
    expect(await count(page, "update_settings")).toBe(0);

    await location.fill("D:\\Games\\Torvane");
    await queue(page, "update_settings", { error: { kind: "validation", message: "Install location must be an absolute path." } });
    await button(page, "SAVE CHANGES").click();
    await expect.poll(() => textOf(page, ".settings-panel__status")).toBe("Install location must be an absolute path.");
    // A refusal reads as an error beside the button that saves.
    expect(await page.getByRole("alert").innerText()).toBe("Install location must be an absolute path.");
    await settled(page);
    expect(await page.locator(".settings-panel__status").evaluate((line) => getComputedStyle(line).color)).toBe("rgb(255, 118, 133)");

    const edited = { ...settingsRecord, bandwidthLimitKbps: 10240, highContrast: true, textScale: 110, updateWindow: "25:99-00:00", launchBehavior: "close", installRoot: "D:\\Games\\Torvane" };
    await queue(page, "update_settings", { reply: edited });
    await button(page, "SAVE CHANGES").click();
    await expect.poll(() => textOf(page, ".settings-panel__status")).toBe("Settings saved");
    const sent = await calls(page, "update_settings");
    expect(sent.map((call) => call.args)).toEqual([{ settings: edited }, { settings: edited }]);
    expect(await page.evaluate(() => [document.documentElement.dataset.highContrast, document.documentElement.style.fontSize])).toEqual(["true", "110%"]);
  });

  it("shows only the failure when the settings cannot be read", async () => {
    const page = await signedIn();
    await queue(page, "get_settings", { error: { kind: "io", message: "broken" } });
    await page.getByRole("button", { name: "Open launcher settings" }).click();
    await page.getByText("Settings could not be loaded.").waitFor();
    expect(await button(page, "SAVE CHANGES").count()).toBe(0);
  });
});

describe("support and account views", () => {
  it("reads the diagnostics, opens the log folder and shows a failed refresh", async () => {
    const page = await signedIn();
    await queue(page, "get_diagnostics", { hold: true });
    await page.getByRole("button", { name: "Support", exact: true }).click();
    const values = () => page.locator(".diagnostics-panel__values dd").allInnerTexts();
    await expect.poll(values).toEqual(["Checking…", "Checking…", "Checking…", "None", "Unavailable", "0"]);
    expect(await button(page, "OPEN LOG FOLDER").isDisabled()).toBe(true);
    expect(await textOf(page, ".diagnostics-panel__status")).toBe("Loading launcher diagnostics…");
    await release(page, "get_diagnostics", { reply: diagnostics });
    await expect.poll(() => textOf(page, ".diagnostics-panel__status")).toBe("Diagnostics ready.");
    expect(await values()).toEqual(["Current", "1.0.1", "Installed", "1.2.3", "Active — redacted and rotating", "4"]);

    await queue(page, "open_log_folder", { reply: { ...diagnostics, logFileCount: 5 } });
    await button(page, "OPEN LOG FOLDER").click();
    await expect.poll(() => textOf(page, ".diagnostics-panel__status")).toBe("Opened the channel-isolated launcher log folder.");
    expect(await calls(page, "open_log_folder")).toEqual([{ command: "open_log_folder", args: {} }]);
    expect((await values())[5]).toBe("5");

    await queue(page, "get_diagnostics", { hold: true });
    await button(page, "REFRESH DIAGNOSTICS").click();
    await expect.poll(() => textOf(page, ".diagnostics-panel__status")).toBe("Refreshing diagnostics…");
    expect(await page.locator(".diagnostics-panel__refresh").innerText()).toBe("WORKING…");
    expect(await button(page, "OPEN LOG FOLDER").isDisabled()).toBe(true);
    await release(page, "get_diagnostics", { error: "refused" });
    await expect.poll(() => textOf(page, ".diagnostics-panel__status")).toBe("Launcher diagnostics are unavailable.");
    expect((await values())[5]).toBe("5");
    expect(await button(page, "CREATE SUPPORT TICKET").isDisabled()).toBe(true);
  });

  it("signs out from the account view", async () => {
    const page = await signedIn();
    await page.getByRole("button", { name: "Account", exact: true }).click();
    await expect.poll(() => textOf(page, ".profile-card__avatar")).toBe("A");
    await button(page, "SIGN OUT").click();
    await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
    expect(await calls(page, "logout")).toEqual([{ command: "logout", args: {} }]);
    expect(await page.getByLabel("Username").inputValue()).toBe("");
  });
});

describe("screenshots at 1440 x 900", () => {
  it("home, settings and support", async () => {
    const page = await signedIn();
    await expect.poll(() => primary(page).innerText()).toBe("UPDATE");
    await page.screenshot({ path: join(ARTIFACTS, "home-1440x900.png") });
    // The tab row lies clear of the drag strip, so a real click reaches it.
    await page.getByRole("tab", { name: "Patch Notes" }).click();
    await page.getByRole("tablist", { name: "Patch versions" }).waitFor();
    await page.getByRole("button", { name: "Open launcher settings" }).click();
    await page.getByRole("heading", { name: "Downloads", level: 2 }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, "settings-1440x900.png") });
    await page.getByRole("button", { name: "Support", exact: true }).click();
    await page.getByText("Diagnostics ready.").waitFor();
    await page.screenshot({ path: join(ARTIFACTS, "support-1440x900.png") });
    for (const view of ["Community", "Account"]) {
      await page.getByRole("button", { name: view, exact: true }).click();
      await page.getByRole("heading", { name: view, level: 1 }).waitFor();
      await page.screenshot({ path: join(ARTIFACTS, `${view.toLowerCase()}-1440x900.png`) });
    }
  });
});

describe("the page after the player changes what the launcher state describes", () => {
  const notInstalled = { ...launcherRecord, state: "notInstalled", primaryAction: "INSTALL", installedVersion: null, patchPlan: { ...launcherRecord.patchPlan, retainedFiles: 0, downloadFiles: 4, removeFiles: 0 } };
  const repairLauncher = { ...readyLauncher, state: "repairRequired", primaryAction: "REPAIR", patchPlan: { ...launcherRecord.patchPlan, downloadFiles: 1, retainedFiles: 3, removeFiles: 0 } };
  const home = async (page: Page) => [
    await textOf(page, ".status-panel__eyebrow"),
    ...(await page.locator(".status-details dd").allInnerTexts()),
    await textOf(page, ".status-summary__heading"),
    await primary(page).innerText(),
  ];
  const finishedDownload = { ...downloadRecord, operationId: "op-9", state: "completed", version: "1.2.3-preview", currentFile: 4, totalFiles: 4, downloadedBytes: 4_194_304, totalBytes: 4_194_304, speedBytesPerSecond: 0, etaSeconds: 0, message: "Download completed and every file passed SHA-256 verification." };
  const finishedInstall = { ...installRecord, operationId: "in-9", state: "completed", completedFiles: 4, totalFiles: 4, message: "The verified game version is now active." };

  it("a save that moves the install location asks for the new location's state once; a save of the download limit alone asks for nothing", async () => {
    const page = await signedIn({ standing: { refresh_launcher_state: { reply: readyLauncher } } });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    await page.getByRole("button", { name: "Open launcher settings" }).click();
    await page.getByLabel("Download limit").selectOption({ label: "5 MB/s" });
    await queue(page, "update_settings", { reply: { ...settingsRecord, bandwidthLimitKbps: 5120 } });
    await button(page, "SAVE CHANGES").click();
    await expect.poll(() => textOf(page, ".settings-panel__status")).toBe("Settings saved");
    expect(await count(page, "refresh_launcher_state")).toBe(1);
    expect(await primary(page).innerText()).toBe("PLAY");

    // The launcher stores the location as given; the page compares what it stored.
    await button(page, "Game Install").click();
    await page.getByLabel("Install location").fill("/games/elsewhere");
    await queue(page, "update_settings", { reply: { ...settingsRecord, bandwidthLimitKbps: 5120, installRoot: "/games/elsewhere" } });
    await queue(page, "refresh_launcher_state", { hold: true });
    await button(page, "SAVE CHANGES").click();
    await expect.poll(() => primary(page).innerText()).toBe("CHECKING");
    expect(await primary(page).isDisabled()).toBe(true);
    await page.getByRole("button", { name: "Home", exact: true }).click();
    expect(await home(page)).toEqual(["CHECKING CONTENT", "Checking…", "None", "Checking…", "Checking installation", "CHECKING"]);
    await release(page, "refresh_launcher_state", { reply: { ...notInstalled, installPath: "/games/elsewhere" } });
    await expect.poll(() => home(page)).toEqual(["NOT INSTALLED", "4 pending", "None", "4 files", "Installation required", "INSTALL"]);
    expect(await count(page, "refresh_launcher_state")).toBe(2);

    // Saved again unchanged: nothing more. Moved again with the launcher unreachable: the texts of no state stay.
    const stored = { ...settingsRecord, bandwidthLimitKbps: 5120, installRoot: "/games/elsewhere" };
    await standing(page, { get_settings: { reply: stored } });
    await page.getByRole("button", { name: "Open launcher settings" }).click();
    await expect.poll(() => page.getByLabel("Download limit").inputValue()).toBe("5120");
    await queue(page, "update_settings", { reply: stored });
    await button(page, "SAVE CHANGES").click();
    await expect.poll(() => textOf(page, ".settings-panel__status")).toBe("Settings saved");
    expect(await count(page, "refresh_launcher_state")).toBe(2);
    await button(page, "Game Install").click();
    await page.getByLabel("Install location").fill("/games/torvane");
    await queue(page, "update_settings", { reply: { ...settingsRecord, bandwidthLimitKbps: 5120 } });
    await queue(page, "refresh_launcher_state", { error: { kind: "network", message: "Patch service is unavailable." } });
    await button(page, "SAVE CHANGES").click();
    await expect.poll(() => count(page, "refresh_launcher_state")).toBe(3);
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await expect.poll(() => home(page)).toEqual(["CHECKING CONTENT", "Checking…", "None", "Checking…", "Checking installation", "CHECKING"]);
  });

  it.each([
    ["repairRequired", "A signed game file changed during launch verification.", repairLauncher, ["REPAIR REQUIRED", "1 pending", "1.2.3", "1 files", "Launcher needs attention", "REPAIR"]],
    ["notInstalled", "No active game version is installed.", notInstalled, ["NOT INSTALLED", "4 pending", "None", "4 files", "Launcher needs attention", "INSTALL"]],
    ["updateRequired", "Update Torvane before playing.", launcherRecord, ["UPDATE AVAILABLE", "3 pending", "1.2.2", "3 files", "Launcher needs attention", "UPDATE"]],
  ] as const)("a PLAY refused with %s asks for the launcher state once and keeps its sentence", async (kind, message, after, shown) => {
    const page = await signedIn({ standing: { refresh_launcher_state: { reply: readyLauncher } } });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    await queue(page, "start_game", { error: { kind, message } });
    await queue(page, "refresh_launcher_state", { reply: after });
    await primary(page).click();
    await expect.poll(() => home(page)).toEqual(shown);
    expect(await count(page, "refresh_launcher_state")).toBe(2);
    expect(await textOf(page, ".status-panel__line")).toBe(message);
    expect(await page.locator(".sidebar").getByRole("alert").innerText()).toBe(message);
  });

  it("a PLAY that fails for the network asks for nothing", async () => {
    const page = await signedIn({ standing: { refresh_launcher_state: { reply: readyLauncher } } });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    await queue(page, "start_game", { error: { kind: "network", message: "Patch service is unavailable." } });
    await primary(page).click();
    await expect.poll(() => textOf(page, ".status-panel__line")).toBe("Patch service is unavailable.");
    expect(await home(page)).toEqual(["READY TO PLAY", "Verified", "1.2.3", "3 files", "Launcher needs attention", "PLAY"]);
    expect(await count(page, "refresh_launcher_state")).toBe(1);
  });

  it("a finished pair under a state that asks for REPAIR is history: START DOWNLOAD, the plan's figures while it plans, APPLY UPDATE, PLAY", async () => {
    const page = await signedIn({
      standing: {
        refresh_launcher_state: { reply: readyLauncher },
        get_download_state: { reply: finishedDownload },
        get_install_state: { reply: finishedInstall },
      },
    });
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    await queue(page, "start_game", { error: { kind: "repairRequired", message: "A signed game file changed during launch verification." } });
    await standing(page, { refresh_launcher_state: { reply: repairLauncher } });
    await primary(page).click();
    await expect.poll(() => primary(page).innerText()).toBe("REPAIR");
    // The view opens onto the finished pair and asks once whether it is history.
    await queue(page, "refresh_launcher_state", { hold: true });
    await primary(page).click();
    await page.getByRole("heading", { name: "Downloads" }).waitFor();
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)"]);
    await release(page, "refresh_launcher_state", { reply: repairLauncher });
    await expect.poll(() => actions(page)).toEqual(["START DOWNLOAD", "CANCEL (disabled)"]);
    expect(await count(page, "refresh_launcher_state")).toBe(3);
    expect(await textOf(page, ".download-card__status")).toBe("Ready to download");
    expect(await textOf(page, ".download-card__percent")).toBe("0%");
    expect(await columns(page)).toEqual(["3.0 MB planned", "3 files retained", "0 obsolete files"]);
    expect(await textOf(page, ".queue-card__heading")).toBe("Patch plan");
    expect(await textOf(page, ".queue-card__line")).toBe("5.0 MB staging space required. 2.0 KB becomes reclaimable.");

    // The planning record still carries the finished run's identifier and counters.
    await queue(page, "start_download", { hold: true });
    await button(page, "START DOWNLOAD").click();
    await emit(page, "download-state", { ...finishedDownload, state: "planning", message: "Building verified download plan." });
    await expect.poll(() => textOf(page, ".download-card__status")).toBe("Building verified download plan.");
    expect(await actions(page)).toEqual(["PAUSE", "CANCEL"]);
    expect(await textOf(page, ".download-card__percent")).toBe("0%");
    expect(await columns(page)).toEqual(["3.0 MB planned", "3 files retained", "0 obsolete files"]);
    const repairRun = { ...finishedDownload, operationId: "op-10", state: "downloading", currentFile: 0, totalFiles: 1, downloadedBytes: 0, totalBytes: 1_048_576, etaSeconds: null, message: "Downloading verified content." };
    expect(await calls(page, "start_download")).toEqual([{ command: "start_download", args: {} }]);
    await release(page, "start_download", { reply: repairRun });
    await expect.poll(() => columns(page)).toEqual(["0 B / 1.0 MB", "0 of 1 verified", "0 obsolete files"]);
    await emit(page, "download-state", { ...repairRun, state: "completed", currentFile: 1, downloadedBytes: 1_048_576, etaSeconds: 0, message: "Download completed and every file passed SHA-256 verification." });
    // The finished installation is history too: the new download can be applied.
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)", "APPLY UPDATE"]);
    expect(await textOf(page, ".download-card__percent")).toBe("100%");
    expect(await textOf(page, ".queue-card__heading")).toBe("Patch plan");
    const repairInstall = { ...finishedInstall, operationId: "in-10", state: "building", completedFiles: 0, message: "Building a verified staging version." };
    await queue(page, "apply_update", { reply: repairInstall });
    await button(page, "APPLY UPDATE").click();
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)", "APPLYING… (disabled)"]);
    // The launcher's records as they stand after the repair.
    const repaired = { ...repairInstall, state: "completed", completedFiles: 4, message: "The verified game version is now active." };
    await standing(page, {
      refresh_launcher_state: { reply: readyLauncher },
      get_download_state: { reply: { ...repairRun, state: "completed", currentFile: 1, downloadedBytes: 1_048_576, etaSeconds: 0, message: "Download completed and every file passed SHA-256 verification." } },
      get_install_state: { reply: repaired },
    });
    await emit(page, "install-state", repaired);
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)"]);
    expect(await count(page, "refresh_launcher_state")).toBe(4);
  });

  it("a completed installation waits for its refresh: no flip before the reply, START DOWNLOAD after a REPAIR reply", async () => {
    const page = await signedIn({ standing: { get_download_state: { reply: finishedDownload } } });
    await openDownloads(page);
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)", "APPLY UPDATE"]);
    await queue(page, "refresh_launcher_state", { hold: true });
    const statusLines = await watchStatusLine(page);
    await emit(page, "install-state", finishedInstall);
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)"]);
    // The installation's own reads come back while the reply is awaited, and change nothing.
    await standing(page, { get_install_state: { reply: finishedInstall } });
    await release(page, "refresh_launcher_state", { reply: repairLauncher });
    await expect.poll(() => actions(page)).toEqual(["START DOWNLOAD", "CANCEL (disabled)"]);
    expect(await statusLines()).toEqual([finishedDownload.message, "Ready to download"]);
    expect(await count(page, "refresh_launcher_state")).toBe(2);
  });

  it("a view opening onto a finished pair under UPDATE asks once; a ready reply keeps the disabled CANCEL", async () => {
    const page = await signedIn({ standing: { get_download_state: { reply: finishedDownload }, get_install_state: { reply: finishedInstall } } });
    await expect.poll(() => primary(page).innerText()).toBe("UPDATE");
    await standing(page, { refresh_launcher_state: { reply: readyLauncher } });
    await primary(page).click();
    await page.getByRole("heading", { name: "Downloads" }).waitFor();
    await expect.poll(() => primary(page).innerText()).toBe("PLAY");
    // The ready reply makes the view read the records again; the pair is met once.
    await expect.poll(() => count(page, "get_install_state")).toBeGreaterThan(1);
    expect(await actions(page)).toEqual(["CANCEL (disabled)"]);
    expect(await textOf(page, ".queue-card__line")).toBe("The verified game version is now active. 4 / 4 files.");
    expect(await count(page, "refresh_launcher_state")).toBe(2);
    // Opened again under ready, it asks nothing.
    await page.getByRole("button", { name: "Home", exact: true }).click();
    await page.getByRole("button", { name: "Downloads", exact: true }).click();
    await page.getByRole("heading", { name: "Downloads" }).waitFor();
    await expect.poll(() => actions(page)).toEqual(["CANCEL (disabled)"]);
    expect(await count(page, "refresh_launcher_state")).toBe(2);
  });
});
