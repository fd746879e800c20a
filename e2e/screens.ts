// Every screen and view of the page, each with how a player reaches it, the control that should
// hold the focus when it opens, its primary action and what Enter there sends to the launcher; and
// the checks the layout and keyboard tests run inside the page.
import type { Locator, Page } from "playwright-core";
import { idleDownload, idleInstall, launcherRecord, playRecord, signedOut } from "../src/commands/samples";
import type { Outcome } from "./harness";

const diagnostics = { channel: "preview", launcherVersion: "1.0.1-preview", installationState: "installed", installedVersion: "1.2.2-preview", loggingState: "active", logFileCount: 4 };
const sent = { reply: { success: true, message: "" } };

// Standing answers that carry a player through every screen.
export const EVERY_SCREEN: Record<string, Outcome> = {
  authenticate: { reply: { authenticated: true, accountId: "a1", username: "ada", message: "" } },
  logout: { reply: signedOut },
  check_username_availability: { reply: { valid: true, available: true, message: "That username is available." } },
  register_account: sent,
  request_email_verification: sent,
  verify_email_code: { reply: { success: true, code: "verified", message: "" } },
  request_password_reset: sent,
  verify_password_reset_code: { reply: { success: true, code: "verified", message: "" } },
  complete_password_reset: { reply: { success: true, code: "reset", message: "" } },
  complete_password_reset_with_code: { reply: { success: true, code: "reset", message: "" } },
  refresh_launcher_state: { reply: launcherRecord },
  get_play_state: { reply: playRecord },
  get_download_state: { reply: idleDownload },
  get_install_state: { reply: idleInstall },
  get_diagnostics: { reply: diagnostics },
  start_download: { hold: true },
  update_settings: { hold: true },
};

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const heading = (page: Page, name: string) => page.getByRole("heading", { name, exact: true }).first().waitFor();

export type Screen = {
  name: string;
  signedIn: boolean;
  // From the login screen (auth screens) or the fresh home view (views), to this screen.
  reach: (page: Page) => Promise<void>;
  // What has the focus once the screen has opened: a sign-in screen's first field, a view's
  // heading; none for a view without controls.
  first?: (page: Page) => Locator;
  primary?: (page: Page) => Locator;
  // Fills the screen so that Enter in `enterIn` (else in the first control) sends `sends`.
  fill?: (page: Page) => Promise<void>;
  enterIn?: (page: Page) => Locator;
  sends?: string;
};

async function failSignIn(page: Page) {
  await page.evaluate(() => {
    window.__fake.script.authenticate = [{ error: { kind: "emailVerificationRequired", message: "Verify your email before signing in." } }];
  });
  await page.getByLabel("Username").fill("ada");
  await page.getByLabel("Password").fill("secret-pass");
  await button(page, "SIGN IN").click();
  await button(page, "VERIFY EMAIL").click();
  await heading(page, "Verify your email");
}

async function forgot(page: Page) {
  await page.getByRole("button", { name: "Forgot password?" }).click();
  await heading(page, "Recover your account");
}

async function recoveryCode(page: Page) {
  await forgot(page);
  await page.getByLabel("Email address").fill("ada@example.com");
  await button(page, "SEND RESET LINK").click();
  await page.getByLabel("6-digit code").waitFor();
}

const fillPasswords = async (page: Page, prefix: string) => {
  await page.locator(`#${prefix}-password`).fill("correct horse battery");
  await page.locator(`#${prefix}-confirm-password`).fill("correct horse battery");
};

