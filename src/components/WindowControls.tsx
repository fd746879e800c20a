import { useEffect, useState } from "react";
import { closeWindow, minimizeWindow, toggleMaximizeWindow, windowIsMaximized } from "../commands/launcher";

// Each icon is a shape the style sheet paints through a mask, not an inline SVG: WebKitGTK 2.54's
// web process aborts when a screen reader (Orca 48 does, as the focus reaches a control) asks for
// the text attributes of the controls' group while a button of it holds an SVG element, and the page
// is gone for the rest of the run.
function Icon({ shape }: { shape: "minimize" | "maximize" | "close" }) {
  return <span className={`window-controls__icon window-controls__icon--${shape}`} aria-hidden="true" />;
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
        <Icon shape="minimize" />
      </button>
      <button type="button" aria-label="Toggle maximize" aria-pressed={maximized} onClick={toggleMaximizeWindow}>
        <Icon shape="maximize" />
      </button>
      <button type="button" aria-label="Close" className="window-controls__close" onClick={closeWindow}>
        <Icon shape="close" />
      </button>
    </div>
  );
}
