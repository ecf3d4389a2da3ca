import { classNames } from "./classNames";

export interface ToggleSettingProps {
  title: string;
  copy?: string;
  checked: boolean;
  onChange: (checked: boolean) => void;
  disabled?: boolean;
}

export function ToggleSetting({ title, copy, checked, onChange, disabled }: ToggleSettingProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={checked}
      aria-label={title}
      className={classNames("toggle-setting", checked && "is-on")}
      disabled={disabled}
      onClick={() => onChange(!checked)}
    >
      <span className="toggle-copy">
        <b>{title}</b>
        {copy ? <small>{copy}</small> : null}
      </span>
      <em className="toggle-state" aria-hidden="true">
        {checked ? "An" : "Aus"}
      </em>
      <span className={classNames("toggle-switch", checked && "checked")}>
        <i />
      </span>
    </button>
  );
}
