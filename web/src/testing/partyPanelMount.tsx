// Test-only: mounts the watch-party panel into an element of a running page
// (browser tests over Vite's dev server), beside the interface and sharing its
// party store, until the settings page hosts it.
import { createRoot } from "react-dom/client";
import { WatchPartyPanel } from "../settings/WatchPartyPanel";

export function mountWatchPartyPanel(element: HTMLElement): () => void {
  const root = createRoot(element);
  root.render(<WatchPartyPanel onSignIn={() => {}} />);
  return () => root.unmount();
}
