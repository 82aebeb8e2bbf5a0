// Sending from the composer: the five-second undo slot, scheduled sends, saved drafts, and giving a
// message that could not go out back to the composer.
import { useCallback, useEffect, useRef } from "react";
import { send_email } from "../api";
import type { AccountConfig, DraftInput } from "../commands";
import { useI18n } from "../i18n";
import { local_date_time } from "../messages/reply";
import { add_scheduled, load_scheduled, remove_scheduled } from "../stores";
import { SCHEDULE_CHECK_MS } from "../state/rows";
import type { ViewArea } from "../state/appState";
import { errorText } from "../kit/failure";
import type { Loaders } from "../state/loaders";
import { draftToInitial } from "./draft";
import { dueEntries, UndoSlot } from "./sendQueue";

export const UNDO_SEND_MS = 5000;

export interface Sending {
  // Sends or schedules from `account` (the active one when null); a store write that fails gives its
  // text back and closes nothing.
  onSend: (draft: DraftInput, at?: number, account?: AccountConfig | null) => string | null;
  undoSend: () => void;
  // The composer of this id reports its draft saved.
  onSavedDraft: (composerId: number, text: string) => void;
  // A message that did not go out comes back as a draft, once the composer is closed, to go out
  // again from the account it was written in (the active one when none is given).
  giveBack: (draft: DraftInput, account?: AccountConfig | null) => void;
  // Sends every waiting message at once; resolves when each send has answered, true when all went out.
  flush: () => Promise<boolean>;
  // How many sends wait out their delay.
  waiting: number;
}

export function useSending({ state, dispatch }: ViewArea, mailbox: Pick<Loaders, "reloadList">): Sending {
  const { t, locale } = useI18n();
  const { accounts, activeAccount } = state;
  // Texts are read when a send answers: a change of language restarts nothing.
  const tRef = useRef(t);
  tRef.current = t;
  const reloadList = useRef(mailbox.reloadList);
  reloadList.current = mailbox.reloadList;

  const giveBack = useCallback(
    (draft: DraftInput, account: AccountConfig | null = null) =>
      dispatch({ type: "draftGivenBack", initial: draftToInitial(draft), account }),
    [dispatch],
  );
  const failed = useCallback(
    (e: unknown, draft: DraftInput, account: AccountConfig) => {
      dispatch({ type: "failed", error: errorText(e) });
      giveBack(draft, account);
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
            reloadList.current();
            return true;
          },
          (e: unknown) => {
            failed(e, draft, account);
            return false;
          },
        ),
      ),
    [dispatch, failed],
  );
  useEffect(() => () => slot.current!.dispose(), []);

  const onSend = (draft: DraftInput, at?: number, from: AccountConfig | null = null) => {
    // The account the draft was written in, else the one active at this moment, whatever becomes
    // active later.
    const account = from ?? activeAccount;
    if (!account) return null;
    if (at !== undefined) {
      try {
        add_scheduled(account.id, draft, at);
      } catch (e) {
        // The storage is full: the composer stays open with what was typed.
        return errorText(e);
      }
      dispatch({ type: "composerClosed" });
      dispatch({ type: "toastShown", text: t("app.scheduledAt", { time: local_date_time(at, locale) }) });
      return null;
    }
    dispatch({ type: "composerClosed" });
    slot.current!.start(account, draft);
    return null;
  };

  const undoSend = () => {
    const back = slot.current!.takeBack();
    if (back) giveBack(back.draft, back.account);
  };

  const onSavedDraft = (composerId: number, text: string) => {
    // Only the composer that saved closes; one opened since keeps what is being typed.
    dispatch({ type: "composerClosed", id: composerId });
    dispatch({ type: "toastShown", text });
    mailbox.reloadList();
  };

  // Entries whose send has started: one the storage failed to remove never goes out twice.
  const started = useRef(new Set<string>());
  // The check starts its period anew whenever the accounts change.
  useEffect(() => {
    const timer = setInterval(() => {
      for (const { entry, account } of dueEntries(load_scheduled(), accounts, Date.now())) {
        if (started.current.has(entry.id)) continue;
        started.current.add(entry.id);
        if (account) {
          send_email(account, entry.draft).then(
            () => dispatch({ type: "toastShown", text: tRef.current("app.scheduledSent") }),
            (e: unknown) => failed(e, entry.draft, account),
          );
        }
        // Right after the send started, so one entry never goes out twice.
        try {
          remove_scheduled(entry.id);
        } catch (e) {
          dispatch({ type: "failed", error: errorText(e) });
        }
      }
    }, SCHEDULE_CHECK_MS);
    return () => clearInterval(timer);
  }, [accounts, dispatch, failed]);

  const flush = useCallback(() => slot.current!.flush(), []);

  return { onSend, undoSend, onSavedDraft, giveBack, flush, waiting: state.sendsWaiting };
}
