import { useEffect } from "react";

// The attribute the style sheet draws the focus ring from.
export const RING_ATTRIBUTE = "data-focus-ring";

// Fields the player types into show their ring however they were reached, as a caret alone is
// easy to miss.
const TYPED_IN = 'input:not([type="checkbox"]):not([type="radio"]):not([type="range"]), textarea';

// Marks the focused control for its ring from the player's last kind of input rather than from the
// web view's own guess, so that every web view draws it alike: after a key, every control that
// gets the focus shows it, whoever moved the focus there (the page's own moves included); after a
// press of the mouse or a touch, none does, so a control a mouse player clicks shows no ring. A
// page that has seen no input yet counts as keyboard-driven: its first focus is the page's own.
export function useFocusRing() {
  useEffect(() => {
    let keyboard = true;
    const mark = (element: Element | null) => {
      if (!(element instanceof HTMLElement) || element === document.body) return;
      if (keyboard || element.matches(TYPED_IN)) element.setAttribute(RING_ATTRIBUTE, "");
      else element.removeAttribute(RING_ATTRIBUTE);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.metaKey || event.ctrlKey || event.altKey) return;
      keyboard = true;
      mark(document.activeElement);
    };
    const onPointerDown = () => {
      keyboard = false;
    };
    const onFocusIn = (event: FocusEvent) => mark(event.target as Element | null);
    const onFocusOut = (event: FocusEvent) => {
      if (event.target instanceof HTMLElement) event.target.removeAttribute(RING_ATTRIBUTE);
    };
    document.addEventListener("keydown", onKeyDown, true);
    document.addEventListener("pointerdown", onPointerDown, true);
    document.addEventListener("mousedown", onPointerDown, true);
    document.addEventListener("focusin", onFocusIn);
    document.addEventListener("focusout", onFocusOut);
    mark(document.activeElement);
    return () => {
      document.removeEventListener("keydown", onKeyDown, true);
      document.removeEventListener("pointerdown", onPointerDown, true);
      document.removeEventListener("mousedown", onPointerDown, true);
      document.removeEventListener("focusin", onFocusIn);
      document.removeEventListener("focusout", onFocusOut);
    };
  }, []);
}
