// What the application root hands the settings page.
import type { MutableRefObject, ReactNode } from "react";
import type { AccountSnapshot } from "../account/accountStore";
import type { SleepTimerState } from "../playback/SleepTimerPicker";
import type { AuthMode } from "../signin/authInput";
import type { SectionId, SettingsValues } from "./settingsModel";

export interface SettingsPageProps {
  settings: SettingsValues;
  onChange: (patch: Record<string, unknown>) => void;
  syncing: boolean;
  pending: number;
  online: boolean;
  onSync: () => void;
  account: AccountSnapshot;
  signingOut: boolean;
  onSignOut: () => void;
  onAuth: (mode: AuthMode) => void;
  sleepTimer: SleepTimerState | null;
  playerActive: boolean;
  onSleep: (minutes: number) => void;
  onResetSurprise: () => void;
  updateSlot: ReactNode;
  onFindAnime?: (title: string) => void;
  backRef?: MutableRefObject<(() => boolean) | null>;
  groupRequest?: { id: SectionId | string; nonce: number } | null;
}
