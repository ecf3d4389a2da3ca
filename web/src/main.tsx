import { applyAppearance } from "./appearance/appearance";
import { checkDevice } from "./boot/device";
import { mountInterface } from "./boot/mount";
import { installTypingWatcher } from "./boot/typingWatcher";
import { applyPerformanceMode } from "./performance/performanceMode";
import "./styles/index.css";

// Before the first paint: the default look until the profile bank brings the user's own.
applyAppearance("dark", "mono");
checkDevice();
applyPerformanceMode("auto");
installTypingWatcher();
mountInterface();
