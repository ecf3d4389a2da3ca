// Minimal application root until the screens land: shows the product name and
// switches diagnostics on once the account store is ready and a mode is chosen.
import { useEffect } from "react";
import { getProfileKey, useAccount } from "../account/accountStore";
import { setDiagnosticsEnabled } from "../diagnostics/diagnostics";

export function AppRoot() {
  const { ready, mode } = useAccount();
  const profileKey = getProfileKey();
  useEffect(() => {
    setDiagnosticsEnabled(false);
    setDiagnosticsEnabled(ready && mode !== null);
    return () => setDiagnosticsEnabled(false);
  }, [ready, mode, profileKey]);
  return (
    <main className="app-root">
      <h1>Tovel</h1>
    </main>
  );
}
