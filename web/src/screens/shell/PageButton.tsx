import type { ReactNode } from "react";
import { classNames } from "../shared/classNames";

export interface PageButtonProps {
  className: string;
  active: boolean;
  onClick: () => void;
  label?: string;
  title?: string;
  children: ReactNode;
}

/** A navigation button: class `active` and aria-current "page" while its page is shown. */
export function PageButton({ className, active, onClick, label, title, children }: PageButtonProps) {
  return (
    <button
      type="button"
      className={classNames(className, active && "active")}
      aria-label={label}
      title={title}
      aria-current={active ? "page" : undefined}
      onClick={onClick}
    >
      {children}
    </button>
  );
}
