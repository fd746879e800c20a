import { useState } from "react";
import { TAKES_FOCUS } from "../components/focusRescue";

export const CODE_LENGTH = 6;

type CodeInputProps = {
  id: string;
  value: string;
  onChange: (code: string) => void;
  invalid?: boolean;
  label?: string;
};

// One nearly invisible input lies over six display cells, so typing, pasting and one-time-code
// autofill all work on a single field while only the cells show.
export function CodeInput({ id, value, onChange, invalid = false, label = "6-digit code" }: CodeInputProps) {
  const [focused, setFocused] = useState(false);
  const activeCell = Math.min(value.length, CODE_LENGTH - 1);
  return (
    <div className={invalid ? "code-input code-input--invalid" : "code-input"}>
      <label className="code-input__label" htmlFor={id}>
        {label}
      </label>
      <div className="code-input__cells">
        <input
          id={id}
          name="code"
          className="code-input__field"
          type="text"
          inputMode="numeric"
          autoComplete="one-time-code"
          maxLength={CODE_LENGTH}
          pattern="\d{6}"
          required
          autoFocus
          {...TAKES_FOCUS}
          value={value}
          aria-invalid={invalid}
          onChange={(event) => onChange(event.target.value.replace(/\D/g, "").slice(0, CODE_LENGTH))}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
        />
        {Array.from({ length: CODE_LENGTH }, (_, index) => {
          const digit = value[index] ?? "";
          const classes = ["code-input__cell"];
          if (digit) classes.push("code-input__cell--filled");
          if (focused && index === activeCell) classes.push("code-input__cell--active");
          return (
            <span key={index} className={classes.join(" ")} aria-hidden="true">
              {digit}
            </span>
          );
        })}
      </div>
    </div>
  );
}
