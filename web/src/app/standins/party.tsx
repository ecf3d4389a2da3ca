// The watch-party service answering as inactive until the watch-party work
// lands: everyone may control, nobody is connected, every open is allowed and
// no party status is relayed.
import type { PlayerEvent } from "../../host/types";

export interface PartyStateStandIn {
  status: "idle";
  room: null;
  error: string;
  isHost: boolean;
}

const idle: PartyStateStandIn = Object.freeze({ status: "idle", room: null, error: "", isHost: false });

export const getParty = () => idle;
export const subscribeParty = (_listener: () => void) => () => {};
export const usePartyState = () => idle;
export const leaveParty = () => Promise.resolve();
export const startPartyStatusRelay = () => () => {};

export function createPartySync(_options: Record<string, unknown> = {}) {
  return {
    opened: (_local: unknown, _automatic?: boolean) => true,
    event: (_event: PlayerEvent) => {},
    update: () => {},
    canControl: () => true,
    connected: () => false,
    dispose: () => {},
    getLocal: () => null,
  };
}

export function PartyIndicator(_props: { onManage?: () => void; variant?: "bar" | "player" }) {
  return null;
}
