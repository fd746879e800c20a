// Runs inside the launcher's page for e2e_keyboard_test.mjs and walks the player's road by the
// keyboard: sign in, INSTALL, the downloads heading, START DOWNLOAD, PAUSE, APPLY UPDATE, PLAY, and
// the Tab order's wrap between PLAY and the window's Close button; then, without a restart, a new
// empty install location in Settings (INSTALL), the installed one again (PLAY), a damaged game file
// ("torvane-e2e damage ROOT" in base64 asks the test for it), PLAY refused, REPAIR, START DOWNLOAD,
// APPLY UPDATE and PLAY. The page asks the test
// for each real key press ("torvane-e2e key KEYS", "torvane-e2e type TEXT" in base64, "torvane-e2e
// click X Y" for a real click at a point of the page) and waits for what it should do. At every
// step it records which control holds the focus and the ring that control draws; the test judges
// them. The account's `credentials`, the empty folder `emptyRoot` and e2e_page_prelude.js stand in
// front of this text.
const result = { rings: [] };

// What a step that does not come finds.
function pageSays() {
  return `; the focus is on ${describe(document.activeElement)}`;
}

const describe = (element) => (element ? element.id || element.getAttribute("aria-label") || element.textContent.trim().slice(0, 40) || element.tagName : "nothing");
const focusedOn = (label) => () => describe(document.activeElement) === label;

// The ring the focused control draws, as the web view computes it.
async function ring(step) {
  await twoFrames();
  const focused = document.activeElement;
  const style = getComputedStyle(focused);
  result.rings.push({ step, focused: describe(focused), outline: `${style.outlineStyle} ${style.outlineWidth}`, pageHasFocus: document.hasFocus() });
}

const ask = (line) => console.log(`torvane-e2e ${line}`);
const key = (keys) => ask(`key ${keys}`);

// Presses Tab until `label` holds the focus, at most 60 times.
async function tabTo(label, step) {
  for (let presses = 0; presses < 60; presses++) {
    if (focusedOn(label)()) return;
    const before = document.activeElement;
    key("Tab");
    await until(`${step}: a Tab`, () => document.activeElement !== before, 20000);
  }
  throw new Error(`step "${step}": Tab did not reach ${label}${pageSays()}`);
}

async function click(element) {
  const box = element.getBoundingClientRect();
  ask(`click ${Math.round(box.left + box.width / 2)} ${Math.round(box.top + box.height / 2)}`);
}

