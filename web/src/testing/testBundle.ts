// The test bundle: the interface's modules for tests that need them inside
// the real engine, where the built page holds only what its boot reaches.
// Built by scripts/build-test-bundle.mjs into one IIFE script (never into
// dist/); a test evaluates it in the main view and finds the modules on
// window.__tovelTest, with the page's real bridge, storage and keyring.
// Add a module here to make it reachable from the desktop tests.
import * as account from "../account/accountStore";
import * as bank from "../bank/canonicalBank";
import * as cache from "../cache/kvCache";
import * as catalog from "../catalog/local";
import * as coverAddress from "../covers/coverAddress";
import * as covers from "../covers/coverLoader";
import * as diagnostics from "../diagnostics/diagnostics";
import * as native from "../host/native";
import * as server from "../server/serverClient";
import * as party from "../party/partyStore";
import * as homeFeed from "../sources/homeFeed";
import * as surprise from "../sources/surprise";
import * as artwork from "../titles/artwork";
import * as identity from "../titles/identity";
import * as skips from "../titles/skips";
import * as titleKey from "../titles/titleKey";

/**
 * The bank store starts when it is imported, so the bundle loads it only when
 * a test asks: a page's second store would otherwise write the same profile.
 */
const loadBankStore = async () => {
  const [store, sync, core] = await Promise.all([
    import("../bank/bankStore"),
    import("../bank/sync"),
    import("../bank/bankCore"),
  ]);
  return { store, sync, core };
};

const modules = {
  account,
  artwork,
  bank,
  cache,
  catalog,
  coverAddress,
  covers,
  diagnostics,
  homeFeed,
  identity,
  native,
  party,
  server,
  skips,
  surprise,
  titleKey,
  loadBankStore,
};

declare global {
  interface Window {
    __tovelTest?: typeof modules;
  }
}

window.__tovelTest = modules;
