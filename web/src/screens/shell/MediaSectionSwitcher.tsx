import { Film, Sparkles, Tv, type LucideIcon } from "lucide-react";
import { useRef, type KeyboardEvent } from "react";
import { classNames } from "../shared/classNames";
import { mediaSectionIds, mediaSectionLabels, type MediaSection } from "./mediaSection";

const sectionIcons: Record<MediaSection, LucideIcon> = { anime: Sparkles, series: Tv, movies: Film };

/** Where a key moves from option `index`, or null for keys the switcher leaves alone. */
export function switcherTarget(key: string, index: number, count: number): number | null {
  switch (key) {
    case "ArrowRight":
    case "ArrowDown":
      return (index + 1) % count;
    case "ArrowLeft":
    case "ArrowUp":
      return (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

export interface MediaSectionSwitcherProps {
  value: MediaSection;
  onChange: (section: MediaSection) => void;
  className?: string;
}

/** A radio group of the three sections; selection follows focus. */
export function MediaSectionSwitcher({ value, onChange, className }: MediaSectionSwitcherProps) {
  const options = useRef<Array<HTMLButtonElement | null>>([]);
  const onKeyDown = (event: KeyboardEvent<HTMLButtonElement>, index: number) => {
    const target = switcherTarget(event.key, index, mediaSectionIds.length);
    if (target === null) return;
    event.preventDefault();
    options.current[target]?.focus();
    const section = mediaSectionIds[target];
    if (section !== value) onChange(section);
  };
  return (
    <div className={classNames("ms-switcher", `ms-switcher--${value}`, className)} role="radiogroup" aria-label="Bereich">
      {mediaSectionIds.map((section, index) => {
        const Icon = sectionIcons[section];
        const checked = section === value;
        return (
          <button
            key={section}
            ref={(element) => {
              options.current[index] = element;
            }}
            type="button"
            role="radio"
            aria-checked={checked}
            tabIndex={checked ? 0 : -1}
            className={classNames("ms-option", `ms-option--${section}`, checked && "is-active")}
            onClick={() => {
              if (!checked) onChange(section);
            }}
            onKeyDown={(event) => onKeyDown(event, index)}
          >
            <Icon aria-hidden="true" />
            <span>{mediaSectionLabels[section]}</span>
          </button>
        );
      })}
    </div>
  );
}
