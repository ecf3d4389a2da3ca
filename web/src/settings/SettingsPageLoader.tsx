// The settings page lives in a module of its own, loaded the first time the
// page opens; the main bundle holds only this loader.
import { useEffect, useState, type ComponentType } from "react";
import type { SettingsPageProps } from "./settingsProps";

type Loaded = ComponentType<SettingsPageProps>;

// The loaded component, kept for every later visit; a failure is never kept.
let slot: Loaded | null = null;

/** Swapped by tests to see a failing or slow import. */
// The modules it needs besides (account store, cache, host bridge) are boot
// chunks, already loaded with the page.
export let importSettingsPage = async (): Promise<Loaded> => (await import("./SettingsPage")).SettingsPage;

export function setSettingsImportForTests(load: () => Promise<Loaded>, reset = true): void {
  importSettingsPage = load;
  if (reset) slot = null;
}

export function SettingsPageLoader(props: SettingsPageProps) {
  const [state, setState] = useState<Loaded | "loading" | "failed">(() => slot ?? "loading");
  useEffect(() => {
    if (slot) return;
    let mounted = true;
    importSettingsPage().then(
      (component) => {
        slot = component;
        if (mounted) setState(() => component);
      },
      () => {
        if (mounted) setState("failed");
      },
    );
    return () => {
      mounted = false;
    };
  }, []);
  if (state === "loading" || state === "failed") {
    return (
      <div className="page-content settings-content">
        <div className="settings-loading" role="status">
          {state === "loading" ? (
            <p>Einstellungen werden geladen …</p>
          ) : (
            <>
              <p>Einstellungen konnten nicht geladen werden.</p>
              <button type="button" className="primary-button" onClick={() => window.location.reload()}>
                App neu laden
              </button>
            </>
          )}
        </div>
      </div>
    );
  }
  const Page = state;
  return <Page {...props} />;
}
