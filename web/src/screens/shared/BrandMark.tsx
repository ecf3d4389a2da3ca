import { classNames } from "./classNames";

// The product mark: a screen with a dot of light in it. make-icons.mjs draws
// the tab icon from the same two shapes.
export const brandScreenPath =
  "M12 7h24a8 8 0 0 1 8 8v14a8 8 0 0 1-8 8H28v3h5a2 2 0 0 1 0 4H15a2 2 0 0 1 0-4h5v-3H12a8 8 0 0 1-8-8V15a8 8 0 0 1 8-8Zm0 5a3 3 0 0 0-3 3v14a3 3 0 0 0 3 3h24a3 3 0 0 0 3-3V15a3 3 0 0 0-3-3Z";
export const brandDotPath = "M24 16.5a5.5 5.5 0 1 1 0 11a5.5 5.5 0 1 1 0-11Z";

export function BrandMark({ className }: { className?: string }) {
  return (
    <svg className={classNames("brand-mark", className)} viewBox="0 0 48 48" aria-hidden="true" focusable="false">
      <path d={brandScreenPath} fill="currentColor" fillRule="evenodd" />
      <path className="brand-mark-dot" d={brandDotPath} fill="currentColor" />
    </svg>
  );
}
