// The gallery's stand-in for the cover loader: fixed states by address, so
// every poster state can be shown without a network.
//   "gallery:ready:<hue>"  a drawn picture   "gallery:loading"  never finishes
//   anything else          an error
export interface CoverImageState {
  src: string;
  loading: boolean;
  error: boolean;
}

function picture(hue: number): string {
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 200 300">` +
    `<defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1">` +
    `<stop offset="0" stop-color="hsl(${hue} 55% 46%)"/><stop offset="1" stop-color="hsl(${(hue + 50) % 360} 60% 18%)"/>` +
    `</linearGradient></defs><rect width="200" height="300" fill="url(#g)"/>` +
    `<circle cx="140" cy="90" r="38" fill="hsl(${(hue + 180) % 360} 70% 70% / .55)"/>` +
    `<path d="M0 230 L70 170 L120 210 L200 150 L200 300 L0 300Z" fill="#0000004d"/></svg>`;
  return `data:image/svg+xml;base64,${btoa(svg)}`;
}

export function useCoverImage(address: string | null | undefined): CoverImageState {
  const value = address ?? "";
  const ready = /^gallery:ready:(\d+)$/.exec(value);
  if (ready) return { src: picture(Number(ready[1])), loading: false, error: false };
  if (value === "gallery:loading") return { src: "", loading: true, error: false };
  return { src: "", loading: false, error: value !== "" };
}
