// Test-only: a fresh account store (fresh module graph) signed up on the
// fixture account server, for Vitest tests that need a real sign-in.
import { expect, vi } from "vitest";
import { fakeKeyring } from "../host/testHosts";

export async function signedInAccount(serverUrl: string, setupCode: string, username = "mika") {
  vi.resetModules();
  localStorage.clear();
  localStorage.setItem("tovel-account-v1", JSON.stringify({ mode: null, serverUrl }));
  window.__tovelIpc = fakeKeyring().ipc;
  const account = await import("../account/accountStore");
  await vi.waitFor(() => expect(account.getAccountSnapshot().ready).toBe(true));
  await account.signUp(username, "pw", setupCode);
  return account;
}
