// What the boot renders: keeps the document's appearance, performance mode and
// diagnostics in step with the profile bank, and shows the first-start screen
// or the interface, mounted afresh for every account mode and user.
import { useEffect, useLayoutEffect } from "react";
import { getProfileKey, useAccount } from "../account/accountStore";
import { applyAppearance, followSystemAppearance } from "../appearance/appearance";
import { useBank } from "../bank/bankStore";
import { setDiagnosticsEnabled } from "../diagnostics/diagnostics";
import { applyPerformanceMode } from "../performance/performanceMode";
import { AppRoot } from "./AppRoot";
import { Onboarding, startPartyStatusRelay } from "./screens";

export function App() {
  const account = useAccount();
  const bank = useBank();
  const { appearance, accent, performance, diagnostics } = bank.settings;
  const profileKey = getProfileKey();

  useLayoutEffect(() => applyAppearance(appearance, accent), [appearance, accent]);
  useLayoutEffect(() => void applyPerformanceMode(performance), [performance]);
  useEffect(() => followSystemAppearance(), []);
  useEffect(() => startPartyStatusRelay(), []);

  const reporting = bank.ready && account.mode !== null && diagnostics === true;
  useEffect(() => {
    setDiagnosticsEnabled(false);
    setDiagnosticsEnabled(reporting);
    return () => setDiagnosticsEnabled(false);
  }, [reporting, profileKey]);

  if (!account.ready) return null;
  if (account.mode === null) return <Onboarding />;
  return <AppRoot key={`${account.mode}:${account.user?.id ?? ""}`} />;
}
