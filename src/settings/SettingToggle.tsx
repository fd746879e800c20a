type SettingToggleProps = { id: string; label: string; checked: boolean; on: string; off: string; onChange: (checked: boolean) => void };

// The whole row is the check box's label, so a click anywhere on it toggles the setting.
export function SettingToggle({ id, label, checked, on, off, onChange }: SettingToggleProps) {
  return (
    <label className="setting-toggle" htmlFor={id}>
      <span className="setting-toggle__label">{label}</span>
      <input id={id} type="checkbox" className="setting-toggle__input" checked={checked} onChange={(event) => onChange(event.target.checked)} />
      <span className="setting-toggle__state" aria-hidden="true">
        {checked ? on : off}
      </span>
    </label>
  );
}
