// Sending from the composer: the five-second undo slot, scheduled sends, saved drafts, and giving a
// message that could not go out back to the composer.
import { useCallback, useEffect, useRef } from "react";
import { send_email } from "../api";
import type { AccountConfig, DraftInput } from "../commands";
import { useI18n } from "../i18n";
import { local_date_time } from "../messages/reply";
import { add_scheduled, load_scheduled, remove_scheduled } from "../stores";
import { SCHEDULE_CHECK_MS } from "../view/rows";
import type { ViewArea } from "../view/appState";
import { failureText } from "../view/useMailbox";
import { draftToInitial } from "./draft";
import { dueEntries, UndoSlot } from "./sendQueue";

export const UNDO_SEND_MS = 5000;

export interface Sending {
  onSend: (draft: DraftInput, at?: number) => void;
  undoSend: () => void;
  // The composer of this id reports its draft saved.
  onSavedDraft: (composerId: number, text: string) => void;
  // A message that did not go out comes back as a draft, once the composer is closed.
  giveBack: (draft: DraftInput) => void;
  // Sends every waiting message at once; resolves when each send has answered, true when all went out.
  flush: () => Promise<boolean>;
  // How many sends wait out their delay.
  waiting: number;
}

export function useSending({ state, dispatch }: ViewArea): Sending {
  const { t, locale } = useI18n();
  const { accounts, activeAccount } = state;
  // Texts are read when a send answers: a change of language restarts nothing.
  const tRef = useRef(t);
  tRef.current = t;

  const giveBack = useCallback(
    (draft: DraftInput) => dispatch({ type: "draftGivenBack", initial: draftToInitial(draft) }),
    [dispatch],
  );
  const failed = useCallback(
    (e: unknown, draft: DraftInput) => {
      dispatch({ type: "failed", error: failureText(e) });
      giveBack(draft);
    },
    [dispatch, giveBack],
  );

  // The slot lives as long as the view; what it tells goes into the state.
  const slot = useRef<UndoSlot<AccountConfig> | null>(null);
  slot.current ??= new UndoSlot<AccountConfig>(
    UNDO_SEND_MS,
    (visible) => dispatch({ type: "undoShown", visible }),
    (count) => dispatch({ type: "sendsWaiting", count }),
  );

  useEffect(
    () =>
      slot.current!.setSender((account, draft) =>
        send_email(account, draft).then(
          () => {
            dispatch({ type: "toastShown", text: tRef.current("app.sent") });
            dispatch({ type: "reloadWanted" });
            return true;
          },
          (e: unknown) => {
            failed(e, draft);
            return false;
          },
        ),
      ),
    [dispatch, failed],
  );
  useEffect(() => () => slot.current!.dispose(), []);

  const onSend = (draft: DraftInput, at?: number) => {
    // The account active at this moment, whatever becomes active later.
    const account = activeAccount;
    if (!account) return;
    dispatch({ type: "composerClosed" });
    if (at !== undefined) {
      add_scheduled(account.id, draft, at);
      dispatch({ type: "toastShown", text: t("app.scheduledAt", { time: local_date_time(at, locale) }) });
      return;
    }
    slot.current!.start(account, draft);
  };

  const undoSend = () => {
    const draft = slot.current!.undo();
    if (draft) giveBack(draft);
  };

  const onSavedDraft = (composerId: number, text: string) => {
    // Only the composer that saved closes; one opened since keeps what is being typed.
    dispatch({ type: "composerClosed", id: composerId });
    dispatch({ type: "toastShown", text });
    dispatch({ type: "reloadWanted" });
  };

  // The check starts its period anew whenever the accounts change.
  useEffect(() => {
    const timer = setInterval(() => {
      for (const { entry, account } of dueEntries(load_scheduled(), accounts, Date.now())) {
        if (account) {
          send_email(account, entry.draft).then(
            () => dispatch({ type: "toastShown", text: tRef.current("app.scheduledSent") }),
            (e: unknown) => failed(e, entry.draft),
          );
        }
        // Right after the send started, so one entry never goes out twice.
        remove_scheduled(entry.id);
      }
    }, SCHEDULE_CHECK_MS);
    return () => clearInterval(timer);
  }, [accounts, dispatch, failed]);

  const flush = useCallback(() => slot.current!.flush(), []);

  return { onSend, undoSend, onSavedDraft, giveBack, flush, waiting: state.sendsWaiting };
}
