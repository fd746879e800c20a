// What a player who cannot see the screen hears of the real window: the demo environment, a private
// Xvfb with openbox, a private session bus (and with it the accessibility bus), Orca on that bus, and
// the test build of torvane-launcher. The test walks the player's road with real key presses
// (xdotool) and checks what Orca says at each step, read from its debug output: the sign-in
// screen's empty fields not said to be invalid, a refused sign-in, the primary action said as
// INSTALL and later as PLAY, the opened views, the completed download and installation, a saved
// setting, the diagnostics and REFRESH DIAGNOSTICS, a refused PLAY and REPAIR after it; each
// sentence once, the focus kept where the player has it. The accessible tree is read over AT-SPI as
// a screen reader reads it (accessible_tree.py), the text attributes of every object with text
// included. The page script (e2e_screen_reader_page.js) only says where the focus is, so that a
// Tab's result is known. Every wait is bounded; everything started is stopped, on failure too.
//
//   node e2e_screen_reader_test.mjs --launcher PATH --sign-tool PATH --accounts PATH --game PATH
//                                   --python PATH --artifacts DIR
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { startSessionBus, until } from "../shell/x_session.mjs";
import { damageGameFile, E2eSession } from "./e2e_session.mjs";
import { OrcaSession } from "./orca_session.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const session = new E2eSession("screen reader test", "e2e-screen-reader");
const { scratch, artifacts, failures, check } = session;
let orca = null;
let busAddress = "";
// The sentences of a failure or a status, as the page shows them.
const SAID_ONCE = [
  "Incorrect username or password.",
  "Download completed.",
  "Installation completed.",
  "Settings saved",
  "Diagnostics ready.",
  "Diagnostics refreshed. No files were changed.",
  "A signed game file changed during launch verification.",
];
// The control that holds the focus, as the page last said, and how many times the focus moved.
let focused = "";
let focusMoves = 0;

// The launcher's accessible tree as AT-SPI gives it to a screen reader.
function accessibleTree() {
  const text = execFileSync(session.args.python, [path.join(here, "accessible_tree.py"), "torvane-launcher"], {
    env: { ...process.env, DISPLAY: session.display, DBUS_SESSION_BUS_ADDRESS: busAddress },
    timeout: 60000,
    encoding: "utf8",
    maxBuffer: 64 * 1024 * 1024,
  });
  return JSON.parse(text);
}

// Every node of `tree` that `test` accepts.
function nodes(tree, test) {
  const found = [];
  const pending = [tree];
  while (pending.length) {
    const node = pending.pop();
    if (test(node)) found.push(node);
    pending.push(...node.children);
  }
  return found;
}

// Presses Tab until the page says `control` holds the focus, at most 60 times; resolves with the
// mark of Orca's utterances before the last press (or the current mark, when no press was needed).
async function tabTo(control) {
  let mark = orca.mark();
  for (let presses = 0; presses < 60; presses++) {
    if (focused === control) return mark;
    const moves = focusMoves;
    mark = orca.mark();
    session.pressKeys("Tab");
    await until(() => focusMoves > moves, 20000, `a Tab towards ${control}`);
  }
  throw new Error(`Tab did not reach ${control}; the focus is on ${focused}`);
}

// Waits for Orca to say `pattern` after `mark` (with `notification`, a notification whose text
// matches it); a sentence not said is a failure of its own, and the test goes on.
async function hears(what, pattern, mark, ms = 30000, { notification = false } = {}) {
  try {
    return await (notification ? orca.heardNotification(pattern, mark, ms) : orca.heard(pattern, mark, ms));
  } catch (error) {
    failures.push(`${what}: ${error.message}`);
    return null;
  }
}

// Steps the player takes, one name each for the messages of a failed run.
async function step(name, body) {
  session.step = name;
  await body();
}

