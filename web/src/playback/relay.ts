// Relay sessions bound to the account store: the registry the playback
// orchestration keeps for the player's relays, and the explicit relay request
// the download queue uses to obtain a media address.
import { expireSession, getCredentials, getProfileKey, subscribeAccount } from "../account/accountStore";
import { relayRegistryWith, relaySessionWith, type RelayAccount } from "./relaySessions";

export type {
  RelayPlaybackResult,
  RelayRegistry,
  RelayRequest,
  RelaySession,
} from "./relaySessions";

const account: RelayAccount = { getCredentials, getProfileKey, subscribeAccount, expireSession };

export function createRelayRegistry() {
  return relayRegistryWith({ account });
}

export const createRelaySession = relaySessionWith({ account });
