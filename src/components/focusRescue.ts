import { useEffect } from "react";

// Marks a screen or view: while it stays, a control inside it that loses the focus by being
// removed or disabled hands the focus on within it.
export const FOCUS_SCOPE = { "data-focus-scope": "" } as const;
// Marks a control that takes the focus when another control of its screen loses it.
export const TAKES_FOCUS = { "data-takes-focus": "" } as const;

function successor(scope: Element): HTMLElement | null {
  const candidates = [...scope.querySelectorAll<HTMLElement>("[data-takes-focus]")].filter((element) => !element.matches(":disabled"));
  return candidates[0] ?? scope.querySelector<HTMLElement>("h1[tabindex]");
}

// When the focused control disappears or turns disabled, the web view drops the focus to the page
// body. This moves it to the control that took the place of the lost one, or else to the screen's
// heading, unless the whole screen went with it (the next screen places the focus itself).
export function useFocusRescue() {
  useEffect(() => {
    // The control that had the focus last, and the screen or view it belongs to.
    let last: HTMLElement | null = null;
    let scope: Element | null = null;
    const onFocusIn = (event: FocusEvent) => {
      if (!(event.target instanceof HTMLElement)) return;
      last = event.target;
      scope = last.closest("[data-focus-scope]");
    };
    const rescue = () => {
      if (!last || !scope?.isConnected) return;
      const lost = !last.isConnected || last.matches(":disabled");
      const active = document.activeElement;
      if (!lost || (active !== null && active !== document.body && active !== last)) return;
      successor(scope)?.focus();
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
