import type { ReactNode } from "react";
import { closeWindow, minimizeWindow, toggleMaximizeWindow } from "../commands/launcher";

function Icon({ children }: { children: ReactNode }) {
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" focusable="false" className="window-controls__icon">
      {children}
    </svg>
  );
}

// The window has no system frame, so the page draws its own controls.
export function WindowControls() {
  return (
    <div className="window-controls" role="group" aria-label="Window controls">
      <button type="button" aria-label="Minimize" onClick={minimizeWindow}>
        <Icon>
          <path d="M2 7H12" />
        </Icon>
      </button>
      <button type="button" aria-label="Toggle maximize" onClick={toggleMaximizeWindow}>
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
