import { useId, type ComponentPropsWithRef } from "react";
import { controlIdentity } from "./focusRescue";

type ButtonProps = ComponentPropsWithRef<"button"> & {
  variant?: "primary" | "secondary";
  loading?: boolean;
};

// A button whose label is a text is an element of its own per label (see controlIdentity).
export function Button({ variant = "primary", loading = false, disabled, className, type, children, ...rest }: ButtonProps) {
  const control = useId();
  return (
    <button
      key={typeof children === "string" ? children : undefined}
      {...rest}
      {...controlIdentity(control)}
      type={type ?? "button"}
      className={["button", `button--${variant}`, className].filter(Boolean).join(" ")}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
    >
      {children}
    </button>
  );
}
