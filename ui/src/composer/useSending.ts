// Sending from the composer: the five-second undo slot, scheduled sends, and giving a message that
// could not go out back to the composer.
import { useCallback, useEffect, useRef, useState } from "react";
import { send_email } from "../api";
import type { AccountConfig, DraftInput } from "../commands";
import { add_scheduled, load_scheduled, remove_scheduled } from "../stores";
import { SCHEDULE_CHECK_MS } from "../view/rows";
import { draftToInitial, type ComposeInitial } from "./draft";
import { dueEntries, UndoSlot } from "./sendQueue";

export const UNDO_SEND_MS = 5000;

export interface SendingDeps {
  accounts: AccountConfig[];
  activeAccount: AccountConfig | null;
  composeInitial: ComposeInitial | null;
  setComposeInitial: (v: ComposeInitial | null) => void;
  toast: (text: string) => void;
  report: (e: unknown) => void;
  reloadList: () => void;
  // Texts already translated, so a change of language restarts nothing.
  texts: { sent: string; scheduledSent: string; scheduledAt: (at: number) => string };
}

export interface Sending {
  onSend: (draft: DraftInput, at?: number) => void;
  undoVisible: boolean;
  undoSend: () => void;
  // A message that did not go out comes back as a draft, once the composer is closed.
  giveBack: (draft: DraftInput) => void;
  // Sends every waiting message at once; resolves when each send has answered, true when all went out.
  flush: () => Promise<boolean>;
  // How many sends wait out their delay.
  waiting: number;
}

export function useSending(deps: SendingDeps): Sending {
  const d = useRef(deps);
  d.current = deps;
  const [undoVisible, setUndoVisible] = useState(false);
  const [waitingCount, setWaitingCount] = useState(0);
  const [held, setHeld] = useState<ComposeInitial[]>([]);
  const slot = useRef<UndoSlot<AccountConfig> | null>(null);
  if (slot.current === null) slot.current = new UndoSlot<AccountConfig>(UNDO_SEND_MS, setUndoVisible, setWaitingCount);

  const giveBack = useCallback((draft: DraftInput) => setHeld((q) => [...q, draftToInitial(draft)]), []);

  // A held draft opens only while no composer is open: it never replaces what is being typed.
  useEffect(() => {
    if (held.length === 0 || deps.composeInitial !== null) return;
    d.current.setComposeInitial(held[0]);
    setHeld((q) => q.slice(1));
  }, [held, deps.composeInitial]);

  const deliver = useCallback(
    (account: AccountConfig, draft: DraftInput) =>
      send_email(account, draft).then(
        () => {
          d.current.toast(d.current.texts.sent);
          d.current.reloadList();
          return true;
        },
        (e: unknown) => {
          d.current.report(e);
          giveBack(draft);
          return false;
        },
      ),
    [giveBack],
  );

  useEffect(() => slot.current!.setSender(deliver), [deliver]);
  useEffect(() => () => slot.current!.dispose(), []);

  const onSend = useCallback((draft: DraftInput, at?: number) => {
    const account = d.current.activeAccount;
    if (!account) return;
    d.current.setComposeInitial(null);
    if (at !== undefined) {
      add_scheduled(account.id, draft, at);
      d.current.toast(d.current.texts.scheduledAt(at));
      return;
    }
    slot.current!.start(account, draft);
  }, []);

  const undoSend = useCallback(() => {
    const draft = slot.current!.undo();
    if (draft) giveBack(draft);
  }, [giveBack]);

  // The check starts its period anew whenever the accounts change.
  useEffect(() => {
    const timer = setInterval(() => {
      for (const { entry, account } of dueEntries(load_scheduled(), d.current.accounts, Date.now())) {
        if (account) {
          send_email(account, entry.draft).then(
            () => d.current.toast(d.current.texts.scheduledSent),
            (e: unknown) => {
              d.current.report(e);
              giveBack(entry.draft);
            },
          );
        }
        // Right after the send started, so one entry never goes out twice.
        remove_scheduled(entry.id);
      }
    }, SCHEDULE_CHECK_MS);
    return () => clearInterval(timer);
  }, [deps.accounts, giveBack]);

  const flush = useCallback(() => slot.current!.flush(), []);

  return { onSend, undoVisible, undoSend, giveBack, flush, waiting: waitingCount };
}
