import { DRAG_REGION_ATTRIBUTE } from "../commands/launcher";

// The shell's bridge script turns a press on this strip into a window drag.
export function DragStrip({ besideSidebar = false }: { besideSidebar?: boolean }) {
  const marker = { [DRAG_REGION_ATTRIBUTE]: "" };
  return <div className={besideSidebar ? "drag-strip drag-strip--shell" : "drag-strip"} {...marker} />;
}
