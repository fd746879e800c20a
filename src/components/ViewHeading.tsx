import { useEffect, useRef, type ReactNode } from "react";

// The heading of a signed-in view. It takes the focus when the view opens, so that every view
// opens at its top at every window size and text scale (a control below the fold would scroll the
// view down to itself), and no keystroke meant for the sidebar acts on the view. The focus rescue
// falls back to it when a focused control of the view goes.
export function ViewHeading({ id, children }: { id: string; children: ReactNode }) {
  const heading = useRef<HTMLHeadingElement>(null);
  useEffect(() => heading.current?.focus({ preventScroll: true }), []);
  return (
    <h1 id={id} className="view-heading" tabIndex={-1} ref={heading}>
      {children}
    </h1>
  );
}
