import { useEffect, useRef } from "react";
import { subscribe, type StateEvent, type StatePayload } from "../commands/launcher";

// Listens to a state event while the component is shown, and anew whenever `renew` changes.
// Payloads that arrive after the component closed are dropped.
export function useStateEvent<E extends StateEvent>(event: E, handler: (payload: StatePayload<E>) => void, renew?: unknown) {
  const latest = useRef(handler);
  latest.current = handler;
  useEffect(() => {
    let closed = false;
    let stop: (() => void) | undefined;
    subscribe(event, (payload) => {
      if (!closed) latest.current(payload);
    }).then(
      (unsubscribe) => {
        if (closed) unsubscribe();
        else stop = unsubscribe;
      },
      () => undefined,
    );
    return () => {
      closed = true;
      stop?.();
    };
  }, [event, renew]);
}
