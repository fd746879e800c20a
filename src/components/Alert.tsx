import type { ReactNode } from "react";

type AlertProps = { kind: "info" | "success" | "error"; title?: string; children?: ReactNode };

// Errors interrupt assistive technology; the other notices wait their turn.
export function Alert({ kind, title, children }: AlertProps) {
  return (
    <div className={`alert alert--${kind}`} role={kind === "error" ? "alert" : "status"}>
      {title ? <strong className="alert__title">{title}</strong> : null}
      {children ? <div className="alert__text">{children}</div> : null}
    </div>
  );
}
