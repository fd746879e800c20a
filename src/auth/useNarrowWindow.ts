import { useSyncExternalStore } from "react";

// The width at which the style sheet folds the sign-in screens into one column.
const NARROW = "(max-width: 900px)";

const query = () => (typeof window.matchMedia === "function" ? window.matchMedia(NARROW) : null);

function subscribe(onChange: () => void) {
  const list = query();
  list?.addEventListener("change", onChange);
  return () => list?.removeEventListener("change", onChange);
}

// Whether the window is narrow enough that the art panel is not shown.
export function useNarrowWindow() {
  return useSyncExternalStore(subscribe, () => query()?.matches ?? false);
}
