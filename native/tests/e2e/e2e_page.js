// Runs inside the launcher's page and plays the demo through the page's own controls, as a player
// would: sign in, install from the downloads view, apply, play, then, when `tourViews` is true,
// tour every view. e2e_test.mjs puts the account's `credentials`, `tourViews` and
// e2e_page_prelude.js in front of this text, takes a screenshot at each
// "torvane-e2e step" line and judges what is returned. A step that does not come within its time ends the run, and the result
// names it in "failure".
const result = { steps: [], downloadPercents: [], playStates: [] };
const text = () => document.body.textContent;

// What the page says when a step does not come.
function pageSays() {
  const said = [".alert", ".status-panel__line"].map((s) => document.querySelector(s)?.textContent).filter(Boolean);
  return said.length ? `; the page says: ${said.join(" / ")}` : "";
}

// Two frames, so what the step saw is painted (a minimised window paints none: then a short wait).
const painted = () => Promise.race([twoFrames(), sleep(500)]);

// Tells the test which step the page has reached and gives it time for its screenshot.
async function reached(step, details = {}) {
  result.steps.push({ step, ...details });
  await painted();
  console.log(`torvane-e2e step ${step}`);
  await sleep(1200);
}

function button(label) {
  return [...document.querySelectorAll("button")].find((b) => b.textContent.trim() === label && !b.disabled);
}
const primary = () => document.querySelector(".sidebar__primary");
const primaryLabel = () => (primary() ? primary().textContent.trim() : "");

// The inputs are read by the form at submit; setting them through the element's own setter is what
// typing does for React.
function type(input, value) {
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(input, value);
  input.dispatchEvent(new Event("input", { bubbles: true }));
}

// The tour: every view and screen at the window's opening and smallest size, at text scale 100 %
// and 125 %, with a screenshot of the window each ("torvane-e2e view NAME").
const SIZES = [
  [1440, 900],
  [900, 620],
];
result.views = [];

async function shot(name) {
  result.views.push(name);
  await painted();
  console.log(`torvane-e2e view ${name}`);
  await sleep(900);
}

async function resize(width, height) {
  await bridge.invoke("test:resize", { width, height });
  await until(`the window at ${width} x ${height}`, () => innerWidth === width && innerHeight === height, 60000);
  await painted();
}

function control(label) {
  return [...document.querySelectorAll("button")].find((b) => (b.getAttribute("aria-label") ?? b.textContent.trim()) === label && !b.disabled);
}
async function open(label, what, ready) {
  await until(`the control "${label}" for ${what}`, () => control(label), 60000);
  control(label).click();
  await until(what, ready, 60000);
}
const heading = (name) => () => [...document.querySelectorAll("h1, h2")].some((h) => h.textContent.trim() === name);

async function shellViews(scale) {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    const size = `${width}x${height}-${scale}`;
    await open("Home", "the home view", () => document.querySelector("[data-node-id=home]"));
    for (const [tab, ready] of [["Overview", () => document.querySelector(".hero-card")], ["Events", heading("Events")], ["News", heading("News")], ["Patch Notes", heading("Patch Notes")]]) {
      await open(tab, `the ${tab} tab`, ready);
      await shot(`home-${tab.toLowerCase().replace(" ", "-")}-${size}`);
    }
    await open("Overview", "the Overview tab", () => document.querySelector(".status-panel"));
    await open("Downloads", "the downloads view", () => document.querySelector("[data-node-id=downloads]"));
    await shot(`downloads-${size}`);
    await open("Open launcher settings", "the settings view", () => document.querySelector(".settings-panel"));
    await shot(`settings-${size}`);
    await open("Support", "the support view", () => document.querySelector(".diagnostics-panel__status")?.textContent.includes("ready"));
    await shot(`support-${size}`);
    await open("Community", "the community view", heading("Community"));
    await shot(`community-${size}`);
    await open("Account", "the account view", heading("Account"));
    await shot(`account-${size}`);
  }
}

async function authScreens(scale) {
  for (const [width, height] of SIZES) {
    await resize(width, height);
    const size = `${width}x${height}-${scale}`;
    await shot(`login-${size}`);
    await open("Create account", "the create-account screen", heading("Create your account"));
    await shot(`create-${size}`);
    await open("Back to sign in", "the sign-in screen", heading("Sign in to continue"));
    await open("Forgot password?", "the recovery screen", heading("Recover your account"));
    await shot(`forgot-${size}`);
    await open("I have a reset link", "the reset-link screen", () => document.querySelector("#reset-link"));
    await shot(`reset-link-${size}`);
    await open("Back to sign in", "the sign-in screen", heading("Sign in to continue"));
  }
}

