import { classNames } from "./classNames";

export function ArtCredit({ name, className }: { name?: string | null; className?: string }) {
  if (!name) return null;
  return <p className={classNames("art-credit", className)}>Bildquelle: {name}</p>;
}
