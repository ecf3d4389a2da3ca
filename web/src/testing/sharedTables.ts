// The case tables shared with the native tests (tests/…/*.json), for Vitest.
const tables = import.meta.glob<{ cases: unknown[] }>(
  [
    "../../../tests/profile/bank_cover_cases.json",
    "../../../tests/sources/cover_address_cases.json",
    "../../../tests/anilist/page_policy_cases.json",
  ],
  { eager: true, import: "default" },
);

export function sharedTable<Row>(path: string): Row[] {
  const table = tables[`../../../tests/${path}`];
  if (!table) throw new Error(`shared table ${path} not found`);
  return table.cases as Row[];
}
