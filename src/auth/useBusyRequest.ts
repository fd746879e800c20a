import { useState } from "react";

// The one shape of a sign-in form's request: `busy` while it runs, its failure handed to
// `onFailure`, and `busy` cleared however it ends.
export function useBusyRequest(onFailure: (failure: unknown) => void) {
  const [busy, setBusy] = useState(false);

  async function run(request: () => Promise<void>) {
    setBusy(true);
    try {
      await request();
    } catch (failure) {
      onFailure(failure);
    } finally {
      setBusy(false);
    }
  }

  return [busy, run] as const;
}
