import { mkdir } from "node:fs/promises";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, describe, expect, it } from "vitest";
import { ARTIFACTS, calls, Harness, queue, release, settingsRecord, violations, type OpenOptions, type Script } from "./harness";

const harness = new Harness();
const opened: Page[] = [];
let policyViolations = 0;

beforeAll(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  await harness.start();
});
afterAll(() => harness.stop());

// Every page of the run must stay inside the launcher's policy.
afterEach(async () => {
  for (const page of opened.splice(0)) {
    const seen = await violations(page);
    policyViolations += seen.length;
    expect(seen).toEqual([]);
  }
  await harness.closePages();
});

async function open(options: OpenOptions = {}) {
  const page = await harness.open(options);
  opened.push(page);
  return page;
}

const button = (page: Page, name: string) => page.getByRole("button", { name, exact: true });
const ACCOUNT_LIMIT = "Too many attempts. Try again when the timer ends.";

describe("start-up and the frame", () => {
  it("shows only the start placeholder until bootstrap answers", async () => {
    const page = await open({ script: { bootstrap: [{ hold: true }] } });
    const placeholder = page.getByRole("main", { name: "Starting Torvane" });
    await expect.poll(() => placeholder.count()).toBe(1);
    expect(await placeholder.innerText()).toBe("");
    expect(await page.getByRole("group", { name: "Window controls" }).count()).toBe(0);
    expect(await page.locator("[data-torvane-drag-region]").count()).toBe(0);
    await release(page, "bootstrap", { reply: { channel: "preview", state: "loginRequired" } });
    await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
    expect(await page.getByRole("group", { name: "Window controls" }).count()).toBe(1);
    const strip = await page.locator("[data-torvane-drag-region]").boundingBox();
    expect(strip).toEqual({ x: 0, y: 0, width: 1440 - 116, height: 72 });
  });

  it("applies the display settings to the root element", async () => {
    const page = await open({ standing: { get_settings: { reply: { ...settingsRecord, highContrast: true, reducedMotion: true, textScale: 125 } } } });
    await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
    const root = await page.evaluate(() => ({
      contrast: document.documentElement.dataset.highContrast,
      motion: document.documentElement.dataset.reducedMotion,
      fontSize: getComputedStyle(document.documentElement).fontSize,
      canvas: getComputedStyle(document.body).backgroundColor,
    }));
    expect(root).toEqual({ contrast: "true", motion: "true", fontSize: "20px", canvas: "rgb(0, 0, 0)" });
  });

  it("without a bridge the page runs on its samples", async () => {
    const page = await open({ withBridge: false });
    await page.getByLabel("Username").fill("viewer");
    await page.getByLabel("Password").fill("anything");
    await button(page, "SIGN IN").click();
    await page.getByText("viewer", { exact: true }).waitFor();
    await button(page, "Minimize").click();
  });

  it("the window controls send the current window's commands", async () => {
    const page = await open();
    for (const name of ["Minimize", "Toggle maximize", "Close"]) await button(page, name).click();
    const sent = (await calls(page)).map((call) => call.command).filter((command) => command.startsWith("plugin:"));
    expect(sent).toEqual(["plugin:window|minimize", "plugin:window|toggle_maximize", "plugin:window|close"]);
  });
});

describe("sign-in", () => {
  it("sends the exact arguments and signs in", async () => {
    const page = await open({ script: { authenticate: [{ reply: { authenticated: true, accountId: "a1", username: "Ada", message: "" } }] } });
    await page.getByLabel("Username").fill(" ada ");
    await page.getByLabel("Password").fill("pass word");
    await button(page, "SIGN IN").click();
    await page.getByText("Ada", { exact: true }).waitFor();
    expect(await calls(page, "authenticate")).toEqual([{ command: "authenticate", args: { username: " ada ", password: "pass word" } }]);
  });

  it("the web view refuses a form whose constraints fail", async () => {
    const page = await open();
    await page.getByLabel("Username").fill("ab");
    await page.getByLabel("Password").fill("secret-pass");
    await button(page, "SIGN IN").click();
    expect(await page.getByLabel("Username").evaluate((input: HTMLInputElement) => input.validity.tooShort)).toBe(true);
    expect(await calls(page, "authenticate")).toEqual([]);
  });

  it.each([
    ["invalidCredentials", "Wrong username or password.", "Sign in failed", false],
    ["rateLimited", "<i>Slow</i> down.", "Sign in failed", false],
    ["emailVerificationRequired", "Verify your email before signing in.", "Email verification required", true],
  ])("a %s failure shows its text and its follow-up", async (kind, message, title, verify) => {
    const page = await open({ script: { authenticate: [{ error: { kind, message, retryAfterSeconds: 12 } }] } });
    await page.getByLabel("Username").fill("ada");
    await page.getByLabel("Password").fill("secret-pass");
    await button(page, "SIGN IN").click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    expect(await alert.innerText()).toBe(`${title}\n${message}`);
    expect(await button(page, "VERIFY EMAIL").count()).toBe(verify ? 1 : 0);
    if (verify) {
      await button(page, "VERIFY EMAIL").click();
      await page.getByRole("heading", { name: "Verify your email" }).waitFor();
    }
  });
});