async function main() {
  await session.startWorld();
  // The accessibility bus, which the session bus starts on demand, listens in the runtime folder
  // (else in the user's cache folder, one path for every session of the user): a folder of the
  // test's own keeps it apart from the accessibility bus of any other session on the machine.
  session.step = "session bus";
  const runtime = path.join(scratch, "runtime");
  fs.mkdirSync(runtime, { mode: 0o700 });
  busAddress = await startSessionBus({ XDG_RUNTIME_DIR: runtime });
  session.step = "Orca";
  orca = await OrcaSession.start({ folder: path.join(scratch, "orca"), display: session.display, busAddress });
  session.writeSettings("minimize");
  const installRoot = path.join(session.environment.env.XDG_DATA_HOME, "Torvane", "Game-Preview");
  session.startLauncher("e2e_screen_reader_page.js", { DBUS_SESSION_BUS_ADDRESS: busAddress, TORVANE_DEMO_GAME_SECONDS: "2" }, (line) => {
    const moved = line.match(/torvane-e2e focus (.*)$/);
    if (moved) {
      focused = moved[1].trim();
      focusMoves += 1;
    }
  });
  const { username, password } = session.environment;

  await step("the sign-in screen", async () => {
    await until(() => focused === "username", 90000, "the sign-in screen's focus on the user name");
    const tree = accessibleTree();
    const entries = nodes(tree, (node) => /entry|password text/.test(node.role));
    check(entries.length >= 2, "the sign-in screen's fields are in the accessible tree", entries.map((node) => node.name));
    for (const entry of entries) check(!entry.states.includes("invalid-entry"), `the empty field ${entry.name} is exposed as invalid`, entry.states);
    const documents = nodes(tree, (node) => node.role === "document web");
    check(documents.length === 1, "the page's document is in the accessible tree once", documents.length);
    const maximise = nodes(tree, (node) => /maximi/i.test(node.name));
    check(maximise.length === 1 && maximise[0].role === "toggle button", "the maximise control is a toggle with a state", maximise.map(({ role, name, states }) => ({ role, name, states })));
    // Orca 48 reads the text attributes of the object around the focus; a web process that ends
    // on such a read takes the page with it.
    const unreadable = nodes(tree, (node) => node.textAttributesError !== undefined);
    check(unreadable.length === 0, "the text attributes of these objects cannot be read", unreadable.map(({ role, name, textAttributesError }) => ({ role, name, textAttributesError })));
    // Orca 43 may leave out the field the window opens on, and then a later focus on that field
    // too, until the caret has moved in another field (see the README): each empty field is heard
    // as the player's Tab and Shift+Tab reach it, the user name once a password is typed. Orca 48
    // may handle the caret's events after the next focus event: each of these keys waits for it.
    await orca.settled(30000);
    let mark = orca.mark();
    session.pressKeys("Tab");
    await until(() => focused === "password", 20000, "Tab to the password");
    let said = await hears("the empty password", /Password/, mark);
    check(!said || !/invalid/i.test(said), "the empty password is said to be invalid", said);
    session.typeText(`${password}-wrong`);
    await orca.settled(30000);
    mark = orca.mark();
    session.pressKeys("shift+Tab");
    await until(() => focused === "username", 20000, "Shift+Tab to the user name");
    said = await hears("the empty user name", /Username/, mark);
    check(!said || !/invalid/i.test(said), "the empty user name is said to be invalid", said);
  });

  await step("a refused sign-in", async () => {
    session.typeText(username);
    const refused = orca.mark();
    session.pressKeys("Return");
    await hears("the refused sign-in", /Incorrect username or password\./, refused, 60000);
  });

  await step("sign-in", async () => {
    await tabTo("password");
    session.pressKeys("ctrl+a");
    session.typeText(password);
    const mark = orca.mark();
    session.pressKeys("Return");
    await until(() => focused === "INSTALL", 90000, "the focus on INSTALL after sign-in");
    await hears("the primary action after sign-in", /\bINSTALL\b/, mark, 60000);
  });

  await step("the download", async () => {
    let mark = orca.mark();
    session.pressKeys("Return");
    await until(() => focused === "downloads-heading", 60000, "the downloads view's heading");
    await hears("the downloads view opening", /^Downloads\b/, mark, 30000, { notification: true });
    mark = await tabTo("START DOWNLOAD");
    await hears("START DOWNLOAD", /START DOWNLOAD/, mark);
    mark = orca.mark();
    session.pressKeys("Return");
    await hears("the completed download", /Download completed\./, mark, 240000);
    await until(() => focused === "APPLY UPDATE", 60000, "the focus on APPLY UPDATE");
    await hears("APPLY UPDATE once the download completes", /APPLY UPDATE/, mark);
  });

  await step("the installation", async () => {
    const mark = orca.mark();
    session.pressKeys("Return");
    await hears("the completed installation", /Installation completed\./, mark, 240000);
    await until(() => focused === "PLAY", 120000, "the focus on PLAY once installed");
    await hears("the primary action once installed", /\bPLAY\b/, mark);
  });

  await step("Settings", async () => {
    let mark = await tabTo("Open launcher settings");
    await hears("the settings entry", /Open launcher settings/, mark);
    mark = orca.mark();
    session.pressKeys("Return");
    await until(() => focused === "settings-heading", 30000, "the settings view's heading");
    await hears("the settings view opening", /^Settings\b/, mark, 30000, { notification: true });
    // The download limit is a list of choices: Down takes the next one, without opening the list.
    await tabTo("setting-bandwidthLimitKbps");
    session.pressKeys("Down");
    await tabTo("SAVE CHANGES");
    mark = orca.mark();
    session.pressKeys("Return");
    await hears("the saved setting", /Settings saved/, mark);
    check(focused === "SAVE CHANGES", "the focus stays on SAVE CHANGES once the setting is saved", focused);
  });

  await step("Support", async () => {
    let mark = await tabTo("Support");
    await hears("the support entry", /Support/, mark);
    mark = orca.mark();
    session.pressKeys("Return");
    await hears("the support view opening", /^Support\b/, mark, 30000, { notification: true });
    await hears("the diagnostics", /Diagnostics ready\./, mark, 60000);
    // REFRESH DIAGNOSTICS turns WORKING… while it runs; once it is done, it has the focus back and
    // is heard with its own label again.
    mark = await tabTo("REFRESH DIAGNOSTICS");
    await hears("REFRESH DIAGNOSTICS", /REFRESH DIAGNOSTICS/, mark);
    mark = orca.mark();
    const moves = focusMoves;
    session.pressKeys("Return");
    await hears("the refreshed diagnostics", /Diagnostics refreshed\. No files were changed\./, mark, 60000);
    await until(() => focusMoves > moves && focused === "REFRESH DIAGNOSTICS", 30000, "the focus back on REFRESH DIAGNOSTICS");
    await hears("REFRESH DIAGNOSTICS once refreshed", /REFRESH DIAGNOSTICS/, mark);
  });

  await step("a refused PLAY", async () => {
    damageGameFile(installRoot);
    await tabTo("PLAY");
    const mark = orca.mark();
    session.pressKeys("Return");
    await hears("the refused PLAY", /A signed game file changed during launch verification\./, mark, 120000);
    // The primary action, which keeps the focus, is heard with its new label.
    await hears("the primary action after the refused PLAY", /\bREPAIR\b/, mark);
    check(focused === "REPAIR", "the focus stays on the primary action after the refused PLAY", focused);
  });

  // Each sentence is said once, though the shell keeps its last few notifications in the tree.
  for (const sentence of SAID_ONCE) {
    const times = orca.said().filter((text) => text.includes(sentence)).length;
    check(times === 1, `"${sentence}" is said once`, times);
  }
}

await session.run(1200000, async () => {
  try {
    await main();
  } finally {
    if (orca) {
      orca.keep(path.join(artifacts, "orca-debug.out"));
      fs.writeFileSync(path.join(artifacts, "orca-said.txt"), orca.said().join("\n") + "\n");
    }
    await session.screenshot(path.join(artifacts, "screen.png"), "the screenshot");
  }
});
