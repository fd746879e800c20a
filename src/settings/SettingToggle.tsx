type SettingToggleProps = { id: string; label: string; checked: boolean; on: string; off: string; onChange: (checked: boolean) => void };

// A switch: the whole row is the check box's label, so a click anywhere on it toggles the setting;
// the track and knob show the state beside its word.
export function SettingToggle({ id, label, checked, on, off, onChange }: SettingToggleProps) {
  return (
    <label className="setting-toggle" htmlFor={id}>
      <span className="setting-toggle__label">{label}</span>
      <input
        id={id}
        type="checkbox"
        role="switch"
        aria-checked={checked}
        className="setting-toggle__input"
        checked={checked}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span className="setting-toggle__end" aria-hidden="true">
        <span className={checked ? "setting-toggle__state tone--success" : "setting-toggle__state tone--muted"}>{checked ? on : off}</span>
        <span className="setting-toggle__track">
          <span className="setting-toggle__knob" />
        </span>
      </span>
    </label>
  );
}
