// A request to an outside service under a time limit. The limit is a plain
// setTimeout (fake clocks drive it; AbortSignal.timeout would ignore them) and
// covers the whole run, body reading included.

export class TimeLimitError extends Error {
  constructor() {
    super("time limit passed");
    this.name = "TimeLimitError";
  }
}

export async function withTimeLimit<T>(ms: number, run: (signal: AbortSignal) => Promise<T>): Promise<T> {
  const controller = new AbortController();
  let expired = false;
  const timer = setTimeout(() => {
    expired = true;
    controller.abort();
  }, ms);
  try {
    return await run(controller.signal);
  } catch (error) {
    if (expired) throw new TimeLimitError();
    throw error;
  } finally {
    clearTimeout(timer);
    // Whatever is still attached to the signal (a stream left half read) stops here.
    controller.abort();
  }
}
