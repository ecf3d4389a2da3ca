// Device activation belongs to the web edition; this interface only names itself there.
export function ActivationPage() {
  return (
    <main className="activation-page">
      <h1>Tovel</h1>
    </main>
  );
}
