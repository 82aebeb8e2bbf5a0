// The open message: header, action bar, attachments, the remote-content notice and the body in a
// frame that runs nothing, loads nothing remote until the user shows the images, and shares nothing
// with the page (an empty sandbox: its document has an origin of its own).
import { useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode, type WheelEvent } from "react";
import type { FolderInfo, MessageBody } from "../commands";
import { useI18n } from "../i18n";
import { folder_short_label, format_full_date, format_size, SNOOZE_CHOICES, snooze_until, type SnoozeChoice } from "./format";
import { in_a_task, ONE_PIECE } from "./frameDocuments";
import { show_message_in_frame } from "./frameImages";
import { has_remote_refs } from "./html";
import { useActingMenu } from "../kit/actingMenu";
import { afterPaint } from "../kit/paint";
import { print_message } from "./print";
import "./reader.css";

export interface MessageViewProps {
  message: MessageBody | null;
  loading: boolean;
  folders: FolderInfo[];
  onReply?: () => void;
  onReplyAll?: () => void;
  onForward?: () => void;
  onDelete?: () => void;
  onArchive?: () => void;
  onSpam?: () => void;
  onSnooze?: (until: number) => void;
  onMove?: (target: string) => void;
  onSaveAttachment?: (index: number) => void;
  onExportEml?: () => void;
}

const SNOOZE_KEYS = {
  "1h": "mv.snooze1h",
  "3h": "mv.snooze3h",
  tomorrow: "mv.snoozeTomorrow",
  week: "mv.snoozeWeek",
} as const;

// A pane at most this high (a small window) tightens the message's head, so the body keeps its top
// in the pane's upper part.
const SHORT_PANE_PX = 640;

function useShortPane() {
  const ref = useRef<HTMLElement>(null);
  const [short, setShort] = useState(false);
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const measure = () => setShort(el.clientHeight > 0 && el.clientHeight <= SHORT_PANE_PX);
    measure();
    const watch = new ResizeObserver(measure);
    watch.observe(el);
    return () => watch.disconnect();
  }, []);
  return [ref, short] as const;
}

export function MessageView(props: MessageViewProps) {
  const { loading } = props;
  const { t } = useI18n();
  const message = loading ? null : props.message;
  // Shown images belong to one opened message: a new one, or the same uid opened again, starts blocked.
  const [imagesShownFor, setImagesShownFor] = useState<MessageBody | null>(null);
  const imagesShown = message !== null && imagesShownFor === message;
  const source = message?.html ?? "";
  // Once per HTML text, not at every rendering. Every remote image source the frame rewrites is
  // one of these references too.
  const remote = useMemo(() => has_remote_refs(source), [source]);
  const body = useMemo(() => (source === "" ? null : { html: source, imagesShown }), [source, imagesShown]);
  const [viewRef, short] = useShortPane();

  let head: ReactNode;
  if (loading) head = t("common.loading");
  else if (!message) {
    head = (
      <>
        <div className="empty-illustration">✉</div>
        <div>{t("mv.selectMessage")}</div>
      </>
    );
  } else {
    head = (
      <OpenMessage
        key={message.uid}
        {...props}
        message={message}
        imagesShown={imagesShown}
        remoteBlocked={remote && !imagesShown}
        onShowImages={() => setImagesShownFor(message)}
      />
    );
  }
  // The body stays in place across messages, so the frame made beforehand is ready for the next one.
  return (
    <section
      ref={viewRef}
      className={(message ? "message-view" : "message-view empty") + (short ? " short" : "")}
      role="main" aria-labelledby={message ? "mv-subject" : undefined}>
      {head}
      <div className="mv-body" style={message ? undefined : HIDDEN}>
        <BodyFrame body={body} waiting={loading} title={t("mv.bodyTitle")} />
        {/* One stop after the actions, where the keys scroll the letter. */}
        {message && body === null && (
          <pre className="mv-text" tabIndex={0} role="document" aria-label={t("mv.bodyTitle")}>
            {message.text || t("mv.noBody")}
          </pre>
        )}
      </div>
    </section>
  );
}

const HIDDEN = { display: "none" } as const;

// A body to show: the message's HTML, and whether its images may load.
interface FrameBody {
  html: string;
  imagesShown: boolean;
}

// The message frames. Making a frame is the slowest step of showing a short message, so a spare one
// is made, empty and hidden, after each message's frame has loaded and been painted, and the next
// message is loaded into it. A frame that held a message goes with it, so no frame shows a second
// message. Chromium runs frames of an empty sandbox in a process of their own, started with the first
// such frame and ended with the last: one more, empty and hidden, lives as long as the view, so that a
// message's frame never waits for that process to start.
// Taking a frame out of the page tears its document down at once, which for a long message holds
// the page up for tens of milliseconds, and with it the next message's answer: a frame left stays,
// hidden, until the next message has been painted, at most LEFT_FRAME_MS after it was given its
// frame (or, when no message is on its way, until the view has been painted).
const LEFT_FRAME_MS = 500;

