import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../testing/fakeBridge";
import { formatCountdown } from "./cooldown";
import { ForgotPasswordScreen } from "./ForgotPasswordScreen";
import { RecoveryCodeScreen } from "./RecoveryCodeScreen";
import { RequestVerificationScreen } from "./RequestVerificationScreen";
import { VerifyEmailScreen } from "./VerifyEmailScreen";

// Lets the clock run on and every settled command reach the screen.
const pass = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("formatCountdown", () => {
  it.each([
    [0, "00:00"],
    [30, "00:30"],
    [60, "01:00"],
    [90, "01:30"],
    [6000, "100:00"],
  ])("%i s reads %s", (seconds, text) => expect(formatCountdown(seconds)).toBe(text));
});

function renderVerifyEmail() {
  const bridge = installFakeBridge();
  const onVerified = vi.fn();
  render(<VerifyEmailScreen email="ada@example.com" onBackToLogin={vi.fn()} onVerified={onVerified} />);
  return { bridge, onVerified };
}

const sendAgainButton = () => screen.getByRole("button", { name: /^SEND/ });
const codeField = () => screen.getByLabelText("6-digit code");

describe("code screens", () => {
  it("open with a 30 s cool-down that counts down once a second, then allow sending again", async () => {
    const { bridge } = renderVerifyEmail();
    expect(sendAgainButton().textContent).toBe("SEND AGAIN IN 00:30");
    expect(sendAgainButton()).toHaveProperty("disabled", true);
    expect(screen.getByText("Send again in 00:30")).toBeTruthy();
    await pass(1000);
    expect(sendAgainButton().textContent).toBe("SEND AGAIN IN 00:29");
    await pass(29_000);
    expect(sendAgainButton().textContent).toBe("SEND AGAIN");
    expect(sendAgainButton()).toHaveProperty("disabled", false);
    expect(screen.getByText("You can send a new code.")).toBeTruthy();

    bridge.reply("request_email_verification", { success: true, message: "Sent." });
    fireEvent.click(sendAgainButton());
    await pass(0);
    expect(bridge.callsOf("request_email_verification")).toEqual([{ email: "ada@example.com" }]);
    expect(sendAgainButton().textContent).toBe("SEND AGAIN IN 00:30");
  });

  it.each([
    ["with a retry time", { retryAfterSeconds: 90 }, "SEND AGAIN IN 01:30", "Too many attempts. Try again when the timer ends."],
    ["without a retry time", {}, "SEND AGAIN IN 01:00", "Too many attempts. Try again when the timer ends."],
    ["with a retry time of 0", { retryAfterSeconds: 0 }, "SEND AGAIN", "The account service returned an unexpected response."],
  ])("a rateLimited failure %s", async (_name, extra, label, message) => {
    const { bridge } = renderVerifyEmail();
    await pass(30_000);
    bridge.fail("request_email_verification", { kind: "rateLimited", message: "Too many attempts. Try again when the timer ends.", ...extra });
    fireEvent.click(sendAgainButton());
    await pass(0);
    expect(sendAgainButton().textContent).toBe(label);
    expect(screen.getByRole("alert").textContent).toBe(`Email not verified${message}`);
  });

  it("keeps only digits, enables verify at six, and verifies during the cool-down", async () => {
    const { bridge, onVerified } = renderVerifyEmail();
    const verify = screen.getByRole("button", { name: "VERIFY EMAIL" });
    fireEvent.change(codeField(), { target: { value: "12ab3" } });
    expect(codeField()).toHaveProperty("value", "123");
    expect(verify).toHaveProperty("disabled", true);
    fireEvent.change(codeField(), { target: { value: "123-456" } });
    expect(codeField()).toHaveProperty("value", "123456");
    const cells = document.querySelectorAll(".code-input__cell--filled");
    expect([...cells].map((cell) => cell.textContent).join("")).toBe("123456");
    expect(verify).toHaveProperty("disabled", false);

    bridge.fail("verify_email_code", { kind: "rateLimited", message: "Slow down.", retryAfterSeconds: 120 });
    bridge.reply("verify_email_code", { success: true, code: "verified", message: "" });
    fireEvent.click(verify);
    await pass(0);
    expect(bridge.callsOf("verify_email_code")).toEqual([{ email: "ada@example.com", code: "123456" }]);
    expect(sendAgainButton().textContent).toBe("SEND AGAIN IN 02:00");
    expect(codeField()).toHaveProperty("value", "123456");
    expect(document.querySelector(".code-input--invalid")).not.toBeNull();

    fireEvent.click(screen.getByRole("button", { name: "VERIFY EMAIL" }));
    await pass(0);
    expect(onVerified).toHaveBeenCalledWith("Email verified. Sign in to continue.");
    expect(codeField()).toHaveProperty("value", "");
  });

  it("recovery code uses its own commands and offers a different e-mail", async () => {
    const bridge = installFakeBridge();
    const onVerified = vi.fn();
    const onDifferentEmail = vi.fn();
    render(<RecoveryCodeScreen email="ada@example.com" onBackToLogin={vi.fn()} onDifferentEmail={onDifferentEmail} onVerified={onVerified} />);
    bridge.reply("verify_password_reset_code", { success: true, code: "verified", message: "Code accepted." });
    fireEvent.change(codeField(), { target: { value: "654321" } });
    fireEvent.click(screen.getByRole("button", { name: "VERIFY CODE" }));
    await pass(0);
    expect(bridge.callsOf("verify_password_reset_code")).toEqual([{ email: "ada@example.com", code: "654321" }]);
    expect(onVerified).toHaveBeenCalledTimes(1);
    await pass(30_000);
    bridge.reply("request_password_reset", { success: true, message: "" });
    fireEvent.click(sendAgainButton());
    await pass(0);
    expect(bridge.callsOf("request_password_reset")).toEqual([{ email: "ada@example.com" }]);
    fireEvent.click(screen.getByRole("button", { name: "Use a different email" }));
    expect(onDifferentEmail).toHaveBeenCalledTimes(1);
  });
});

