// The assistant server's panel: start and stop, what an assistant may do, the connection texts,
// the sends waiting for approval and the activity log.
import { useLayoutEffect, useReducer, useRef, useState } from "react";
import { approve_action, reject_action } from "../api";
import type { AccountConfig, ActivityEntry, McpStatus, PendingAction } from "../commands";
import { useI18n, type TranslationKey } from "../i18n";
import { errorText } from "../kit/failure";
import { nextLoadToken } from "../state/appState";
import { load_mcp_port, save_mcp_port } from "../stores";
import { ACTION_NOT_FOUND, cardsWithDecided, parsePort, registrationTexts, type DecidedCard, type Outcome } from "./panelRules";
import { Modal, ModalClose } from "../kit/Modal";
import "./assistant.css";

export const COPY_FEEDBACK_MS = 1200;
// How long a decided card keeps its place while the pointer stays on it.
export const DECIDED_HOLD_MS = 1000;

export interface McpPanelProps {
  status: McpStatus;
  pending: PendingAction[];
  activity: ActivityEntry[];
  starting: boolean;
  // The account an approved send goes out with.
  account: AccountConfig | null;
  onStart: (port?: number) => void;
  onStop: () => void;
  onClose: () => void;
  onChanged: () => void;
  // An approval or rejection that failed: its text, and for an approval the entry it was about.
  onFailed: (error: string, action: PendingAction | null) => void;
}

const writeClipboard = (text: string): Promise<void> =>
  navigator.clipboard ? navigator.clipboard.writeText(text) : Promise.reject(new Error("no clipboard"));

export function CopyRow({ label, value, copyLabel }: { label: string; value: string; copyLabel: string }) {
  const [copied, setCopied] = useState(false);
  const copy = () =>
    writeClipboard(value).then(
      () => {
        setCopied(true);
        setTimeout(() => setCopied(false), COPY_FEEDBACK_MS);
      },
      () => undefined,
    );
  return (
    <div className="copy-row">
      <span className="copy-label">{label}</span>
      <code className="copy-value">{value}</code>
      <button type="button" className="copy-btn" onClick={() => void copy()}>
        {copied ? "✓" : copyLabel}
      </button>
    </div>
  );
}

// The panel's own record of its decisions. Each approval or rejection holds a token while it runs
// or once it has succeeded (its buttons stay disabled until the queue is read again, so one click
// never runs twice); its answer counts only while the record still holds that token.
interface Decisions {
  tokens: Readonly<Record<string, number>>;
  // What a failed approval answered, by entry: the entry stays queued and its card says why.
  failures: Readonly<Record<string, string>>;
  // Cards decided here keep their place, marked, until the pointer leaves them or DECIDED_HOLD_MS
  // has passed: a second click meant for the first card must not land on the next card's button.
  decided: readonly DecidedCard<PendingAction>[];
  // The place of a card let go while it held the focus: the focus goes on to the card there.
  refocusAt: number | null;
}

type Decision =
  | { type: "started"; id: string; token: number }
  | { type: "done"; action: PendingAction; token: number; outcome: Outcome }
  | { type: "failed"; id: string; token: number; text: string }
  | { type: "released"; id: string; refocus: boolean }
  | { type: "refocused" };

const NO_DECISIONS: Decisions = { tokens: {}, failures: {}, decided: [], refocusAt: null };

const without = <T,>(record: Readonly<Record<string, T>>, id: string): Record<string, T> => {
  const { [id]: _, ...rest } = record;
  return rest;
};

const CAPABILITIES: TranslationKey[] = ["mcpcap.c1", "mcpcap.c2", "mcpcap.c3", "mcpcap.c4", "mcpcap.c5", "mcpcap.c6", "mcpcap.c7"];