interface Frames {
  next: number;
  shown: { key: number; body: FrameBody } | null;
  spare: number | null;
  left: number[];
}

function BodyFrame({ body, waiting, title }: { body: FrameBody | null; waiting: boolean; title: string }) {
  const [frames, setFrames] = useState<Frames>({ next: 1, shown: null, spare: 0, left: [] });
  if ((frames.shown?.body ?? null) !== body) {
    const f = frames;
    const left = f.shown ? [...f.left, f.shown.key] : f.left;
    if (body === null) setFrames({ ...f, shown: null, left });
    else if (f.spare !== null) setFrames({ ...f, shown: { key: f.spare, body }, spare: null, left });
    else setFrames({ ...f, next: f.next + 1, shown: { key: f.next, body }, left });
  }
  const { shown, spare, left } = frames;

  const frameRef = useRef<HTMLIFrameElement>(null);
  // The spare, made once the shown frame has loaded and been painted: a frame made while it loads
  // holds up its first paint.
  useLayoutEffect(() => {
    if (spare !== null) return;
    const make = () => setFrames((f) => (f.spare === null ? { ...f, spare: f.next, next: f.next + 1 } : f));
    return whenShown(shown ? frameRef.current : null, make);
  }, [spare, shown]);
  // A long body loads for seconds: its frame does not wait for that load with two long documents
  // in the page.
  useLayoutEffect(() => {
    if (left.length === 0 || (!shown && waiting)) return;
    const drop = () =>
      setFrames((f) => (f.left.some((k) => left.includes(k)) ? { ...f, left: f.left.filter((k) => !left.includes(k)) } : f));
    const frame = shown ? frameRef.current : null;
    // A frame later still: what the user does as the message appears is handled before the teardown.
    let later = () => {};
    const cancel = whenShown(frame, () => (later = afterPaint(drop)));
    const timer = frame ? setTimeout(drop, LEFT_FRAME_MS) : undefined;
    return () => {
      cancel();
      later();
      clearTimeout(timer);
    };
  }, [left, shown, waiting]);
  // A long body is a document the frame loads from an address of the page's server, which the web
  // view streams to the frame's parser a piece at a time: the top of a long message is painted before
  // the rest is in, and the page keeps answering meanwhile; a short one is the frame's srcdoc, painted
  // at once. A link in it navigates the frame, which the window's navigation rule hands to the
  // system's handler instead; an anchor only scrolls.
  // A long one is made and handed over after the commit, in tasks of their own, so that the page
  // answers in between.
  useLayoutEffect(() => {
    const frame = frameRef.current;
    if (!frame || !shown) return;
    const { html, imagesShown } = shown.body;
    const show = () => show_message_in_frame(frame, html, imagesShown);
    return html.length <= ONE_PIECE ? show() : in_a_task(show);
  }, [shown]);

  // In the order they were made, and the kept one after them, so that no frame moves (a moved frame
  // loads again).
  const keys = [...left, ...(shown ? [shown.key] : []), ...(spare !== null ? [spare] : [])].sort((x, y) => x - y);
  const look = (k: number) => (k === shown?.key ? "mv-iframe" : left.includes(k) ? "mv-iframe-left" : "mv-iframe-idle");
  return (
    <>
      {keys.map((k) => (
        <iframe
          key={k}
          ref={k === shown?.key ? frameRef : undefined}
          className={look(k)}
          style={k === shown?.key || left.includes(k) ? undefined : HIDDEN}
          // No script, no form, no pop-up, no access to the page or from it.
          sandbox=""
          title={title}
        />
      ))}
      <iframe className="mv-iframe-kept" style={HIDDEN} sandbox="" srcDoc="" title={title} />
    </>
  );
}

// Runs `fn` once `frame` has loaded and been painted, or without a frame after the next paint; gives
// the cancel.
function whenShown(frame: HTMLIFrameElement | null, fn: () => void): () => void {
  if (!frame) return afterPaint(fn);
  let cancel = () => {};
  const loaded = () => (cancel = afterPaint(fn));
  frame.addEventListener("load", loaded, { once: true });
  return () => {
    frame.removeEventListener("load", loaded);
    cancel();
  };
}

// A button of the action bar: its icon and its label, always both.
function Action(p: { icon: string; label: string; danger?: boolean; onClick?: () => void }) {
  return (
    <button type="button" className={p.danger ? "mv-action mv-action-danger" : "mv-action"} onClick={p.onClick}>
      {`${p.icon} ${p.label}`}
    </button>
  );
}

