import { createRoot } from "react-dom/client";
import { App } from "../app/App";
import { openCache } from "../cache/kvCache";
import { installDiagnostics } from "../diagnostics/diagnostics";
import { ActivationPage } from "./ActivationPage";

/** The web edition's page for confirming a TV sign-in code lives at this path. */
export function isActivationPath(pathname: string): boolean {
  return pathname === "/activate" || pathname === "/activate/";
}

/** Renders the page's interface into "root" with React's concurrent root. */
export function mountInterface(win: Window = window): void {
  const container = win.document.getElementById("root")!;
  if (isActivationPath(win.location.pathname)) {
    createRoot(container).render(<ActivationPage />);
    return;
  }
  // The cache's one database opening starts with the boot, before its first reader.
  void openCache();
  installDiagnostics(win);
  createRoot(container).render(<App />);
}
