import { useState } from "react";
import type { LauncherSettings } from "../commands/launcher";
import { Button } from "../components/Button";
import { ViewHeading } from "../components/ViewHeading";
import { SettingToggle } from "./SettingToggle";
import { selectValue, SETTINGS_CATEGORIES, type SettingControl } from "./settingsControls";
import { useSettingsRecord } from "./useSettingsRecord";

type ControlProps = {
  control: SettingControl;
  record: LauncherSettings;
  onChange: (key: keyof LauncherSettings, value: unknown) => void;
};

function Control({ control, record, onChange }: ControlProps) {
  const id = `setting-${control.key}`;
  if (control.kind === "toggle") {
    return <SettingToggle id={id} label={control.label} checked={record[control.key]} on={control.on} off={control.off} onChange={(checked) => onChange(control.key, checked)} />;
  }
  const note = control.note ? <p className="setting-field__note">{control.note}</p> : null;
  if (control.kind === "select") {
    return (
      <div className="setting-field">
        <label htmlFor={id} className="setting-field__label">
          {control.label}
        </label>
        <select id={id} className="setting-field__input" value={String(record[control.key])} onChange={(event) => onChange(control.key, selectValue(control.key, event.target.value))}>
          {/* A stored value outside the options stays selected and is saved back unchanged. */}
          {control.options.some(([value]) => String(value) === String(record[control.key])) ? null : (
            <option value={String(record[control.key])}>{String(record[control.key])}</option>
          )}
          {control.options.map(([value, text]) => (
            <option key={value} value={String(value)}>
              {text}
            </option>
          ))}
        </select>
        {note}
      </div>
    );
  }
  return (
    <div className="setting-field">
      <label htmlFor={id} className="setting-field__label">
        {control.label}
      </label>
      <input
        id={id}
        type="text"
        className={control.key === "installRoot" ? "setting-field__input setting-field__input--wide" : "setting-field__input"}
       
        value={record[control.key]}
        pattern={control.pattern}
        onChange={(event) => onChange(control.key, event.target.value)}
      />
      {note}
    </div>
  );
}

function SettingsCategories({ category, onChoose }: { category: string; onChoose: (name: string) => void }) {
  return (
    <div className="settings-categories" role="group" aria-label="Settings categories">
      {SETTINGS_CATEGORIES.map(([name]) => (
        <button
          key={name}
          type="button"
          className={name === category ? "settings-categories__entry settings-categories__entry--current" : "settings-categories__entry"}
          aria-current={name === category ? "true" : undefined}
          onClick={() => onChoose(name)}
        >
          {name}
        </button>
      ))}
    </div>
  );
}

// `onInstallRootChanged`: a save stored another install location than the one read or saved before.
export function SettingsView({ onInstallRootChanged }: { onInstallRootChanged: () => void }) {
  const [category, setCategory] = useState("Downloads");
  const { record, status, change, save } = useSettingsRecord(onInstallRootChanged);

  const controls = SETTINGS_CATEGORIES.find(([name]) => name === category)?.[1] ?? [];
  return (
    <section className="settings-view" aria-labelledby="settings-heading" data-node-id="settings">
      <ViewHeading id="settings-heading">Settings</ViewHeading>
      {record === null ? (
        <p className={`settings-view__status tone--${status.tone}`} role="status">
          {status.text}
        </p>
      ) : (
        <div className="settings-view__body">
          <SettingsCategories category={category} onChoose={setCategory} />
          {/* Enter in a text field saves; the web view's own checks never hold a save back. */}
          <form className="settings-panel" noValidate onSubmit={(event) => void save(event)}>
            <h2 className="settings-panel__heading">{category}</h2>
            <div className="settings-panel__controls">
              {controls.map((control) => (
                <Control key={control.key} control={control} record={record} onChange={change} />
              ))}
              {category === "Downloads" ? (
                <div className="bandwidth">
                  <p className="setting-field__label">Bandwidth usage</p>
                  <div className="bandwidth__bar" />
                  <p className="setting-field__note">The selected limit is enforced globally by the launcher's download engine.</p>
                </div>
              ) : null}
            </div>
            <div className="settings-panel__foot">
              <p className={`settings-panel__status tone--${status.tone}`} role={status.tone === "error" ? "alert" : "status"}>
                {status.text}
              </p>
              <Button type="submit" className="settings-panel__save">
                SAVE CHANGES
              </Button>
            </div>
          </form>
        </div>
      )}
    </section>
  );
}
