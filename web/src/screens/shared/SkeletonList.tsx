export function SkeletonList({ count = 6, horizontal = false }: { count?: number; horizontal?: boolean }) {
  return (
    <div className={horizontal ? "anime-rail skeleton-list" : "anime-grid skeleton-list"} role="status" aria-label="Wird geladen">
      {Array.from({ length: Math.max(0, count) }, (_, index) => (
        <div className="skeleton-card" key={index}>
          <i />
          <b />
          <small />
        </div>
      ))}
    </div>
  );
}