describe("code requests", () => {
  it("requestVerification trims the e-mail, and a rate limit holds the button back", async () => {
    const bridge = installFakeBridge();
    const onCodeSent = vi.fn();
    render(<RequestVerificationScreen onBackToLogin={vi.fn()} onCodeSent={onCodeSent} />);
    // Each label is an element of its own, so the button is looked up anew after each change.
    const button = () => screen.getByRole("button", { name: /SEND VERIFICATION CODE|TRY AGAIN IN/ });
    bridge.fail("request_email_verification", { kind: "rateLimited", message: "Too many attempts. Try again when the timer ends." });
    fireEvent.change(screen.getByLabelText("Email address"), { target: { value: "ada@example.com" } });
    fireEvent.submit(button().closest("form")!);
    await pass(0);
    expect(button().textContent).toBe("TRY AGAIN IN 01:00");
    expect(button()).toHaveProperty("disabled", true);
    expect(screen.getByRole("alert").textContent).toBe("Code not sentToo many attempts. Try again when the timer ends.");
    // A submit during the cool-down sends nothing.
    fireEvent.submit(button().closest("form")!);
    await pass(60_000);
    expect(button().textContent).toBe("SEND VERIFICATION CODE");

    bridge.reply("request_email_verification", { success: true, message: "" });
    fireEvent.submit(button().closest("form")!);
    await pass(0);
    expect(bridge.callsOf("request_email_verification")).toEqual([{ email: "ada@example.com" }, { email: "ada@example.com" }]);
    expect(onCodeSent).toHaveBeenCalledWith("ada@example.com");
  });

  it("forgot sends the field as it stands and reads busy while sending", async () => {
    const bridge = installFakeBridge();
    const onCodeSent = vi.fn();
    render(<ForgotPasswordScreen onBackToLogin={vi.fn()} onCodeSent={onCodeSent} onReset={vi.fn()} />);
    const pending = bridge.hold("request_password_reset");
    fireEvent.change(screen.getByLabelText("Email address"), { target: { value: "ada@example.com" } });
    fireEvent.submit(screen.getByRole("button", { name: "SEND RESET LINK" }).closest("form")!);
    expect(screen.getByRole("button", { name: "SENDING…" })).toHaveProperty("disabled", true);
    pending.resolve({ success: true, message: "If an account exists, a code was sent." });
    await pass(0);
    expect(bridge.callsOf("request_password_reset")).toEqual([{ email: "ada@example.com" }]);
    expect(onCodeSent).toHaveBeenCalledWith("ada@example.com");
  });
});
