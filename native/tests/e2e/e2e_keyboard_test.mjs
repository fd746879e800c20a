// The player's road by the keyboard in the real window: the demo environment, a private Xvfb with
// openbox, and the test build of torvane-launcher with a page script (e2e_keyboard_page.js) that
// asks for each key press, and once for a damaged game file, which the test makes on the disk. The keys are real X key events (xdotool through the XTEST extension) to
// the launcher's window. At every step the focused control must draw its ring, whoever moved the
// focus there (the player's Tab or the page itself), and the page must hold the focus (Tab from the
// window's Close button wraps to PLAY within the page); after a real mouse click, none may. A
// screenshot of the screen is kept at the end. Every wait is bounded; everything
// started is stopped, on failure too.
//
//   node e2e_keyboard_test.mjs --launcher PATH --sign-tool PATH --accounts PATH --game PATH --artifacts DIR
import fs from "node:fs";
import path from "node:path";

import { damageGameFile, E2eSession } from "./e2e_session.mjs";

const session = new E2eSession("keyboard end-to-end test", "e2e-keyboard");
const { artifacts, failures } = session;

// One request of the page: a key press, typed text or a click, with real X input events.
function perform(request) {
  const [what, ...rest] = request.split(" ");
  if (what === "key") session.pressKeys(...rest);
  else if (what === "type") session.typeText(Buffer.from(rest[0], "base64").toString("utf8"));
  else if (what === "damage") damageGameFile(Buffer.from(rest[0], "base64").toString("utf8"));
  else if (what === "click") {
    session.activate();
    const window = session.launcherWindow();
    session.xdotool(["mousemove", "--sync", String(window.x + Number(rest[0])), String(window.y + Number(rest[1])), "click", "1"]);
  }
}

const EXPECTED = [
  ["sign-in: the page's own focus on the user name", "username"],
  ["sign-in: the user name after a click into it", "username"],
  ["sign-in: Tab to the password", "password"],
  ["home: the page's own focus on INSTALL after sign-in", "INSTALL"],
  ["downloads: the page's own focus on the heading", "downloads-heading"],
  ["downloads: Tab to START DOWNLOAD", "START DOWNLOAD"],
  ["downloads: PAUSE after Enter", "PAUSE"],
  ["downloads: the page's own focus on APPLY UPDATE once the download completes", "APPLY UPDATE"],
  ["downloads: the page's own focus on PLAY once the update is applied", "PLAY"],
  ["keyboard: Shift+Tab from PLAY to Close", "Close"],
  ["keyboard: Tab from Close to PLAY", "PLAY"],
  ["mouse: after a click on Home", null],
  ["keyboard: Tab after the click", null],
  ["settings: Tab to the install location", "setting-installRoot"],
  ["settings: SAVE CHANGES after the new location", "SAVE CHANGES"],
  ["sidebar: REPAIR keeps the focus after the failed PLAY", "REPAIR"],
  ["downloads: Tab to START DOWNLOAD for the repair", "START DOWNLOAD"],
  ["downloads: the page's own focus on APPLY UPDATE once the repair is downloaded", "APPLY UPDATE"],
  ["downloads: the page's own focus on PLAY once the repair is applied", "PLAY"],
];

async function main() {
  await session.startWorld();
  // The new install location the player chooses on the road: an empty folder of their own.
  const emptyRoot = path.join(session.scratch, "elsewhere");
  fs.mkdirSync(emptyRoot, { recursive: true });
  session.startLauncher("e2e_keyboard_page.js", { TORVANE_DEMO_GAME_SECONDS: "2" }, (line) => {
    const request = line.match(/torvane-e2e ((?:key|type|click|damage) .+)$/);
    if (request) {
      session.inTurn(() => {
        session.step = request[1].startsWith("type") ? "typing" : request[1];
        try {
          perform(request[1].trim());
        } catch (error) {
          failures.push(`${session.step} could not be sent: ${error.message}`);
        }
      });
    }
  }, { emptyRoot });

  const result = await session.pageResult(780000);
  await session.screenshot(path.join(artifacts, "screen.png"), "the screenshot");
  if (!result) return;
  if (result.failure) failures.push(`the page failed: ${result.failure}; rings seen: ${JSON.stringify(result.rings)}`);
  // The refused PLAY's own sentence stays beside REPAIR.
  if (!result.failure && result.launchError !== "A signed game file changed during launch verification.") {
    failures.push(`the failed PLAY said "${result.launchError}"`);
  }

  for (const [step, control] of EXPECTED) {
    const seen = result.rings.find((r) => r.step === step);
    if (!seen) {
      if (!result.failure) failures.push(`no ring was checked at "${step}"`);
      continue;
    }
    if (control && seen.focused !== control) failures.push(`at "${step}" the focus is on ${seen.focused}, not ${control}`);
    // The page keeps the focus: a web view that handed it out to the window shows no focus at all.
    if (!seen.pageHasFocus) failures.push(`at "${step}" the page does not have the focus`);
    const [style, width] = seen.outline.split(" ");
    const drawn = style === "solid" && Number.parseFloat(width) >= 2;
    if (step.startsWith("mouse:") ? drawn : !drawn) {
      failures.push(`at "${step}" ${seen.focused} ${step.startsWith("mouse:") ? "draws a ring after a click" : "draws no ring"} (outline ${seen.outline})`);
    }
  }
}

await session.run(860000, main);
