import { useEffect } from "react";

// Marks a screen or view: while it stays, a control inside it that loses the focus by being
// removed or disabled hands the focus on within it.
export const FOCUS_SCOPE = { "data-focus-scope": "" } as const;
// Marks a control that takes the focus when another control of its screen loses it.
export const TAKES_FOCUS = { "data-takes-focus": "" } as const;
// Marks a control that is disabled only for a while (the primary action while it cannot act, a
// refresh while it runs): a focus it had waits on the place marked FOCUS_WAITS_HERE and comes back
// once it is enabled again, unless the player has moved the focus elsewhere meanwhile.
export const KEEPS_FOCUS = { "data-keeps-focus": "" } as const;
export const FOCUS_WAITS_HERE = { "data-focus-waits-here": "" } as const;
// Names a control whose element is made anew when its label changes (a screen reader hears the
// label an element was first given, so each label is an element of its own): the focus and a
// waiting focus follow the control from one element to the next.
export const controlIdentity = (name: string) => ({ "data-control": name });

// The element that now stands for `element`'s control: itself while it stays, else the element
// that took its place.
function current(element: HTMLElement): HTMLElement | null {
  if (element.isConnected) return element;
  const name = element.dataset.control;
  if (name === undefined) return null;
  return [...document.querySelectorAll<HTMLElement>("[data-control]")].find((other) => other.dataset.control === name) ?? null;
}

function successor(scope: Element): HTMLElement | null {
  const candidates = [...scope.querySelectorAll<HTMLElement>("[data-takes-focus]")].filter((element) => !element.matches(":disabled"));
  return candidates[0] ?? scope.querySelector<HTMLElement>("h1[tabindex]");
}

const isFree = (active: Element | null) => active === null || active === document.body;

// When the focused control disappears or turns disabled, the web view drops the focus to the page
// body. This moves it to the control that took the place of the lost one, or else to the screen's
// heading, unless the whole screen went with it (the next screen places the focus itself). A
// control that keeps its focus has it wait instead, and gets it back.
export function useFocusRescue() {
  useEffect(() => {
    // The control that had the focus last, and the screen or view it belongs to.
    let last: HTMLElement | null = null;
    let scope: Element | null = null;
    // The disabled control whose focus waits, and the place it waits on.
    let waiting: { control: HTMLElement; place: HTMLElement } | null = null;
    const onFocusIn = (event: FocusEvent) => {
      if (!(event.target instanceof HTMLElement)) return;
      last = event.target;
      scope = last.closest("[data-focus-scope]");
      if (waiting && event.target !== waiting.place && event.target !== waiting.control) waiting = null;
    };
    const giveBack = () => {
      if (!waiting) return;
      const { place } = waiting;
      const control = current(waiting.control);
      if (!control) waiting = null;
      else if (!control.matches(":disabled")) {
        waiting = null;
        const active = document.activeElement;
        if (active === place || isFree(active)) control.focus();
      }
    };
    const rescue = () => {
      giveBack();
      if (!last) return;
      const lost = !last.isConnected || last.matches(":disabled");
      const active = document.activeElement;
      if (!lost || (!isFree(active) && active !== last)) return;
      const successorOfLast = current(last);
      if (successorOfLast && successorOfLast !== last && !successorOfLast.matches(":disabled")) {
        successorOfLast.focus();
        return;
      }
      if (successorOfLast?.matches("[data-keeps-focus]")) {
        const place = document.querySelector<HTMLElement>("[data-focus-waits-here]");
        if (place) {
          waiting = { control: successorOfLast, place };
          place.focus({ preventScroll: true });
          return;
        }
      }
      if (scope?.isConnected) successor(scope)?.focus();
    };
    document.addEventListener("focusin", onFocusIn);
    const observer = new MutationObserver(rescue);
    observer.observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ["disabled"] });
    return () => {
      document.removeEventListener("focusin", onFocusIn);
      observer.disconnect();
    };
  }, []);
}
