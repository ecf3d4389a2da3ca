// Minimal application root until the screens land: shows the product name,
// starts the bank store at boot (by importing it), keeps the document's
// appearance and performance mode in step with the bank's settings, and
// switches diagnostics on exactly while the bank is ready, a mode is chosen
// and the setting allows it.
import { useEffect, useLayoutEffect } from "react";
import { getProfileKey, useAccount } from "../account/accountStore";
import { applyAppearance, followSystemAppearance } from "../appearance/appearance";
import { useBank } from "../bank/bankStore";
import { setDiagnosticsEnabled } from "../diagnostics/diagnostics";
import { applyPerformanceMode } from "../performance/performanceMode";

export function AppRoot() {
  const { mode } = useAccount();
  const { ready, settings } = useBank();
  const profileKey = getProfileKey();
  const { appearance, accent, performance, diagnostics } = settings;

  useLayoutEffect(() => applyAppearance(appearance, accent), [appearance, accent]);
  useLayoutEffect(() => {
    applyPerformanceMode(performance);
  }, [performance]);
  useEffect(() => followSystemAppearance(), []);

  const reporting = ready && mode !== null && diagnostics === true;
  useEffect(() => {
    setDiagnosticsEnabled(false);
    setDiagnosticsEnabled(reporting);
    return () => setDiagnosticsEnabled(false);
  }, [reporting, profileKey]);

  return (
    <main className="app-root">
      <h1>Tovel</h1>
    </main>
  );
}