describe("create account", () => {
  it("checks the username on blur and registers", async () => {
    const page = await open({
      script: {
        check_username_availability: [{ reply: { valid: true, available: false, message: "That username is taken." } }],
        register_account: [{ reply: { success: true, message: "" } }],
      },
    });
    await page.getByRole("button", { name: "Create account" }).click();
    const username = page.getByLabel("Username");
    await username.focus();
    await page.getByLabel("Email address").focus();
    await page.getByText("Use 3–20 letters, digits, or underscores.").waitFor();
    await username.fill("  ada_1 ");
    expect(await calls(page, "check_username_availability")).toEqual([]);
    await page.getByLabel("Email address").focus();
    await page.getByText("That username is taken.").waitFor();
    expect(await calls(page, "check_username_availability")).toEqual([
      { command: "check_username_availability", args: { username: "ada_1" } },
    ]);
    await page.getByLabel("Email address").fill("ada@example.com");
    await page.getByLabel("Password", { exact: true }).fill("correct horse battery");
    await page.getByLabel("Confirm password").fill("correct horse battery");
    await button(page, "CREATE ACCOUNT").click();
    await page.getByRole("heading", { name: "Check your email" }).waitFor();
    expect(await calls(page, "register_account")).toEqual([
      { command: "register_account", args: { username: "  ada_1 ", email: "ada@example.com", password: "correct horse battery" } },
    ]);
  });
});

async function openVerifyEmail(script: Script = {}, size?: OpenOptions["size"]) {
  const page = await open({ clock: true, size, script: { register_account: [{ reply: { success: true, message: "" } }], ...script } });
  await page.getByRole("button", { name: "Create account" }).click();
  await queue(page, "check_username_availability", { reply: { valid: true, available: true, message: "" } });
  await page.getByLabel("Username").fill("ada");
  await page.getByLabel("Email address").fill("ada@example.com");
  await page.getByLabel("Password", { exact: true }).fill("correct horse battery");
  await page.getByLabel("Confirm password").fill("correct horse battery");
  await button(page, "CREATE ACCOUNT").click();
  await page.getByRole("heading", { name: "Check your email" }).waitFor();
  return page;
}

const sendAgain = (page: Page) => page.getByRole("button", { name: /^SEND AGAIN/ });

describe("code screens", () => {
  it("count the 30 s cool-down down and then send again", async () => {
    const page = await openVerifyEmail({ request_email_verification: [{ reply: { success: true, message: "" } }] });
    expect(await sendAgain(page).innerText()).toBe("SEND AGAIN IN 00:30");
    expect(await sendAgain(page).isDisabled()).toBe(true);
    await page.clock.runFor(1000);
    expect(await sendAgain(page).innerText()).toBe("SEND AGAIN IN 00:29");
    await page.clock.runFor(29_000);
    expect(await sendAgain(page).innerText()).toBe("SEND AGAIN");
    await sendAgain(page).click();
    await expect.poll(() => sendAgain(page).innerText()).toBe("SEND AGAIN IN 00:30");
    expect(await calls(page, "request_email_verification")).toEqual([
      { command: "request_email_verification", args: { email: "ada@example.com" } },
    ]);
  });

  it.each([
    ["with a retry time", { retryAfterSeconds: 90 }, "SEND AGAIN IN 01:30"],
    ["without a retry time", {}, "SEND AGAIN IN 01:00"],
  ])("a rateLimited failure %s starts its cool-down", async (_name, extra, label) => {
    const page = await openVerifyEmail({ request_email_verification: [{ error: { kind: "rateLimited", message: ACCOUNT_LIMIT, ...extra } }] });
    await page.clock.runFor(30_000);
    await sendAgain(page).click();
    await expect.poll(() => sendAgain(page).innerText()).toBe(label);
    expect(await page.getByRole("alert").innerText()).toBe(`Email not verified\n${ACCOUNT_LIMIT}`);
  });

  it("the code entry keeps digits only, cut to six first", async () => {
    const page = await openVerifyEmail();
    const code = page.getByLabel("6-digit code");
    await code.pressSequentially("1a2b3");
    await expect.poll(() => code.inputValue()).toBe("123");
    await code.fill("");
    await code.focus();
    // Text entered as by a paste: the length limit cuts "123-456" to "123-45" before the digits are kept.
    await page.keyboard.insertText("123-456");
    await expect.poll(() => code.inputValue()).toBe("12345");
    expect(await button(page, "VERIFY EMAIL").isDisabled()).toBe(true);
    await page.keyboard.insertText("6");
    await expect.poll(() => code.inputValue()).toBe("123456");
    expect(await button(page, "VERIFY EMAIL").isDisabled()).toBe(false);
  });
});

