// The assistant server as the view follows it: its status, the approval queue and the activity
// log, the panel's start and stop, and the core's three events.
import { useCallback, useEffect, useRef } from "react";
import { get_activity_log, list_pending_actions, mcp_start, mcp_status, mcp_stop, onActivity, onCreateDraft, onPendingChanged } from "../api";
import type { PendingAction } from "../commands";
import type { ViewArea } from "../state/appState";
import { errorText, ignore } from "../kit/failure";

export function useAssistant({ dispatch }: Pick<ViewArea, "dispatch">, giveBack: (draft: PendingAction["draft"]) => void) {
  const report = (e: unknown) => dispatch({ type: "failed", error: errorText(e) });
  // Reads of the queue and the log answer in any order; only the newest one asked for is shown, so
  // an entry approved meanwhile never comes back from an older read.
  const pendingReads = useRef(0);
  const activityReads = useRef(0);
  const readPending = useCallback(() => {
    const n = ++pendingReads.current;
    return list_pending_actions().then((pending) => {
      if (n === pendingReads.current) dispatch({ type: "pendingLoaded", pending });
      return pending;
    });
  }, [dispatch]);
  const reloadPending = useCallback(() => void readPending().catch(ignore), [readPending]);
  const reloadActivity = useCallback(() => {
    const n = ++activityReads.current;
    get_activity_log().then((activity) => n === activityReads.current && dispatch({ type: "activityLoaded", activity }), ignore);
  }, [dispatch]);
  const readStatus = useCallback(
    () => void mcp_status().then((status) => dispatch({ type: "mcpStatus", status }), ignore),
    [dispatch],
  );

  useEffect(() => {
    const stops = [
      onCreateDraft((p) =>
        dispatch({
          type: "composerOpened",
          initial: {
            to: p.to || "",
            ...(p.cc ? { cc: p.cc } : {}),
            subject: p.subject || "",
            body: p.body || "",
            in_reply_to: p.in_reply_to ?? null,
          },
        }),
      ),
      onPendingChanged(reloadPending),
      onActivity(reloadActivity),
    ];
    // A registration refused still settles: the view goes on without that event.
    void Promise.allSettled(stops).then(() => dispatch({ type: "listening" }));
    return () => stops.forEach((s) => void s.then((stop) => stop(), ignore));
  }, [dispatch, reloadPending, reloadActivity]);

  const onOpen = () => {
    reloadPending();
    reloadActivity();
    readStatus();
    dispatch({ type: "mcpShown", open: true });
  };
  const onStart = (port: number | null) => {
    dispatch({ type: "mcpStarting", starting: true });
    mcp_start(port)
      .then((status) => {
        dispatch({ type: "mcpStatus", status });
        reloadPending();
        reloadActivity();
      }, report)
      .finally(() => dispatch({ type: "mcpStarting", starting: false }));
  };
  const onStop = () => void mcp_stop().then((status) => dispatch({ type: "mcpStatus", status }), report);
  const onChanged = () => {
    reloadPending();
    reloadActivity();
  };
  // A refused approval: the draft comes back only when the request has left the queue (its send
  // failed); one still queued keeps its card, so the message cannot go out twice.
  const onFailed = (error: string, action: PendingAction | null) => {
    report(error);
    readPending().then((pending) => {
      if (action && !pending.some((p) => p.id === action.id)) giveBack(action.draft);
    }, ignore);
    reloadActivity();
  };
  return { readStatus, onOpen, onStart, onStop, onChanged, onFailed };
}
