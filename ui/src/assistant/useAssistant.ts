// The assistant server as the view follows it: its status, the panel's start and stop, and the
// core's three events; the reads of the queue and the log are the mailbox controller's.
import { useEffect } from "react";
import { mcp_start, mcp_status, mcp_stop, onActivity, onCreateDraft, onPendingChanged } from "../api";
import type { PendingAction } from "../commands";
import type { ViewArea } from "../state/appState";
import type { AssistantReads } from "../state/loaders";
import { errorText, ignore } from "../kit/failure";

export function useAssistant(
  { dispatch }: Pick<ViewArea, "dispatch">,
  reads: AssistantReads,
  giveBack: (draft: PendingAction["draft"]) => void,
) {
  const report = (e: unknown) => dispatch({ type: "failed", error: errorText(e) });
  const { readPending, reloadPending, reloadActivity, listened } = reads;
  const readStatus = () => void mcp_status().then((status) => dispatch({ type: "mcpStatus", status }), ignore);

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
    void Promise.allSettled(stops).then(listened);
    return () => stops.forEach((s) => void s.then((stop) => stop(), ignore));
  }, [dispatch, reloadPending, reloadActivity, listened]);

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