describe("recovery", () => {
  it("by code: request, rate limit on the request, code, new password, sign-in notice", async () => {
    const page = await open({
      clock: true,
      script: {
        request_password_reset: [{ error: { kind: "rateLimited", message: ACCOUNT_LIMIT, retryAfterSeconds: 5 } }, { reply: { success: true, message: "" } }],
        verify_password_reset_code: [{ reply: { success: true, code: "verified", message: "" } }],
        complete_password_reset_with_code: [{ reply: { success: true, code: "reset", message: "" } }],
      },
    });
    await page.getByRole("button", { name: "Forgot password?" }).click();
    await page.getByLabel("Email address").fill("ada@example.com");
    await button(page, "SEND RESET LINK").click();
    const submit = page.locator("form button[type=submit]");
    await expect.poll(() => submit.innerText()).toBe("TRY AGAIN IN 00:05");
    expect(await page.getByRole("alert").innerText()).toBe(`Reset link not sent\n${ACCOUNT_LIMIT}`);
    await page.clock.runFor(5000);
    await button(page, "SEND RESET LINK").click();
    await page.getByRole("heading", { name: "Check your email" }).waitFor();
    await page.getByLabel("6-digit code").fill("123456");
    await button(page, "VERIFY CODE").click();
    await page.getByLabel("New password", { exact: true }).fill("correct horse battery");
    await page.getByLabel("Confirm new password").fill("correct horse battery");
    await button(page, "RESET PASSWORD").click();
    const notice = page.getByRole("status");
    await notice.waitFor();
    expect(await notice.innerText()).toBe("Ready to sign in\nPassword updated. Sign in with your new password.");
    expect((await calls(page)).filter((call) => !call.command.startsWith("plugin:") && call.command !== "get_settings" && call.command !== "bootstrap")).toEqual([
      { command: "request_password_reset", args: { email: "ada@example.com" } },
      { command: "request_password_reset", args: { email: "ada@example.com" } },
      { command: "verify_password_reset_code", args: { email: "ada@example.com", code: "123456" } },
      { command: "complete_password_reset_with_code", args: { newPassword: "correct horse battery" } },
    ]);
  });

  it("by link: a refusal, then the service's message on sign-in", async () => {
    const link = "https://accounts.torvane.test/reset?token=abc";
    const page = await open({
      script: {
        complete_password_reset: [
          { error: { kind: "resetLinkRejected", message: "This reset link has expired." } },
          { reply: { success: true, code: "reset", message: "Your password was changed." } },
        ],
      },
    });
    await page.getByRole("button", { name: "Forgot password?" }).click();
    await page.getByRole("button", { name: "I have a reset link" }).click();
    await page.getByLabel("Reset link").fill(link);
    await page.getByLabel("New password", { exact: true }).fill("correct horse battery");
    await page.getByLabel("Confirm new password").fill("correct horse battery");
    await button(page, "RESET PASSWORD").click();
    await page.getByRole("alert").waitFor();
    expect(await page.getByRole("alert").innerText()).toBe("Password not updated\nThis reset link has expired.");
    expect(await page.getByLabel("Reset link").inputValue()).toBe(link);
    await button(page, "RESET PASSWORD").click();
    await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
    expect(await page.getByRole("status").innerText()).toBe("Ready to sign in\nYour password was changed.");
    expect(await calls(page, "complete_password_reset")).toEqual([
      { command: "complete_password_reset", args: { resetLink: link, newPassword: "correct horse battery" } },
      { command: "complete_password_reset", args: { resetLink: link, newPassword: "correct horse battery" } },
    ]);
  });
});

describe("screenshots", () => {
  it.each([
    [1440, 900],
    [900, 620],
  ])("sign-in and create account at %i x %i", async (width, height) => {
    const page = await open({ size: { width, height } });
    await page.getByRole("heading", { name: "Sign in to continue" }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, `login-${width}x${height}.png`) });
    await page.getByRole("button", { name: "Create account" }).click();
    await page.getByRole("heading", { name: "Create your account" }).waitFor();
    await page.screenshot({ path: join(ARTIFACTS, `create-${width}x${height}.png`) });
  });
});

describe("narrow window", () => {
  it("keeps the code form of the code screens at 900 x 620", async () => {
    const page = await openVerifyEmail({}, { width: 900, height: 620 });
    const code = page.getByLabel("6-digit code");
    await code.pressSequentially("123456");
    expect(await button(page, "VERIFY EMAIL").isVisible()).toBe(true);
    expect(await page.getByRole("heading", { name: "Confirm your email" }).isVisible()).toBe(false);
    await page.screenshot({ path: join(ARTIFACTS, "verify-email-900x620.png"), fullPage: true });
  });
});

describe("content security policy", () => {
  it("is served exactly, and the violation counter does see a blocked inline script", async () => {
    expect(harness.policy).toMatch(
      /^default-src 'self'; script-src 'self' 'sha256-[A-Za-z0-9+/]{43}='; style-src 'self'; img-src 'self' data:; media-src 'self'; connect-src 'none'; object-src 'none'; frame-src 'none'; base-uri 'none'; form-action 'none'$/,
    );
    const page = await harness.open();
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.inlineRan = true";
      document.body.append(script);
    });
    await expect.poll(() => violations(page)).toHaveLength(1);
    expect(await page.evaluate(() => "inlineRan" in window)).toBe(false);
  });

  it("no page of the run broke it", () => {
    expect(policyViolations).toBe(0);
  });
});
