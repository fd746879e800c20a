import { useEffect, useState, type ReactNode } from "react";
import { closeWindow, minimizeWindow, toggleMaximizeWindow, windowIsMaximized } from "../commands/launcher";

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" focusable="false" className="window-controls__icon">
      {children}
    </svg>
  );
}

// The window opens unmaximised; maximising and restoring, by this control, a double click on a drag
// strip or the desktop, all resize the page, and the state is asked for then. It is kept here, as
// each screen draws the controls anew.
let lastKnownMaximized = false;

function useMaximized(): boolean {
  const [maximized, setMaximized] = useState(lastKnownMaximized);
  useEffect(() => {
    let current = true;
    const read = () =>
      void windowIsMaximized().then((value) => {
        lastKnownMaximized = value;
        if (current) setMaximized(value);
      });
    window.addEventListener("resize", read);
    return () => {
      current = false;
      window.removeEventListener("resize", read);
    };
  }, []);
  return maximized;
}

// The window has no system frame, so the page draws its own controls.
export function WindowControls() {
  const maximized = useMaximized();
  return (
    <div className="window-controls" role="group" aria-label="Window controls">
      <button type="button" aria-label="Minimize" onClick={minimizeWindow}>
        <Icon>
          <path d="M2 7H12" />
        </Icon>
      </button>
      <button type="button" aria-label="Toggle maximize" aria-pressed={maximized} onClick={toggleMaximizeWindow}>
        <Icon>
          <rect x="2.5" y="2.5" width="9" height="9" />
        </Icon>
      </button>
      <button type="button" aria-label="Close" className="window-controls__close" onClick={closeWindow}>
        <Icon>
          <path d="M3 3L11 11M11 3L3 11" />
        </Icon>
      </button>
    </div>
  );
}
