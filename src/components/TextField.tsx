import type { InputHTMLAttributes } from "react";

type TextFieldProps = Omit<InputHTMLAttributes<HTMLInputElement>, "id"> & {
  id: string;
  label: string;
  hint?: string;
  error?: string;
  success?: string;
};

export function TextField({ id, label, hint, error, success, className, ...input }: TextFieldProps) {
  const message = error || success || hint;
  const tone = error ? "error" : success ? "success" : "hint";
  const messageId = `${id}-message`;
  return (
    <div className={["field", `field--${tone}`, className].filter(Boolean).join(" ")}>
      <label className="field__label" htmlFor={id}>
        {label}
      </label>
      <input
        {...input}
        id={id}
        className="field__input"
        aria-describedby={message ? messageId : undefined}
        // Stated even without an error, so the browser's own check of an empty required field is not
        // exposed as invalid before the player has typed or submitted.
        aria-invalid={error ? true : false}
      />
      {message ? (
        <p className="field__message" id={messageId}>
          {message}
        </p>
      ) : null}
    </div>
  );
}