export const AUTH_SCREENS: Screen[] = [
  {
    name: "login",
    signedIn: false,
    reach: () => Promise.resolve(),
    first: (page) => page.locator("#username"),
    primary: (page) => button(page, "SIGN IN"),
    fill: async (page) => {
      await page.locator("#username").fill("ada");
      await page.locator("#password").fill("secret-pass");
    },
    sends: "authenticate",
  },
  {
    name: "create",
    signedIn: false,
    reach: async (page) => {
      await page.getByRole("button", { name: "Create account" }).click();
      await heading(page, "Create your account");
    },
    first: (page) => page.locator("#create-username"),
    primary: (page) => button(page, "CREATE ACCOUNT"),
    fill: async (page) => {
      await page.locator("#create-email").fill("ada@example.com");
      await page.locator("#create-password").fill("correct horse battery");
      await page.locator("#confirm-password").fill("correct horse battery");
      await page.locator("#create-username").fill("ada");
    },
    sends: "register_account",
  },
  {
    name: "request-verification",
    signedIn: false,
    reach: failSignIn,
    first: (page) => page.locator("#verification-request-email"),
    primary: (page) => button(page, "SEND VERIFICATION CODE"),
    fill: (page) => page.locator("#verification-request-email").fill("ada@example.com"),
    sends: "request_email_verification",
  },
  {
    name: "verify-email",
    signedIn: false,
    reach: async (page) => {
      await failSignIn(page);
      await page.getByLabel("Email address").fill("ada@example.com");
      await button(page, "SEND VERIFICATION CODE").click();
      await page.getByLabel("6-digit code").waitFor();
    },
    first: (page) => page.locator("#email-verification-code"),
    primary: (page) => button(page, "VERIFY EMAIL"),
    fill: (page) => page.locator("#email-verification-code").fill("123456"),
    sends: "verify_email_code",
  },
  {
    name: "forgot",
    signedIn: false,
    reach: forgot,
    first: (page) => page.locator("#recovery-email"),
    primary: (page) => button(page, "SEND RESET LINK"),
    fill: (page) => page.locator("#recovery-email").fill("ada@example.com"),
    sends: "request_password_reset",
  },
  {
    name: "recovery-code",
    signedIn: false,
    reach: recoveryCode,
    first: (page) => page.locator("#recovery-code"),
    primary: (page) => button(page, "VERIFY CODE"),
    fill: (page) => page.locator("#recovery-code").fill("123456"),
    sends: "verify_password_reset_code",
  },
  {
    name: "code-reset",
    signedIn: false,
    reach: async (page) => {
      await recoveryCode(page);
      await page.getByLabel("6-digit code").fill("123456");
      await button(page, "VERIFY CODE").click();
      await page.locator("#code-reset-password").waitFor();
    },
    first: (page) => page.locator("#code-reset-password"),
    primary: (page) => button(page, "RESET PASSWORD"),
    fill: (page) => fillPasswords(page, "code-reset"),
    sends: "complete_password_reset_with_code",
  },
  {
    name: "reset-link",
    signedIn: false,
    reach: async (page) => {
      await forgot(page);
      await page.getByRole("button", { name: "I have a reset link" }).click();
      await page.locator("#reset-link").waitFor();
    },
    first: (page) => page.locator("#reset-link"),
    primary: (page) => button(page, "RESET PASSWORD"),
    fill: async (page) => {
      await fillPasswords(page, "reset");
      await page.locator("#reset-link").fill("https://accounts.torvane.test/reset?token=abc");
    },
    sends: "complete_password_reset",
  },
];

const sidebar = (name: string, title: string) => async (page: Page) => {
  await page.getByRole("button", { name, exact: true }).click();
  await heading(page, title);
};
const tab = (name: string, ready: (page: Page) => Promise<void>) => async (page: Page) => {
  await page.getByRole("tab", { name }).click();
  await ready(page);
};
const primaryAction = (page: Page) => page.locator(".sidebar__primary");

export const VIEWS: Screen[] = [
  {
    name: "home",
    signedIn: true,
    reach: () => Promise.resolve(),
    first: primaryAction,
    primary: primaryAction,
    // The launcher state asks for an update: Enter opens the downloads view, which reads its records.
    sends: "get_download_state",
  },
  { name: "events", signedIn: true, reach: tab("Events", (page) => heading(page, "Events")), primary: primaryAction },
  { name: "news", signedIn: true, reach: tab("News", (page) => heading(page, "News")), primary: primaryAction },
  {
    name: "patch-notes",
    signedIn: true,
    reach: tab("Patch Notes", (page) => page.getByRole("tablist", { name: "Patch versions" }).waitFor()),
    primary: primaryAction,
  },
  {
    name: "downloads",
    signedIn: true,
    reach: async (page) => {
      await page.getByRole("button", { name: "Downloads", exact: true }).click();
      await page.getByText("Ready to download").waitFor();
    },
    first: (page) => page.getByRole("heading", { name: "Downloads", level: 1 }),
    primary: (page) => button(page, "START DOWNLOAD"),
    enterIn: (page) => button(page, "START DOWNLOAD"),
    sends: "start_download",
  },
  {
    name: "settings",
    signedIn: true,
    reach: async (page) => {
      await page.getByRole("button", { name: "Open launcher settings" }).click();
      await page.getByRole("heading", { name: "Downloads", level: 2 }).waitFor();
    },
    first: (page) => page.getByRole("heading", { name: "Settings", level: 1 }),
    primary: (page) => button(page, "SAVE CHANGES"),
    enterIn: (page) => page.getByLabel("Schedule updates"),
    sends: "update_settings",
  },
  {
    name: "support",
    signedIn: true,
    reach: async (page) => {
      await sidebar("Support", "Support")(page);
      await page.getByText("Diagnostics ready.").waitFor();
    },
    first: (page) => page.getByRole("heading", { name: "Support", level: 1 }),
    primary: (page) => button(page, "REFRESH DIAGNOSTICS"),
    enterIn: (page) => button(page, "REFRESH DIAGNOSTICS"),
    sends: "get_diagnostics",
  },
  { name: "community", signedIn: true, reach: sidebar("Community", "Community") },
  {
    name: "account",
    signedIn: true,
    reach: sidebar("Account", "Account"),
    // The heading, not SIGN OUT: a second Enter meant for the sidebar must not sign the player out.
    first: (page) => page.getByRole("heading", { name: "Account", level: 1 }),
    primary: (page) => button(page, "SIGN OUT"),
    enterIn: (page) => button(page, "SIGN OUT"),
    sends: "logout",
  },
];