// A menu of the action bar: it always shows its first entry, which names it; choosing another entry
// starts that choice.
function Menu(p: { icon: string; label: string; choices: [string, string][]; onChoose: (value: string) => void }) {
  const menu = useActingMenu(p.onChoose);
  return (
    <select className="mv-move-select" title={p.label} aria-label={p.label} {...menu}>
      <option value="">{`${p.icon} ${p.label}`}</option>
      {p.choices.map(([value, text]) => (
        <option key={value} value={value}>
          {text}
        </option>
      ))}
    </select>
  );
}

// A row that scrolls sideways takes the wheel's up and down as left and right: a mouse has no other way.
function wheelSideways(e: WheelEvent<HTMLElement>) {
  const row = e.currentTarget;
  if (e.deltaX === 0 && e.deltaY !== 0 && row.scrollWidth > row.clientWidth) row.scrollLeft += e.deltaY;
}

// The control that takes the focus comes wholly into view: WebKit leaves one that is partly shown.
function focusInView(e: FocusEvent<HTMLElement>) {
  const row = e.currentTarget.getBoundingClientRect();
  const at = (e.target as HTMLElement).getBoundingClientRect();
  if (at.left < row.left) e.currentTarget.scrollLeft -= row.left - at.left;
  else if (at.right > row.right) e.currentTarget.scrollLeft += at.right - row.right;
}

const SIDEWAYS = { onWheel: wheelSideways, onFocus: focusInView };

function OpenMessage({
  message,
  folders,
  imagesShown,
  remoteBlocked,
  onShowImages,
  ...on
}: MessageViewProps & { message: MessageBody; imagesShown: boolean; remoteBlocked: boolean; onShowImages: () => void }) {
  const { t, locale } = useI18n();
  const avatar = (message.from_name || message.from_addr || "?").charAt(0).toUpperCase();
  const inbox = t("folder.inbox");
  return (
    <>
      <div className="mv-header">
        <h2 className="mv-subject" id="mv-subject" title={message.subject || undefined}>
          {message.subject || t("common.noSubject")}
        </h2>
        <div className="mv-meta">
          <div className="mv-from">
            <div className="mv-avatar">{avatar}</div>
            <div className="mv-from-text">
              <div className="mv-from-line">
                <span className="mv-from-name" title={message.from_name || message.from_addr}>
                  {message.from_name || message.from_addr}
                </span>
                {message.from_name !== "" && (
                  <span className="mv-from-addr" title={message.from_addr}>{` <${message.from_addr}>`}</span>
                )}
              </div>
              <div className="mv-to" title={message.to}>{`${t("mv.to")}: ${message.to || t("mv.unknown")}`}</div>
            </div>
          </div>
          <div className="mv-date">{format_full_date(message.date, locale)}</div>
        </div>
        <div className="mv-actions" {...SIDEWAYS}>
          <Action icon="↩" label={t("mv.reply")} onClick={on.onReply} />
          <Action icon="↩↩" label={t("mv.replyAll")} onClick={on.onReplyAll} />
          <Action icon="→" label={t("mv.forward")} onClick={on.onForward} />
          <Action icon="🗄" label={t("mv.archive")} onClick={on.onArchive} />
          <Action icon="🖨" label={t("mv.print")} onClick={() => print_message(message, imagesShown)} />
          <Action icon="💾" label=".eml" onClick={on.onExportEml} />
          <Menu
            icon="📁"
            label={t("mv.move")}
            choices={folders.map((f) => [f.name, folder_short_label(f, inbox)])}
            onChoose={(name) => on.onMove?.(name)}
          />
          <Action icon="⚠️" label={t("mv.spam")} onClick={on.onSpam} />
          <Menu
            icon="😴"
            label={t("mv.snooze")}
            choices={SNOOZE_CHOICES.map((c) => [c, t(SNOOZE_KEYS[c])])}
            onChoose={(choice) => on.onSnooze?.(snooze_until(choice as SnoozeChoice))}
          />
          <Action icon="🗑" label={t("common.delete")} danger onClick={on.onDelete} />
        </div>
      </div>
      {message.attachments.length > 0 && (
        <div className="mv-attachments" {...SIDEWAYS}>
          {message.attachments.map((a, i) => (
            <button
              type="button"
              key={i}
              className="attachment-chip"
              title={t("mv.saveHint", { type: a.content_type })}
              onClick={() => on.onSaveAttachment?.(i)}
            >
              {`📎 ${a.name} `}
              <span className="att-size">{format_size(a.size)}</span>
              <span className="att-dl">⬇</span>
            </button>
          ))}
        </div>
      )}
      {remoteBlocked && (
        <div className="mv-remote-banner">
          <span className="mv-remote-text" title={t("mv.remoteBlocked")}>{`🖼 ${t("mv.remoteBlocked")}`}</span>
          <button type="button" onClick={onShowImages}>
            {t("mv.showImages")}
          </button>
        </div>
      )}
    </>
  );
}