try {
  await until("sign-in", focusedOn("username"), 30000);
  await ring("sign-in: the page's own focus on the user name");
  // Many a player clicks into the field first; from there on the road is the keyboard's.
  let clicked = false;
  document.querySelector("#username").addEventListener("mousedown", () => (clicked = true), { once: true });
  await click(document.querySelector("#username"));
  await until("the click into the user name", () => clicked && focusedOn("username")(), 20000);
  await ring("sign-in: the user name after a click into it");
  ask(`type ${btoa(credentials.username)}`);
  await until("user name typed", () => document.querySelector("#username").value === credentials.username, 20000);
  key("Tab");
  await until("password", focusedOn("password"), 20000);
  await ring("sign-in: Tab to the password");
  ask(`type ${btoa(credentials.password)}`);
  await until("password typed", () => document.querySelector("#password").value === credentials.password, 20000);
  key("Return");

  await until("home with INSTALL", () => focusedOn("INSTALL")() && document.querySelector("[data-node-id=home]"), 60000);
  await ring("home: the page's own focus on INSTALL after sign-in");
  key("Return");
  await until("downloads with its heading", focusedOn("downloads-heading"), 60000);
  await ring("downloads: the page's own focus on the heading");
  key("Tab");
  await until("START DOWNLOAD", focusedOn("START DOWNLOAD"), 20000);
  await ring("downloads: Tab to START DOWNLOAD");
  key("Return");
  await until("downloading with PAUSE", focusedOn("PAUSE"), 60000);
  await ring("downloads: PAUSE after Enter");
  await until("downloaded with APPLY UPDATE", focusedOn("APPLY UPDATE"), 180000);
  await ring("downloads: the page's own focus on APPLY UPDATE once the download completes");
  key("Return");
  await until("the update applied, PLAY", () => focusedOn("PLAY")() && document.querySelector(".sidebar__primary") === document.activeElement, 180000);
  await ring("downloads: the page's own focus on PLAY once the update is applied");

  // The Tab order wraps within the page: PLAY is its first stop and Close its last.
  key("shift+Tab");
  await until("Shift+Tab from PLAY", focusedOn("Close"), 20000);
  await ring("keyboard: Shift+Tab from PLAY to Close");
  key("Tab");
  await until("Tab from Close", focusedOn("PLAY"), 20000);
  await ring("keyboard: Tab from Close to PLAY");

  // A mouse player's click draws no ring, on the clicked control nor where the page then puts
  // the focus; the next key brings it back.
  const home = [...document.querySelectorAll(".sidebar__entry")].find((entry) => entry.textContent.trim() === "Home");
  await click(home);
  const primary = document.querySelector(".sidebar__primary");
  await until("home after a click", () => document.querySelector("[data-node-id=home]") && document.activeElement === primary, 30000);
  await ring("mouse: after a click on Home");
  key("Tab");
  await until("a Tab after the click", () => document.activeElement !== primary && document.activeElement !== document.body, 20000);
  await ring("keyboard: Tab after the click");

  // The player moves the install location to a new, empty folder: the launcher state follows.
  const primaryButton = () => document.querySelector(".sidebar__primary");
  const primaryLabel = () => primaryButton().textContent.trim();
  await tabTo("Open launcher settings", "settings entry");
  key("Return");
  await until("the settings view", () => document.querySelector("#setting-bandwidthLimitKbps"), 30000);
  await tabTo("Game Install", "Game Install category");
  key("Return");
  await until("the install location", () => document.querySelector("#setting-installRoot"), 20000);
  await tabTo("setting-installRoot", "install location");
  await ring("settings: Tab to the install location");
  const location = document.querySelector("#setting-installRoot");
  const installedRoot = location.value;
  const saveLocation = async (root, step) => {
    await tabTo("setting-installRoot", `${step}: the install location`);
    key("ctrl+a");
    ask(`type ${btoa(root)}`);
    await until(`${step} typed`, () => location.value === root, 20000);
    await tabTo("SAVE CHANGES", `${step}: SAVE CHANGES`);
    key("Return");
  };
  await saveLocation(emptyRoot, "the empty location");
  await until("INSTALL for the empty location", () => primaryLabel() === "INSTALL", 60000);
  await ring("settings: SAVE CHANGES after the new location");

  // Back to the installed location: PLAY.
  await saveLocation(installedRoot, "the installed location");
  await until("PLAY for the installed location", () => primaryLabel() === "PLAY", 120000);

  // A game file is damaged behind the launcher's back: PLAY fails, the action becomes REPAIR.
  ask(`damage ${btoa(installedRoot)}`);
  await tabTo("PLAY", "PLAY after the damage");
  key("Return");
  const launchError = () => document.querySelector(".sidebar [role=alert]")?.textContent.trim() ?? "";
  await until("REPAIR after the failed PLAY", () => primaryLabel() === "REPAIR" && launchError() !== "", 120000);
  result.launchError = launchError();
  await ring("sidebar: REPAIR keeps the focus after the failed PLAY");
  key("Return");
  await until("downloads offering START DOWNLOAD", () => [...document.querySelectorAll(".download-card__actions button")].some((b) => b.textContent === "START DOWNLOAD"), 120000);
  await tabTo("START DOWNLOAD", "START DOWNLOAD for the repair");
  await ring("downloads: Tab to START DOWNLOAD for the repair");
  key("Return");
  await until("the repair downloaded with APPLY UPDATE", focusedOn("APPLY UPDATE"), 180000);
  await ring("downloads: the page's own focus on APPLY UPDATE once the repair is downloaded");
  key("Return");
  await until("the repair applied, PLAY", () => focusedOn("PLAY")() && document.activeElement === primaryButton(), 180000);
  await ring("downloads: the page's own focus on PLAY once the repair is applied");
  key("Return");
  await until("the repaired game running", () => primaryLabel() === "GAME RUNNING", 120000);
  await until("the repaired game closed", () => primaryLabel() === "PLAY", 120000);
} catch (failure) {
  result.failure = failure.message;
}
return result;
