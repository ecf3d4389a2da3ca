// Minimal application root until the screens land: shows the product name.
export function AppRoot() {
  return (
    <main className="app-root">
      <h1>Tovel</h1>
    </main>
  );
}
