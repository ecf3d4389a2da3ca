// Page side of the cachePut benchmark, shared by both engines: defines
// window.__benchCachePut(cache, rounds), which times cachePut of a 1 MiB value
// beside a bare IndexedDB put of the same value (own database, same store
// shape, waiting for the transaction to complete), alternating, and answers
// the medians in milliseconds per put (each sample times a batch of puts, as
// WebKit's clock is coarse).
window.__benchCachePut = async (cache, rounds) => {
  const entry = (i) => ({ id: `aniworld:titel-${i}`, title: `Titel ${i}`, cover: "", description: "x".repeat(400), refs: { aniworld: `titel-${i}` } });
  const items = [];
  while (JSON.stringify(items).length < 1024 * 1024) items.push(entry(items.length));
  const value = { items, at: Date.now() };
  const size = JSON.stringify(value).length;

  const bare = await new Promise((resolve, reject) => {
    const request = indexedDB.open("bench-bare", 1);
    request.onupgradeneeded = () => request.result.createObjectStore("cache");
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error);
  });
  const barePut = (key) =>
    new Promise((resolve, reject) => {
      const transaction = bare.transaction("cache", "readwrite");
      transaction.oncomplete = resolve;
      transaction.onerror = () => reject(transaction.error);
      transaction.objectStore("cache").put(value, key);
    });
  const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
  const BATCH = 5;
  const time = async (run) => {
    const start = performance.now();
    for (let i = 0; i < BATCH; i += 1) await run(i);
    return (performance.now() - start) / BATCH;
  };

  await cache.cachePut("page:warm", value);
  await barePut("warm");
  const runs = { listed: [], unlisted: [], bare: [] };
  for (let round = 0; round < rounds; round += 1) {
    runs.bare.push(await time((i) => barePut(`bench-${i}`)));
    // A listed kind of key: the size check runs, the value is too big for memory.
    runs.listed.push(await time((i) => cache.cachePut(`details:bench-${i}`, value)));
    runs.unlisted.push(await time((i) => cache.cachePut(`page:bench-${i}`, value)));
  }
  bare.close();
  const ms = (list) => Math.round(median(list) * 100) / 100;
  const ratio = (list) => Math.round((median(list) / median(runs.bare)) * 100) / 100;
  return { size, rounds, batch: BATCH, bareMs: ms(runs.bare), listedMs: ms(runs.listed), unlistedMs: ms(runs.unlisted), listedRatio: ratio(runs.listed), unlistedRatio: ratio(runs.unlisted) };
};
