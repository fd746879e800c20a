import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../testing/fakeBridge";
import { CreateAccountScreen } from "./CreateAccountScreen";

function renderCreate() {
  const bridge = installFakeBridge();
  const onVerificationRequired = vi.fn();
  render(<CreateAccountScreen onBackToLogin={vi.fn()} onVerificationRequired={onVerificationRequired} />);
  return { bridge, onVerificationRequired, user: userEvent.setup(), field: screen.getByLabelText("Username") };
}

const messageOf = (field: HTMLElement) => document.getElementById(`${field.id}-message`);

describe("username check", () => {
  it("refuses an empty or malformed name on blur without a call", async () => {
    const { bridge, field } = renderCreate();
    expect(messageOf(field)?.textContent).toBe("3–20 letters, digits, or _.");
    fireEvent.blur(field);
    expect(messageOf(field)?.textContent).toBe("Use 3–20 letters, digits, or underscores.");
    expect(field.getAttribute("aria-invalid")).toBe("true");
    fireEvent.change(field, { target: { value: "bad name" } });
    fireEvent.blur(field);
    expect(bridge.calls).toEqual([]);
  });

  it("looks a name up trimmed on blur, never while typing, and an edit returns to idle", async () => {
    const { bridge, user, field } = renderCreate();
    const pending = bridge.hold("check_username_availability");
    await user.type(field, "  ada_1  ");
    expect(bridge.calls).toEqual([]);
    await user.tab();
    expect(bridge.callsOf("check_username_availability")).toEqual([{ username: "ada_1" }]);
    expect(messageOf(field)?.textContent).toBe("Checking username…");
    await act(async () => pending.resolve({ valid: true, available: true, message: "Username is available." }));
    expect(messageOf(field)?.textContent).toBe("Username is available.");
    expect(field.closest(".field")?.classList.contains("field--success")).toBe(true);
    await user.type(field, "x");
    expect(messageOf(field)?.textContent).toBe("3–20 letters, digits, or _.");
  });

  it("the newest check wins over an older reply that arrives later", async () => {
    const { bridge, field } = renderCreate();
    const older = bridge.hold("check_username_availability");
    const newer = bridge.hold("check_username_availability");
    fireEvent.change(field, { target: { value: "first" } });
    fireEvent.blur(field);
    fireEvent.change(field, { target: { value: "second" } });
    fireEvent.blur(field);
    await act(async () => newer.resolve({ valid: true, available: false, message: "That username is taken." }));
    await act(async () => older.resolve({ valid: true, available: true, message: "Username is available." }));
    expect(messageOf(field)?.textContent).toBe("That username is taken.");
  });

  it("a failed check shows its message as the hint", async () => {
    const { bridge, field } = renderCreate();
    bridge.fail("check_username_availability", { kind: "rateLimited", message: "Too many attempts. Try again when the timer ends." });
    fireEvent.change(field, { target: { value: "ada" } });
    await act(async () => fireEvent.blur(field));
    expect(messageOf(field)?.textContent).toBe("Too many attempts. Try again when the timer ends.");
    expect(field.getAttribute("aria-invalid")).toBe("false");
  });
});

describe("registration", () => {
  async function fill(user: ReturnType<typeof userEvent.setup>, confirm: string) {
    await user.type(screen.getByLabelText("Username"), " ada ");
    await user.type(screen.getByLabelText("Email address"), "  ada@example.com ");
    await user.type(screen.getByLabelText("Password"), "correct horse battery");
    await user.type(screen.getByLabelText("Confirm password"), confirm);
    await user.click(screen.getByRole("button", { name: "CREATE ACCOUNT" }));
  }

  it("refuses differing passwords without a call", async () => {
    const { bridge, user } = renderCreate();
    bridge.always("check_username_availability", { valid: true, available: true, message: "" });
    await fill(user, "correct horse battery!");
    expect(screen.getByRole("alert").textContent).toContain("Passwords do not match.");
    expect(bridge.callsOf("register_account")).toEqual([]);
  });

  it("registers the name as typed with the trimmed e-mail and carries the e-mail on", async () => {
    const { bridge, user, onVerificationRequired } = renderCreate();
    bridge.always("check_username_availability", { valid: true, available: false, message: "That username is taken." });
    bridge.reply("register_account", { success: true, message: "Check your email." });
    await fill(user, "correct horse battery");
    expect(bridge.callsOf("register_account")).toEqual([
      { username: " ada ", email: "ada@example.com", password: "correct horse battery" },
    ]);
    expect(onVerificationRequired).toHaveBeenCalledWith("ada@example.com");
  });

  it("shows a refusal under its title and keeps the fields", async () => {
    const { bridge, user } = renderCreate();
    bridge.always("check_username_availability", { valid: true, available: true, message: "" });
    bridge.fail("register_account", { kind: "registrationRejected", message: "" });
    bridge.fail("register_account", { kind: "registrationRejected", message: "These details cannot be used." });
    await fill(user, "correct horse battery");
    // An empty message shows no notice.
    expect(screen.queryByRole("alert")).toBeNull();
    await user.click(screen.getByRole("button", { name: "CREATE ACCOUNT" }));
    expect((await screen.findByRole("alert")).textContent).toBe("Account not createdThese details cannot be used.");
    expect(screen.getByLabelText("Email address")).toHaveProperty("value", "ada@example.com");
  });
});
