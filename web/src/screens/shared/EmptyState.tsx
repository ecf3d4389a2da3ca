import { createElement, isValidElement, type ComponentType, type ReactNode } from "react";

export interface EmptyStateProps {
  /** An icon element, or an icon component such as one of lucide-react. */
  icon?: ReactNode | ComponentType;
  title: string;
  copy?: ReactNode;
  action?: ReactNode;
}

export function EmptyState({ icon, title, copy, action }: EmptyStateProps) {
  // lucide-react icons are forwardRef objects, plain components are functions.
  const isComponent = typeof icon === "function" || (typeof icon === "object" && icon !== null && !isValidElement(icon) && "render" in icon);
  const drawn = isComponent ? createElement(icon as ComponentType) : (icon as ReactNode);
  return (
    <div className="empty-state">
      <span>{drawn}</span>
      <h3>{title}</h3>
      {copy ? <p>{copy}</p> : null}
      {action}
    </div>
  );
}
