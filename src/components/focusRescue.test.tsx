import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { Button } from "./Button";
import { FOCUS_SCOPE, FOCUS_WAITS_HERE, KEEPS_FOCUS, TAKES_FOCUS, useFocusRescue } from "./focusRescue";

type Shape = { scoped: boolean; goButton: "shown" | "disabled" | "removed"; successor: "enabled" | "disabled" | "none" };

// A screen with a heading, the button that holds the focus, and the control that may take its place.
function Screen({ scoped, goButton, successor }: Shape) {
  useFocusRescue();
  const screenProps = scoped ? FOCUS_SCOPE : {};
  return (
    <>
      <button type="button">outside</button>
      <section {...screenProps}>
        <h1 tabIndex={-1}>Heading</h1>
        {goButton !== "removed" ? (
          <button type="button" disabled={goButton === "disabled"}>
            go
          </button>
        ) : null}
        {successor !== "none" ? (
          <button type="button" disabled={successor === "disabled"} {...TAKES_FOCUS}>
            next
          </button>
        ) : null}
      </section>
    </>
  );
}

// Gives the focus to "go", changes the screen, and lets the mutation observer run.
async function loseFocus(from: Shape, to: Shape) {
  const { rerender } = render(<Screen {...from} />);
  screen.getByRole("button", { name: "go" }).focus();
  await act(async () => {
    rerender(<Screen {...to} />);
    await Promise.resolve();
  });
  const active = document.activeElement;
  return active === document.body ? "body" : active?.textContent;
}

describe("the focus rescue", () => {
  const shown: Shape = { scoped: true, goButton: "shown", successor: "enabled" };
  it.each<[string, Shape, string]>([
    ["a removed control hands the focus to its successor", { ...shown, goButton: "removed" }, "next"],
    ["a disabled control hands the focus to its successor", { ...shown, goButton: "disabled" }, "next"],
    ["without an enabled successor the heading takes it", { ...shown, goButton: "disabled", successor: "disabled" }, "Heading"],
    ["without any successor the heading takes it", { ...shown, goButton: "removed", successor: "none" }, "Heading"],
    ["a control that stays keeps it", shown, "go"],
  ])("%s", async (_, to, expected) => {
    expect(await loseFocus(shown, to)).toBe(expected);
  });

  it("leaves the focus alone outside a marked screen", async () => {
    const unscoped: Shape = { ...shown, scoped: false };
    expect(await loseFocus(unscoped, { ...unscoped, goButton: "removed" })).toBe("body");
  });

  it("does not take back a focus the player moved elsewhere", async () => {
    const { rerender } = render(<Screen {...shown} />);
    screen.getByRole("button", { name: "go" }).focus();
    screen.getByRole("button", { name: "outside" }).focus();
    await act(async () => {
      rerender(<Screen {...shown} goButton="removed" />);
      await Promise.resolve();
    });
    expect(document.activeElement?.textContent).toBe("outside");
  });
});

// The shell's primary action beside a content area: the action turns disabled for a while.
function Shell({ actionDisabled, other }: { actionDisabled: boolean; other?: boolean }) {
  useFocusRescue();
  return (
    <>
      <button type="button" disabled={actionDisabled} {...KEEPS_FOCUS}>
        action
      </button>
      {other ? <button type="button">other</button> : null}
      <div tabIndex={0} aria-label="content" {...FOCUS_WAITS_HERE} />
    </>
  );
}

describe("a control that keeps its focus", () => {
  async function change(rerender: (ui: React.ReactElement) => void, ui: React.ReactElement) {
    await act(async () => {
      rerender(ui);
      await Promise.resolve();
    });
  }
  const focusedName = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;

  it("has its focus wait on the content area while disabled and gets it back once enabled", async () => {
    const { rerender } = render(<Shell actionDisabled={false} />);
    screen.getByRole("button", { name: "action" }).focus();
    await change(rerender, <Shell actionDisabled />);
    expect(focusedName()).toBe("content");
    await change(rerender, <Shell actionDisabled={false} />);
    expect(focusedName()).toBe("action");
  });

  it("does not take back a focus the player moved elsewhere while it waited", async () => {
    const { rerender } = render(<Shell actionDisabled={false} other />);
    screen.getByRole("button", { name: "action" }).focus();
    await change(rerender, <Shell actionDisabled other />);
    screen.getByRole("button", { name: "other" }).focus();
    await change(rerender, <Shell actionDisabled={false} other />);
    expect(focusedName()).toBe("other");
  });
});

// The primary action as the shell draws it: a Button, an element of its own per label.
function Relabelled({ label, disabled }: { label: string; disabled: boolean }) {
  useFocusRescue();
  return (
    <>
      <Button disabled={disabled} {...KEEPS_FOCUS}>
        {label}
      </Button>
      <div tabIndex={-1} aria-label="content" {...FOCUS_WAITS_HERE} />
    </>
  );
}

describe("a control whose label changes", () => {
  const focusedName = () => document.activeElement?.getAttribute("aria-label") ?? document.activeElement?.textContent;
  async function relabel(rerender: (ui: React.ReactElement) => void, label: string, disabled = false) {
    await act(async () => {
      rerender(<Relabelled label={label} disabled={disabled} />);
      await Promise.resolve();
    });
  }

  it("is a new element per label, and the focus moves with it", async () => {
    const { rerender } = render(<Relabelled label="INSTALL" disabled={false} />);
    const first = screen.getByRole("button", { name: "INSTALL" });
    first.focus();
    await relabel(rerender, "PLAY");
    const second = screen.getByRole("button", { name: "PLAY" });
    expect(second).not.toBe(first);
    expect(document.activeElement).toBe(second);
  });

  it("has its focus wait while a disabled label shows and gets it back on the next label", async () => {
    const { rerender } = render(<Relabelled label="PLAY" disabled={false} />);
    screen.getByRole("button", { name: "PLAY" }).focus();
    await relabel(rerender, "LAUNCHING…", true);
    expect(focusedName()).toBe("content");
    await relabel(rerender, "PLAY");
    expect(focusedName()).toBe("PLAY");
  });
});
