import type { LauncherSettings } from "../commands/launcher";

// The style sheet reads these from the root element; nothing else remembers them.
export function applyDisplaySettings(settings: LauncherSettings): void {
  const root = document.documentElement;
  root.setAttribute("data-reduced-motion", String(settings.reducedMotion));
  root.setAttribute("data-high-contrast", String(settings.highContrast));
  root.style.fontSize = `${settings.textScale}%`;
}
