// The device description that mobile and television hosts put on the window.
// The desktop host never provides one.

export interface DeviceDescription {
  isTV?: boolean;
  platform?: string;
  osVersion?: string | number;
}

declare global {
  interface Window {
    tovelDevice?: DeviceDescription;
    /** Left for hosts that change the device description after boot. */
    tovelRefreshDevice?: () => void;
  }
}

export function readDeviceDescription(win: Window): DeviceDescription | null {
  const device = win.tovelDevice;
  return typeof device === "object" && device !== null ? device : null;
}

/** Marks the root as a TV only when the host says so; runs at boot. */
export function checkDevice(win: Window = window): void {
  const refresh = () => {
    const root = win.document.documentElement;
    if (readDeviceDescription(win)?.isTV === true) root.setAttribute("data-tovel-device", "tv");
    else root.removeAttribute("data-tovel-device");
  };
  refresh();
  win.tovelRefreshDevice = refresh;
}