export function McpPanel(props: McpPanelProps) {
  const { status, pending, activity, starting, account, onStart, onStop, onClose, onChanged, onFailed } = props;
  const { t, locale } = useI18n();
  const [portText, setPortText] = useState(load_mcp_port);
  const [portError, setPortError] = useState<string | null>(null);
  const snippets = registrationTexts(status);

  const start = () => {
    const port = parsePort(portText);
    if (port === "invalid") return setPortError(t("mcp.portInvalid"));
    let stored: string | null = null;
    try {
      save_mcp_port(port);
    } catch (e) {
      // The server starts all the same; the port is kept in the field, not for the next opening.
      stored = errorText(e);
    }
    setPortError(stored);
    if (port === null) onStart();
    else onStart(port);
  };

  // Declared here, so a decided card takes its place among the cards of this rendering's queue.
  const record = (d: Decisions, a: Decision): Decisions => {
    switch (a.type) {
      case "started":
        return { ...d, tokens: { ...d.tokens, [a.id]: a.token }, failures: without(d.failures, a.id) };
      case "done": {
        if (d.tokens[a.action.id] !== a.token) return d;
        const index = cardsWithDecided(pending, d.decided).findIndex((c) => c.action.id === a.action.id);
        return { ...d, decided: [...d.decided, { action: a.action, outcome: a.outcome, index: Math.max(index, 0) }] };
      }
      case "failed":
        if (d.tokens[a.id] !== a.token) return d;
        return { ...d, tokens: without(d.tokens, a.id), failures: { ...d.failures, [a.id]: a.text } };
      case "released": {
        const gone = d.decided.find((x) => x.action.id === a.id);
        if (!gone) return d;
        return { ...d, decided: d.decided.filter((x) => x !== gone), refocusAt: a.refocus ? gone.index : d.refocusAt };
      }
      case "refocused":
        return d.refocusAt === null ? d : { ...d, refocusAt: null };
    }
  };
  const [decisions, dispatch] = useReducer(record, NO_DECISIONS);
  const { tokens, failures, decided } = decisions;
  const cards = cardsWithDecided(pending, decided);
  const cardEls = useRef(new Map<string, HTMLElement>());

  // The focus stays with a card while it is decided, and then goes on to the card that takes its
  // place (or to the panel), unless the user has moved it elsewhere meanwhile.
  const holdsFocus = (el: Element | undefined) => {
    const at = document.activeElement;
    return at === null || at === document.body || (el !== undefined && el.contains(at));
  };
  const release = (id: string) => dispatch({ type: "released", id, refocus: holdsFocus(cardEls.current.get(id)) });
  const at = decisions.refocusAt;
  useLayoutEffect(() => {
    if (at === null) return;
    dispatch({ type: "refocused" });
    const next = cards[at] && cardEls.current.get(cards[at].action.id);
    const panel = document.querySelector<HTMLElement>(".mcp-panel");
    const target = next ?? panel;
    if (target && !target.hasAttribute("tabindex")) target.tabIndex = -1;
    target?.focus();
  });

  const decide = (
    action: PendingAction,
    call: (id: string) => Promise<unknown>,
    outcome: Outcome,
    failed: (text: string) => void,
  ) => {
    if (tokens[action.id] !== undefined) return;
    const token = nextLoadToken();
    dispatch({ type: "started", id: action.id, token });
    // A disabled button drops the focus; the card keeps it.
    const card = cardEls.current.get(action.id);
    if (card && holdsFocus(card)) card.focus();
    call(action.id).then(
      () => {
        dispatch({ type: "done", action, token, outcome });
        setTimeout(() => release(action.id), DECIDED_HOLD_MS);
        onChanged();
      },
      (e: unknown) => {
        const text = errorText(e);
        dispatch({ type: "failed", id: action.id, token, text });
        failed(text);
      },
    );
  };
  const approve = (action: PendingAction) =>
    decide(action, approve_action, "sent", (text) =>
      // Already approved or rejected: nothing to give back.
      onFailed(text, text === ACTION_NOT_FOUND ? null : action),
    );
  const reject = (action: PendingAction) => decide(action, reject_action, "rejected", (text) => onFailed(text, null));

  const time = (ms: number) =>
    new Date(ms).toLocaleTimeString(locale, { hour: "2-digit", minute: "2-digit", second: "2-digit" });


  return (
    <Modal className="mcp-panel" label={t("mcp.title")} onDismiss={onClose}>
      <div className="modal-header mcp-header">
        <span>{"🤖 " + t("mcp.title")}</span>
        <ModalClose onClose={onClose} />
      </div>
      <div className="modal-body mcp-body">
        <section className="mcp-section">
          <div className="mcp-status-row">
            <span className={`status-dot ${status.running ? "on" : "off"}`} />
            <span className="status-text">{status.running ? t("mcp.running") : t("mcp.stopped")}</span>
            {status.running ? (
              <button type="button" className="mcp-toggle stop" onClick={onStop}>
                {t("mcp.stop")}
              </button>
            ) : (
              <button type="button" className="mcp-toggle start" disabled={starting} onClick={start}>
                {starting ? t("mcp.starting") : t("mcp.startServer")}
              </button>
            )}
          </div>
          <div className="mcp-port-field">
            <label htmlFor="mcp-port">{t("mcp.port")}</label>
            {status.running ? (
              <span className="mcp-port-current">{status.port ?? "-"}</span>
            ) : (
              <>
                <input
                  id="mcp-port"
                  className="mcp-port-input"
                  type="number"
                  min={1024}
                  max={65535}
                  placeholder={t("mcp.portAuto")}
                  value={portText}
                  onChange={(e) => setPortText(e.target.value)}
                />
                <span className="mcp-port-hint">{t("mcp.portHint")}</span>
              </>
            )}
          </div>
          {portError !== null && <div className="mcp-port-error">{portError}</div>}
          <p className="mcp-desc">{t("mcp.desc")}</p>
        </section>

        <section className="mcp-section">
          <details className="mcp-caps">
            <summary className="mcp-caps-summary">{t("mcpcap.title")}</summary>
            <p className="mcp-caps-lead">{t("mcpcap.lead")}</p>
            <ul className="mcp-caps-list">
              {CAPABILITIES.map((k) => (
                <li key={k}>{t(k)}</li>
              ))}
            </ul>
            <p className="mcp-caps-boundary">{t("mcpcap.boundary")}</p>
          </details>
        </section>

        {status.running && status.url && status.token && (
          <section className="mcp-section mcp-connection">
            <h3>{t("mcp.connectionInfo")}</h3>
            <CopyRow label="URL" value={status.url} copyLabel={t("common.copy")} />
            <CopyRow label={t("mcp.token")} value={status.token} copyLabel={t("common.copy")} />
            <h4 className="snippet-title">{t("mcp.registerClaude")}</h4>
            <Snippet text={snippets.claude} copyLabel={t("common.copy")} />
            <h4 className="snippet-title">{t("mcp.registerCodex")}</h4>
            <Snippet text={snippets.codex} copyLabel={t("common.copy")} />
            <p className="mcp-note">{t("mcp.tokenNote")}</p>
          </section>
        )}

        {/* New requests are announced as they come. */}
        <section className="mcp-section" aria-live="polite">
          <h3>
            {t("mcp.pending")}
            {pending.length > 0 && <span className="badge">{pending.length}</span>}
          </h3>
          {cards.length === 0 ? (
            <p className="mcp-empty">{t("mcp.noPending")}</p>
          ) : (
            cards.map(({ action, outcome }) => (
              <div
                key={action.id}
                ref={(el) => void (el ? cardEls.current.set(action.id, el) : cardEls.current.delete(action.id))}
                className={outcome ? `pending-item decided ${outcome}` : "pending-item"}
                tabIndex={-1}
                onMouseLeave={outcome ? () => release(action.id) : undefined}
              >
                <div className="pending-kind">{"📤 " + t("mcp.sendRequest")}</div>
                <div className="pending-summary">{action.summary}</div>
                {/* Everything that will go out: recipients, sender, subject and the whole body. */}
                <dl className="pending-fields">
                  <dt>{t("mv.to")}</dt>
                  <dd className="pending-to">{action.draft.to}</dd>
                  {action.draft.cc && (
                    <>
                      <dt>Cc</dt>
                      <dd className="pending-cc">{action.draft.cc}</dd>
                    </>
                  )}
                  <dt>{t("compose.subject")}</dt>
                  <dd className="pending-subject">{action.draft.subject}</dd>
                </dl>
                {account && <div className="pending-from">{t("compose.from", { email: account.email })}</div>}
                <pre className="pending-body">{action.draft.body}</pre>
                {outcome === null && failures[action.id] !== undefined && (
                  <div className="pending-error">{"⚠️ " + failures[action.id]}</div>
                )}
                <div className="pending-actions">
                  <button type="button" className="approve" disabled={outcome !== null || tokens[action.id] !== undefined} onClick={() => approve(action)}>
                    {t("mcp.approveSend")}
                  </button>
                  <button type="button" className="reject" disabled={outcome !== null || tokens[action.id] !== undefined} onClick={() => reject(action)}>
                    {t("mcp.reject")}
                  </button>
                  {outcome !== null && (
                    <span className="pending-outcome">{outcome === "sent" ? "✓ " + t("app.sent") : "✕ " + t("mcp.rejected")}</span>
                  )}
                </div>
              </div>
            ))
          )}
        </section>

        <section className="mcp-section">
          <h3>{t("mcp.activityLog")}</h3>
          {activity.length === 0 ? (
            <p className="mcp-empty">{t("mcp.noActivity")}</p>
          ) : (
            <div className="activity-log" role="region" aria-label={t("mcp.activityLog")} tabIndex={0}>
              {activity.map((entry) => (
                <div key={entry.id} className="activity-item">
                  <span className={`activity-dot ${entry.ok ? "ok" : "err"}`} />
                  <span className="activity-time">{time(entry.time_ms)}</span>
                  <span className="activity-tool">{entry.tool}</span>
                  <span className="activity-summary">{entry.summary}</span>
                </div>
              ))}
            </div>
          )}
        </section>
      </div>
    </Modal>
  );
}

function Snippet({ text, copyLabel }: { text: string; copyLabel: string }) {
  return (
    <div className="snippet">
      <pre>{text}</pre>
      <button type="button" className="copy-btn small" onClick={() => void writeClipboard(text).catch(() => undefined)}>
        {copyLabel}
      </button>
    </div>
  );
}
