import { useEffect } from "react";
import { createRoot } from "react-dom/client";

import { hasBridge, invoke } from "./bridge";
import "./styles.css";

// Until the launcher answers its start call the window shows only the empty canvas.
function StartPlaceholder() {
  return <main className="start-placeholder" aria-label="Starting Torvane" />;
}

function LauncherApp() {
  useEffect(() => {
    if (hasBridge()) invoke("bootstrap").catch(() => undefined);
  }, []);
  return <StartPlaceholder />;
}

const root = document.getElementById("root");
if (root) createRoot(root).render(<LauncherApp />);
