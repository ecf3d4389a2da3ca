// How titles are compared everywhere: accents and letter case do not count,
// and every run of punctuation or blanks is one blank.

const COMBINING_MARKS = /\p{M}/gu;
const NOT_LETTER_OR_DIGIT = /[^\p{L}\p{N}]+/gu;

export function titleKey(text: string): string {
  // toLowerCase is locale-independent; for titles it gives what the German rules give.
  return String(text)
    .normalize("NFKD")
    .replace(COMBINING_MARKS, "")
    .toLowerCase()
    .replace(NOT_LETTER_OR_DIGIT, " ")
    .trim();
}

/**
 * Runs `work` over `list` with at most `workers` calls at a time; results
 * stand at their input index. The first failure rejects the run and the
 * workers take no further items.
 */
export async function runLimited<T, R>(
  list: readonly T[],
  workers: number,
  work: (item: T, index: number) => Promise<R>,
): Promise<R[]> {
  const results = new Array<R>(list.length);
  let next = 0;
  let failed = false;
  const worker = async () => {
    while (!failed && next < list.length) {
      const index = next++;
      try {
        results[index] = await work(list[index], index);
      } catch (error) {
        failed = true;
        throw error;
      }
    }
  };
  const count = Math.min(Math.max(1, Math.floor(workers) || 1), list.length);
  await Promise.all(Array.from({ length: count }, worker));
  return results;
}
