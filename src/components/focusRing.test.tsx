import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { RING_ATTRIBUTE, useFocusRing } from "./focusRing";

function Page() {
  useFocusRing();
  return (
    <>
      <button type="button">first</button>
      <button type="button">second</button>
      <input aria-label="name" />
    </>
  );
}

const ringed = () => [...document.querySelectorAll(`[${RING_ATTRIBUTE}]`)].map((element) => element.getAttribute("aria-label") ?? element.textContent);

describe("the focus ring", () => {
  it("shows on a control the page focuses itself after a key, and only there", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.keyboard("{Shift}");
    screen.getByRole("button", { name: "first" }).focus();
    expect(ringed()).toEqual(["first"]);
    await user.tab();
    expect(ringed()).toEqual(["second"]);
  });

  it("shows on a page that has seen no input yet", () => {
    render(<Page />);
    screen.getByRole("button", { name: "second" }).focus();
    expect(ringed()).toEqual(["second"]);
  });

  it("does not show on a clicked control nor on one the page focuses after the click, until a key is pressed", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("button", { name: "first" }));
    expect(ringed()).toEqual([]);
    screen.getByRole("button", { name: "second" }).focus();
    expect(ringed()).toEqual([]);
    await user.keyboard("{ArrowDown}");
    expect(ringed()).toEqual(["second"]);
  });

  it("shows on a clicked field the player types into", async () => {
    const user = userEvent.setup();
    render(<Page />);
    await user.click(screen.getByRole("textbox", { name: "name" }));
    expect(ringed()).toEqual(["name"]);
  });
});
