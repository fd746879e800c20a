import { useEffect } from "react";

const CANDIDATES = "a[href], button, input, select, textarea, [tabindex]";

// The page's Tab stops in document order (the page gives no positive tab index): enabled, shown,
// and not taken out of the order.
function tabStops(): HTMLElement[] {
  return [...document.querySelectorAll<HTMLElement>(CANDIDATES)].filter(
    (element) => element.tabIndex >= 0 && !element.matches(":disabled") && element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden",
  );
}

// Tab from the page's last stop goes to its first, Shift+Tab from its first to its last. Left to
// itself, a web view hands the focus out of the page at either end, to the window around it,
// where one Tab stop shows no focus at all: the page is the whole window, so it keeps the focus.
export function useTabWrap() {
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      // WebKitGTK names Shift+Tab (the X key ISO_Left_Tab) "Unidentified"; its key code is Tab's.
      const tab = event.key === "Tab" || event.code === "Tab" || event.keyCode === 9;
      if (!tab || event.ctrlKey || event.altKey || event.metaKey || event.defaultPrevented) return;
      const stops = tabStops();
      if (stops.length === 0) return;
      const active = document.activeElement;
      const [first, last] = [stops[0], stops[stops.length - 1]];
      const target = event.shiftKey ? (active === first ? last : null) : active === last ? first : null;
      if (!target) return;
      event.preventDefault();
      target.focus();
    };
    document.addEventListener("keydown", onKeyDown);
    return () => document.removeEventListener("keydown", onKeyDown);
  }, []);
}
