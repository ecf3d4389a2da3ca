// What the bank store and synchronisation use from outside web/src/bank, in
// one module, so that unit tests can stand in for all of it together.
export {
  getAccountSnapshot,
  getCredentials,
  getProfileKey,
  getServerUrl,
  subscribeAccount,
} from "../account/accountStore";
export { cacheGet, cachePut } from "../cache/kvCache";
export { HttpError, serverFetch } from "../server/serverClient";
export { nativeProfile } from "../host/native";
export { normalizeArtwork } from "../titles/artwork";
export {
  canonicalBank,
  libraryEntryOf,
  normalizeBooleanSetting,
  normalizeDiagnostics,
  normalizeRejected,
} from "./canonicalBank";
