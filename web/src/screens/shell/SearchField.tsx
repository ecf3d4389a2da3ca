import { Search, X } from "lucide-react";
import type { Ref } from "react";

export interface SearchFieldProps {
  value: string;
  label: string;
  placeholder: string;
  onChange: (text: string) => void;
  onClear: () => void;
  /** Lets the root focus the input. */
  ref?: Ref<HTMLInputElement>;
}

export function SearchField({ value, label, placeholder, onChange, onClear, ref }: SearchFieldProps) {
  return (
    <div className="global-search search-field">
      <Search />
      <input
        ref={ref}
        type="search"
        value={value}
        aria-label={label}
        placeholder={placeholder}
        maxLength={200}
        enterKeyHint="search"
        autoComplete="off"
        spellCheck={false}
        onChange={(event) => onChange(event.target.value)}
      />
      {value !== "" ? (
        <button type="button" className="search-clear" aria-label="Sucheingabe leeren" onClick={onClear}>
          <X />
        </button>
      ) : null}
    </div>
  );
}
