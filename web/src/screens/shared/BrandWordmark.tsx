// The product name as one hand-built stroke per letter (T, o, v, e, l), drawn in
// the current colour; no font outline.
const wordmarkPath =
  "M0 -50H36M18 -50V0" +
  "M75 -17A17 17 0 1 1 41 -17A17 17 0 1 1 75 -17" +
  "M84 -34L99 0L114 -34" +
  "M122 -17H156A17 17 0 1 0 151 -5" +
  "M170 -50V-10A10 10 0 0 0 180 0";

export function BrandWordmark({ label }: { label?: string }) {
  const labelled = label ? { role: "img", "aria-label": label } : { "aria-hidden": true as const };
  return (
    <svg className="brand-wordmark" viewBox="-5.4 -55.4 199.64 76.8" focusable="false" {...labelled}>
      <path d={wordmarkPath} fill="none" stroke="currentColor" strokeWidth={8.8} strokeLinecap="round" strokeLinejoin="round" />
    </svg>
  );
}
