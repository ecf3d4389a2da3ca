// On touch screens the on-screen keyboard covers the lower part of the page:
// while a field is being typed in, the root carries `data-tovel-typing` (the
// stylesheet then hides the bottom bar) and the field is kept in view.

export const TYPING_ATTRIBUTE = "data-tovel-typing";
export const REVEAL_DELAY_MS = 320;
export const RELEASE_DELAY_MS = 80;
const TOP_MARGIN_PX = 64;
const BOTTOM_MARGIN_PX = 16;

const NOT_TYPING = new Set(["checkbox", "radio", "range", "button", "submit", "reset", "file", "color", "image", "hidden"]);

function contentEditable(element: HTMLElement): boolean {
  if (typeof element.isContentEditable === "boolean") return element.isContentEditable;
  // Without the property, follow the inherited attribute by hand.
  const host = element.closest("[contenteditable]");
  return host !== null && host.getAttribute("contenteditable")?.toLowerCase() !== "false";
}

export function isEditable(element: Element | null): element is HTMLElement {
  if (!element) return false;
  const view = element.ownerDocument.defaultView;
  if (!view || !(element instanceof view.HTMLElement)) return false;
  if (element instanceof view.HTMLTextAreaElement) return !element.readOnly && !element.disabled;
  if (element instanceof view.HTMLInputElement) {
    return !NOT_TYPING.has(element.type) && !element.readOnly && !element.disabled;
  }
  return contentEditable(element);
}

function isTouch(win: Window): boolean {
  if (win.document.documentElement.getAttribute("data-tovel-device") === "tv") return false;
  const coarse = typeof win.matchMedia === "function" && win.matchMedia("(pointer: coarse)").matches;
  return coarse || (win.navigator.maxTouchPoints ?? 0) > 0;
}

/** Installs the watcher; answers the function that removes it. Page script thread. */
export function installTypingWatcher(win: Window = window): () => void {
  const doc = win.document;
  const root = doc.documentElement;
  let revealTimer: ReturnType<typeof setTimeout> | undefined;
  let releaseTimer: ReturnType<typeof setTimeout> | undefined;

  const reveal = (field: HTMLElement) => {
    if (doc.activeElement !== field) return;
    const viewport = win.visualViewport;
    const top = viewport ? viewport.offsetTop : 0;
    const bottom = viewport ? top + viewport.height : win.innerHeight;
    const box = field.getBoundingClientRect();
    if (box.top < top + TOP_MARGIN_PX || box.bottom > bottom - BOTTOM_MARGIN_PX) {
      field.scrollIntoView({ block: "center", inline: "nearest", behavior: "instant" });
    }
  };

  const onFocusIn = (event: FocusEvent) => {
    const field = event.target as Element | null;
    if (!isEditable(field) || !isTouch(win)) return;
    clearTimeout(revealTimer);
    clearTimeout(releaseTimer);
    root.setAttribute(TYPING_ATTRIBUTE, "");
    revealTimer = setTimeout(() => reveal(field), REVEAL_DELAY_MS);
  };

  const onFocusOut = () => {
    clearTimeout(releaseTimer);
    // Moving straight to another field keeps the keyboard, and the attribute.
    releaseTimer = setTimeout(() => {
      if (!isEditable(doc.activeElement)) root.removeAttribute(TYPING_ATTRIBUTE);
    }, RELEASE_DELAY_MS);
  };

  const onViewportResize = () => {
    const field = doc.activeElement;
    if (root.hasAttribute(TYPING_ATTRIBUTE) && isEditable(field)) reveal(field);
  };

  doc.addEventListener("focusin", onFocusIn);
  doc.addEventListener("focusout", onFocusOut);
  win.visualViewport?.addEventListener("resize", onViewportResize);
  return () => {
    clearTimeout(revealTimer);
    clearTimeout(releaseTimer);
    doc.removeEventListener("focusin", onFocusIn);
    doc.removeEventListener("focusout", onFocusOut);
    win.visualViewport?.removeEventListener("resize", onViewportResize);
  };
}