async function signOut() {
  await open("Account", "the account view", heading("Account"));
  await open("SIGN OUT", "the sign-in screen", () => document.querySelector("#username"));
}

async function signIn() {
  type(document.querySelector("#username"), credentials.username);
  type(document.querySelector("#password"), credentials.password);
  document.querySelector("form.auth-form").requestSubmit();
  await until("the home view after signing in again", () => document.querySelector("[data-node-id=home]") && primaryLabel() === "PLAY", 30000);
}

// The player's own road to a larger text: the Accessibility settings and SAVE CHANGES.
async function setTextScale(percent) {
  await open("Open launcher settings", "the settings view", () => document.querySelector(".settings-panel"));
  await open("Accessibility", "the accessibility settings", () => document.querySelector("#setting-textScale"));
  const select = document.querySelector("#setting-textScale");
  Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, "value").set.call(select, String(percent));
  select.dispatchEvent(new Event("change", { bubbles: true }));
  await open("SAVE CHANGES", `text scale ${percent} %`, () => document.documentElement.style.fontSize === `${percent}%`);
}

async function tour() {
  await shellViews(100);
  await signOut();
  await authScreens(100);
  await signIn();
  await setTextScale(125);
  await shellViews(125);
  await signOut();
  await authScreens(125);
}

// Every play-state the page is sent, to show the run's whole course.
const bridge = window.__TORVANE_BRIDGE__;
const handler = bridge.registerCallback((event) => result.playStates.push(event.payload.state));
await bridge.invoke("plugin:event|listen", { event: "play-state", target: { kind: "Any" }, handler });

// A step that fails ends the run; what came before it is still returned.
try {
  await until("sign-in", () => text().includes("Sign in to continue") && document.querySelector("#username"), 20000);
  await reached("sign-in");
  type(document.querySelector("#username"), credentials.username);
  type(document.querySelector("#password"), credentials.password);
  await reached("sign-in-filled");
  document.querySelector("form.auth-form").requestSubmit();

  await until("home-install", () => document.querySelector("[data-node-id=home]") && primaryLabel() === "INSTALL", 30000);
  result.homeSummary = document.querySelector(".status-summary")?.textContent ?? "";
  await reached("home-install", { summary: result.homeSummary });

  primary().click();
  await until("downloads", () => document.querySelector("[data-node-id=downloads]") && button("START DOWNLOAD"), 60000);
  result.planLine = document.querySelector(".queue-card__line")?.textContent ?? "";
  await reached("downloads", { plan: result.planLine });

  button("START DOWNLOAD").click();
  const percent = () => Number.parseInt(document.querySelector(".download-card__percent")?.textContent ?? "0", 10);
  await until("downloading", () => percent() > 0 && percent() < 100 && button("PAUSE"), 20000);
  result.downloadStatus = document.querySelector(".download-card__status")?.textContent ?? "";
  result.downloadColumns = [...document.querySelectorAll(".download-card__columns p")].map((p) => p.textContent);
  result.downloadPercents.push(percent());
  await reached("downloading", { percent: percent(), status: result.downloadStatus, columns: result.downloadColumns });
  result.downloadPercents.push(percent());

  await until("downloaded", () => {
    const now = percent();
    if (now !== result.downloadPercents.at(-1)) result.downloadPercents.push(now);
    return button("APPLY UPDATE");
  }, 90000);
  await reached("downloaded", { status: document.querySelector(".download-card__status")?.textContent ?? "" });

  button("APPLY UPDATE").click();
  await until("installed", () => primaryLabel() === "PLAY", 180000);
  result.installLine = document.querySelector(".queue-card__line")?.textContent ?? "";
  await reached("installed", { install: result.installLine });

  [...document.querySelectorAll(".sidebar__entry")].find((b) => b.textContent.trim() === "Home").click();
  await until("home-play", () => document.querySelector("[data-node-id=home]") && primaryLabel() === "PLAY", 180000);
  result.readySummary = document.querySelector(".status-summary")?.textContent ?? "";
  await reached("home-play", { summary: result.readySummary });

  primary().click();
  await until("game-running", () => primaryLabel() === "GAME RUNNING", 30000);
  result.runningSummary = document.querySelector(".status-summary")?.textContent ?? "";
  await reached("game-running", { summary: result.runningSummary });

  await until("game-exited", () => primaryLabel() === "PLAY" && result.playStates.includes("exited"), 180000);
  result.exitedLine = document.querySelector(".status-panel__line")?.textContent ?? "";
  result.exitedSummary = document.querySelector(".status-panel")?.textContent ?? "";
  await reached("game-exited", { line: result.exitedLine, summary: result.exitedSummary });

  if (tourViews) await tour();
} catch (failure) {
  result.failure = failure.message;
}
return result;