export const EVERY_SCREEN_LIST = [...AUTH_SCREENS, ...VIEWS];

// Inside the page: what is cut off or pushed out sideways. An element must lie inside the viewport
// and inside every ancestor that clips it sideways (a scrolling panel clips too); an element that
// hides its overflow must not hide any of its content sideways; a button must be as high as its
// label; the page must not scroll sideways.
export function layoutFaults(): string[] {
  const describe = (element: Element) => {
    const text = (element.textContent ?? "").trim().slice(0, 40);
    const classes = typeof element.className === "string" && element.className ? `.${element.className.split(" ").join(".")}` : "";
    return `${element.tagName.toLowerCase()}${classes}${text ? ` "${text}"` : ""}`;
  };
  const faults: string[] = [];
  const root = document.documentElement;
  if (root.scrollWidth > innerWidth || document.body.scrollWidth > innerWidth) faults.push(`the page scrolls sideways (${root.scrollWidth} > ${innerWidth})`);
  for (const element of document.body.querySelectorAll("*")) {
    const style = getComputedStyle(element);
    const box = element.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || style.clipPath !== "none") continue;
    let left = 0;
    let right = innerWidth;
    if (style.position !== "fixed") {
      for (let parent = element.parentElement; parent; parent = parent.parentElement) {
        const parentStyle = getComputedStyle(parent);
        if (parentStyle.overflowX !== "visible") {
          const clip = parent.getBoundingClientRect();
          left = Math.max(left, clip.left + parent.clientLeft);
          right = Math.min(right, clip.left + parent.clientLeft + parent.clientWidth);
        }
        if (parentStyle.position === "fixed") break;
      }
    }
    if (box.left < left - 0.5 || box.right > right + 0.5) faults.push(`${describe(element)} is cut off: ${Math.round(box.left)}..${Math.round(box.right)} outside ${Math.round(left)}..${Math.round(right)}`);
    const block = !style.display.startsWith("inline") && style.display !== "contents";
    const field = ["INPUT", "SELECT", "TEXTAREA"].includes(element.tagName);
    if (block && !field && element.clientWidth > 0 && element.scrollWidth > element.clientWidth + 1) {
      faults.push(`${describe(element)} has content wider than itself (${element.scrollWidth} > ${element.clientWidth})`);
    }
    // A button grows with a label that wraps; one that does not cuts the label off at its edges.
    if (element.tagName === "BUTTON" && element.clientHeight > 0 && element.scrollHeight > element.clientHeight + 1) {
      faults.push(`${describe(element)} cuts its label (${element.scrollHeight} > ${element.clientHeight} px high)`);
    }
  }
  return faults;
}

// Inside the page: whether the element is in view without scrolling, inside every clipping
// ancestor, and the element that a click on its middle reaches (nothing lies over it).
export function visibleAction(element: Element): string | null {
  const box = element.getBoundingClientRect();
  if (box.width === 0 || box.height === 0) return "it has no size";
  let clip = { left: 0, top: 0, right: innerWidth, bottom: innerHeight };
  for (let parent = element.parentElement; parent; parent = parent.parentElement) {
    if (parent.scrollTop !== 0) return `it was scrolled into view (${parent.tagName.toLowerCase()}.${parent.className} scrolled by ${parent.scrollTop})`;
    if (getComputedStyle(parent).overflow === "visible") continue;
    const rect = parent.getBoundingClientRect();
    clip = {
      left: Math.max(clip.left, rect.left),
      top: Math.max(clip.top, rect.top),
      right: Math.min(clip.right, rect.right),
      bottom: Math.min(clip.bottom, rect.bottom),
    };
  }
  if (box.left < clip.left - 0.5 || box.top < clip.top - 0.5 || box.right > clip.right + 0.5 || box.bottom > clip.bottom + 0.5) {
    return `it lies at ${Math.round(box.left)},${Math.round(box.top)}..${Math.round(box.right)},${Math.round(box.bottom)}, outside the visible ${Math.round(clip.left)},${Math.round(clip.top)}..${Math.round(clip.right)},${Math.round(clip.bottom)}`;
  }
  const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
  return hit && element.contains(hit) ? null : `something else lies over it: ${hit?.tagName.toLowerCase()}.${hit?.className}`;
}

