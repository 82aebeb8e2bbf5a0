// Sending from the composer: the five-second undo slot, scheduled sends, saved drafts, and giving a
// message that could not go out back to the composer.
import { useCallback, useEffect, useRef } from "react";
import { check_data_folder, send_email } from "../api";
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
  // Sends every waiting message at once; resolves when each send under way has answered (scheduled
  // ones too), true when all went out.
  flush: () => Promise<boolean>;
  // How many sends wait out their delay or are under way.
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

  // Sends that wait out their delay, and sends under way: a close of the window waits for both.
  const delayed = useRef(0);
  const underWay = useRef(new Set<Promise<boolean>>());
  const counted = useCallback(
    () => dispatch({ type: "sendsWaiting", count: delayed.current + underWay.current.size }),
    [dispatch],
  );
  const track = useCallback(
    (send: Promise<boolean>) => {
      const tracked: Promise<boolean> = send.finally(() => {
        underWay.current.delete(tracked);
        counted();
      });
      underWay.current.add(tracked);
      counted();
      return tracked;
    },
    [counted],
  );

  // The slot lives as long as the view; what it tells goes into the state.
  const slot = useRef<UndoSlot<AccountConfig> | null>(null);
  slot.current ??= new UndoSlot<AccountConfig>(
    UNDO_SEND_MS,
    (visible) => dispatch({ type: "undoShown", visible }),
    (count) => {
      delayed.current = count;
      counted();
    },
  );

  useEffect(
    () =>
      slot.current!.setSender((account, draft) =>
        track(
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
      ),
    [dispatch, failed, track],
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

  // What the page stores lives in the data folder; told at start when it takes no write, and again
  // after an account's activation (which waits for the listeners) has cleared the banner.
  const unwritable = useCallback(
    () => dispatch({ type: "failed", error: tRef.current("app.dataFolderUnwritable") }),
    [dispatch],
  );
  const activeId = activeAccount?.id;
  const { listening } = state;
  useEffect(() => {
    check_data_folder().catch(unwritable);
  }, [unwritable, activeId, listening]);

  // Entries whose send has started: one the storage failed to remove never goes out twice.
  const started = useRef(new Set<string>());
  const checking = useRef(false);
  // The check starts its period anew whenever the accounts change.
  useEffect(() => {
    const due = () => dueEntries(load_scheduled(), accounts, Date.now()).filter(({ entry }) => !started.current.has(entry.id));
    const sendDue = () => {
      for (const { entry, account } of due()) {
        started.current.add(entry.id);
        if (account) {
          void track(
            send_email(account, entry.draft).then(
              () => {
                dispatch({ type: "toastShown", text: tRef.current("app.scheduledSent") });
                return true;
              },
              (e: unknown) => {
                failed(e, entry.draft, account);
                return false;
              },
            ),
          );
        }
        // Right after the send started, so one entry never goes out twice.
        try {
          remove_scheduled(entry.id);
        } catch (e) {
          dispatch({ type: "failed", error: errorText(e) });
        }
      }
    };
    const timer = setInterval(() => {
      if (checking.current || due().length === 0) return;
      // A removal that the data folder cannot keep would send the entry again after a restart: due
      // entries wait until it takes a write.
      checking.current = true;
      check_data_folder().then(
        () => {
          checking.current = false;
          sendDue();
        },
        () => {
          checking.current = false;
          unwritable();
        },
      );
    }, SCHEDULE_CHECK_MS);
    return () => clearInterval(timer);
  }, [accounts, dispatch, failed, track, unwritable]);

  const flush = useCallback(async () => {
    let allSent = await slot.current!.flush();
    // Until nothing is under way: a send may start while others answer.
    while (underWay.current.size > 0) {
      const answers = await Promise.all([...underWay.current]);
      allSent = allSent && answers.every(Boolean);
    }
    return allSent;
  }, []);

  return { onSend, undoSend, onSavedDraft, giveBack, flush, waiting: state.sendsWaiting };
}
