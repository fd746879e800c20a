import type { InputHTMLAttributes } from "react";

type CheckboxProps = Omit<InputHTMLAttributes<HTMLInputElement>, "type"> & { label: string };

export function Checkbox({ label, title, disabled, ...input }: CheckboxProps) {
  return (
    <label className={disabled ? "checkbox checkbox--disabled" : "checkbox"} title={title}>
      <input {...input} type="checkbox" className="checkbox__input" disabled={disabled} />
      <span className="checkbox__box" aria-hidden="true">
        ✓
      </span>
      <span className="checkbox__label">{label}</span>
    </label>
  );
}