// Inside the page: the computed size of every text the page shows, in document order.
export function textSizes(): [string, number][] {
  const sizes: [string, number][] = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  for (let node = walker.nextNode(); node; node = walker.nextNode()) {
    const text = (node.textContent ?? "").trim();
    if (!text || !node.parentElement) continue;
    sizes.push([text.slice(0, 40), Number.parseFloat(getComputedStyle(node.parentElement).fontSize)]);
  }
  for (const field of document.querySelectorAll("input:not([type=checkbox]), select")) {
    sizes.push([`${field.tagName.toLowerCase()}#${field.id}`, Number.parseFloat(getComputedStyle(field).fontSize)]);
  }
  return sizes;
}

// Inside the page: why the focused element's ring cannot be seen, or null when it can. The ring
// is a solid outline of at least 2 px with a contrast of at least 3:1 against what lies behind it,
// drawn by the element (by the row of a hidden check box, by the active cell of the code entry),
// and nothing that clips the element cuts it.
export function ringFault(): string | null {
  const element = document.activeElement;
  if (!element || element === document.body) return "nothing has the focus";
  const name = `${element.tagName.toLowerCase()} "${element.textContent?.trim() || element.getAttribute("aria-label") || element.id}"`;
  const drawer = element.closest(".setting-toggle") ?? element.closest(".code-input")?.querySelector(".code-input__cell--active") ?? element;
  const style = getComputedStyle(drawer);
  const outline = style.outlineStyle === "solid" ? Number.parseFloat(style.outlineWidth) : 0;
  if (outline < 2) return `${name} shows no ring of 2 px`;

  const channels = (colour: string) => (colour.match(/[\d.]+/g) ?? []).map(Number);
  const luminance = ([r, g, b]: number[]) => {
    const linear = (c: number) => (c / 255 <= 0.03928 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  };
  // The colour behind the ring: the backgrounds from the element outwards (from its parent when
  // the ring lies outside it), laid over one another until one is opaque.
  const offset = Number.parseFloat(style.outlineOffset);
  const layers: number[][] = [];
  for (let layer: Element | null = offset < 0 ? drawer : drawer.parentElement; layer; layer = layer.parentElement) {
    const [r, g, b, a = 1] = channels(getComputedStyle(layer).backgroundColor);
    if (a === 0) continue;
    layers.push([r, g, b, a]);
    if (a === 1) break;
  }
  const behind = layers.reduceRight((under, [r, g, b, a]) => [r * a + under[0] * (1 - a), g * a + under[1] * (1 - a), b * a + under[2] * (1 - a)], [0, 0, 0]);
  const [ring, back] = [luminance(channels(style.outlineColor)), luminance(behind)];
  const contrast = (Math.max(ring, back) + 0.05) / (Math.min(ring, back) + 0.05);
  if (contrast < 3) return `the ring of ${name} stands out only ${contrast.toFixed(2)}:1`;

  const reach = Math.max(0, offset + outline);
  const box = drawer.getBoundingClientRect();
  // The ring's outer edge (inside the box for a ring drawn inwards) must stay off the window
  // controls, unless it is the ring of one of them.
  const controls = document.querySelector(".window-controls");
  if (controls && !controls.contains(drawer)) {
    const edge = offset + outline;
    const over = controls.getBoundingClientRect();
    const [left, top, right, bottom] = [box.left - edge, box.top - edge, box.right + edge, box.bottom + edge];
    if (left < over.right - 0.5 && right > over.left + 0.5 && top < over.bottom - 0.5 && bottom > over.top + 0.5) {
      return `the ring of ${name} crosses the window controls (${Math.round(left)},${Math.round(top)}..${Math.round(right)},${Math.round(bottom)})`;
    }
  }
  for (let parent = drawer.parentElement; parent; parent = parent.parentElement) {
    if (getComputedStyle(parent).overflow === "visible") continue;
    const clip = parent.getBoundingClientRect();
    if (box.left - reach < clip.left - 0.5 || box.right + reach > clip.right + 0.5 || box.top - reach < clip.top - 0.5 || box.bottom + reach > clip.bottom + 0.5) {
      return `the ring of ${name} is cut by ${parent.tagName.toLowerCase()}.${parent.className}`;
    }
  }
  return null;
}
