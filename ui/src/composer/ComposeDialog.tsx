// The modal composer: recipients, subject, a formatted body, attachments, a send time and the read
// receipt, turned into one DraftInput. It sends nothing itself; Save draft is its one mail command.
import { useEffect, useLayoutEffect, useRef, useState, type ClipboardEvent, type DragEvent } from "react";
import { save_draft } from "../api";
import type { AccountConfig, DraftInput } from "../commands";
import { useI18n, type TranslationKey } from "../i18n";
import { openFilesDialog } from "../shell";
import { add_template, contact_list, load_templates, remove_template, type MessageTemplate } from "../stores";
import { useActingMenu } from "../kit/actingMenu";
import { askConfirm, askText } from "../kit/dialogs";
import { errorText } from "../kit/failure";
import { Modal, ModalClose } from "../kit/Modal";
import type { ComposeInitial } from "../state/appState";
import { addPaths, buildDraft, checkSchedule, fileName, linkAddress } from "./draft";
import { editorText, insertCleanMarkup, setEditorMarkup, setEditorText } from "./editor";
import "./composer.css";

export interface ComposeDialogProps {
  account: AccountConfig;
  initial: ComposeInitial;
  onClose: () => void;
  // Answers the text of a failure that keeps the composer open (the storage is full), else null.
  onSend: (draft: DraftInput, at?: number) => string | null | void;
  onSavedDraft: (text: string) => void;
  // A save that fails after the composer was closed: the draft and the core's text go to the view.
  onDraftFailed?: (draft: DraftInput, error: string) => void;
}

const TOOLS: { label: string; title: TranslationKey; command: string; className: string }[] = [
  { label: "B", title: "compose.bold", command: "bold", className: "tool-bold" },
  { label: "I", title: "compose.italic", command: "italic", className: "tool-italic" },
  { label: "U", title: "compose.underline", command: "underline", className: "tool-underline" },
  { label: "• ≔", title: "compose.bulletList", command: "insertUnorderedList", className: "tool-bullets" },
  { label: "1.", title: "compose.numberList", command: "insertOrderedList", className: "tool-numbers" },
];

const SAVE_ENTRY = "\u0000save";
const DELETE_ENTRY = "\u0000delete";

export function ComposeDialog({ account, initial, onClose, onSend, onSavedDraft, onDraftFailed }: ComposeDialogProps) {
  const { t } = useI18n();
  // Read once, when the composer opens.
  const [opened] = useState(initial);
  const [to, setTo] = useState(opened.to ?? "");
  const [cc, setCc] = useState(opened.cc ?? "");
  const [bcc, setBcc] = useState(opened.bcc ?? "");
  const [subject, setSubject] = useState(opened.subject ?? "");
  const [showCc, setShowCc] = useState(typeof opened.cc === "string" && opened.cc !== "");
  const [showBcc, setShowBcc] = useState(typeof opened.bcc === "string" && opened.bcc !== "");
  const [attachments, setAttachments] = useState<string[]>(() => [...(opened.attachments ?? [])]);
  const [schedule, setSchedule] = useState("");
  const [readReceipt, setReadReceipt] = useState(opened.read_receipt === true);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [contacts] = useState(contact_list);
  const [templates, setTemplates] = useState<MessageTemplate[]>(load_templates);
  const editor = useRef<HTMLDivElement>(null);
  const toInput = useRef<HTMLInputElement>(null);
  // Whether the composer is still shown when a save answers.
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const attachmentRow = useRef<HTMLDivElement>(null);
  const attachedCount = useRef(0);

  // A file just attached is shown, also where the chips have wrapped beyond the row's height.
  useLayoutEffect(() => {
    if (attachments.length > attachedCount.current) attachmentRow.current?.lastElementChild?.scrollIntoView?.({ block: "nearest" });
    attachedCount.current = attachments.length;
  }, [attachments]);

  useLayoutEffect(() => {
    // The opening body is plain text (quoted markup stays literal), unless a message comes back
    // with its formatting, which goes in cleaned as pasted markup does.
    if (editor.current) {
      if (opened.html) setEditorMarkup(editor.current, opened.html);
      else setEditorText(editor.current, opened.body ?? "");
    }
    toInput.current?.focus();
  }, [opened]);

  const draft = (): DraftInput =>
    buildDraft({
      to,
      cc,
      bcc,
      subject,
      text: editor.current ? editorText(editor.current) : "",
      markup: editor.current?.innerHTML ?? "",
      inReplyTo: opened.in_reply_to ?? null,
      attachments,
      readReceipt,
    });

  const focusEditor = () => editor.current?.focus();

  const runTool = (command: string) => {
    focusEditor();
    document.execCommand(command);
  };

  const addLink = async () => {
    // The prompt takes the focus away; the selection comes back before the link is made.
    const selection = window.getSelection();
    const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0).cloneRange() : null;
    const url = linkAddress(await askText(t("compose.linkPrompt"), ""));
    if (url === null) return;
    focusEditor();
    if (range && editor.current?.contains(range.commonAncestorContainer)) {
      const s = window.getSelection();
      s?.removeAllRanges();
      s?.addRange(range);
    }
    document.execCommand("createLink", false, url);
  };

  const onPaste = (e: ClipboardEvent<HTMLDivElement>) => {
    if (insertCleanMarkup(e.clipboardData)) e.preventDefault();
  };

  // Markup dragged in from elsewhere is cleaned as pasted markup is; text moved inside the editor
  // is the editor's own and moves as the browser moves it.
  const draggingOwn = useRef(false);
  const onDrop = (e: DragEvent<HTMLDivElement>) => {
    if (!draggingOwn.current && insertCleanMarkup(e.dataTransfer, { x: e.clientX, y: e.clientY })) e.preventDefault();
  };

  const onTemplate = async (value: string) => {
    if (value === SAVE_ENTRY) {
      const name = await askText(t("compose.templateName"), "");
      if (!name) return;
      stored(() => setTemplates(add_template(name, editor.current ? editorText(editor.current) : "")));
    } else if (value === DELETE_ENTRY) {
      const first = templates[0];
      if (!first) return;
      if (!(await askConfirm(t("compose.deleteTemplateConfirm", { name: first.name })))) return;
      stored(() => setTemplates(remove_template(first.id)));
    } else {
      const template = templates.find((x) => x.id === value);
      if (!template) return;
      focusEditor();
      document.execCommand("insertText", false, template.body);
    }
  };

  // A template write that the storage refuses shows its text; the body stays as typed.
  const stored = (write: () => void) => {
    try {
      write();
    } catch (e) {
      setError(errorText(e));
    }
  };

  const templateMenu = useActingMenu((value) => void onTemplate(value));
  // The field an error line concerns, which names it as its description.
  const errorField = error === t("compose.needRecipient") ? "to" : error === t("compose.futureSchedule") ? "schedule" : null;
  const describedBy = (field: string) => (errorField === field ? "compose-error" : undefined);

  const send = () => {
    if (to.trim() === "") {
      setError(t("compose.needRecipient"));
      return toInput.current?.focus();
    }
    const when = checkSchedule(schedule, Date.now());
    if (!when.ok) return setError(t("compose.futureSchedule"));
    const failure = onSend(draft(), when.at);
    if (failure) setError(failure);
  };

  const saveDraft = () => {
    setBusy(true);
    setError(null);
    const saving = draft();
    save_draft(account, saving).then(
      () => onSavedDraft(t("compose.draftSaved")),
      (e: unknown) => {
        // Closed meanwhile: what was typed must not go with the composer.
        if (!shown.current) return onDraftFailed?.(saving, errorText(e));
        setError(errorText(e));
        setBusy(false);
      },
    );
  };

  const attach = () => {
    openFilesDialog().then(
      (paths) => {
        if (paths && paths.length > 0) setAttachments((list) => addPaths(list, paths));
      },
      (e: unknown) => setError(errorText(e)),
    );
  };

  return (
    <Modal className="compose" label={t("compose.newMessage")} onDismiss={onClose}>
      <datalist id="brindlex-contacts">
        {contacts.map((c) => (
          <option key={c.email} value={c.email} label={c.name ? `${c.name} <${c.email}>` : c.email} />
        ))}
      </datalist>
      <div className="modal-header compose-header">
        <span className="compose-title">{t("compose.newMessage")}</span>
        <ModalClose onClose={onClose} />
      </div>
      <div className="modal-body compose-main">
        <div className="compose-fields">
          <div className="compose-field">
            <label htmlFor="compose-to">{t("compose.to")}</label>
            <input
              id="compose-to"
              ref={toInput}
              type="text"
              list="brindlex-contacts"
              placeholder="name@example.com"
              aria-invalid={errorField === "to" || undefined}
              aria-describedby={describedBy("to")}
              value={to}
              onChange={(e) => setTo(e.target.value)}
            />
            <span className="cc-bcc-toggles">
              {!showCc && (
                <button type="button" className="cc-toggle" onClick={() => setShowCc(true)}>
                  Cc
                </button>
              )}
              {!showBcc && (
                <button type="button" className="cc-toggle" onClick={() => setShowBcc(true)}>
                  Bcc
                </button>
              )}
            </span>
          </div>
          {showCc && (
            <div className="compose-field">
              <label htmlFor="compose-cc">Cc</label>
              <input
                id="compose-cc"
                type="text"
                list="brindlex-contacts"
                placeholder="cc@example.com"
                value={cc}
                onChange={(e) => setCc(e.target.value)}
              />
            </div>
          )}
          {showBcc && (
            <div className="compose-field">
              <label htmlFor="compose-bcc">Bcc</label>
              <input
                id="compose-bcc"
                type="text"
                list="brindlex-contacts"
                placeholder="bcc@example.com"
                value={bcc}
                onChange={(e) => setBcc(e.target.value)}
              />
            </div>
          )}
          <div className="compose-field">
            <label htmlFor="compose-subject">{t("compose.subject")}</label>
            <input
              id="compose-subject"
              type="text"
              placeholder={t("compose.subject")}
              value={subject}
              onChange={(e) => setSubject(e.target.value)}
            />
          </div>
        </div>
        <div className="compose-toolbar">
          {TOOLS.map((tool) => (
            <button
              key={tool.command}
              type="button"
              className={tool.className}
              title={t(tool.title)}
              // A name holds the text shown ("1.").
              aria-label={/\p{N}/u.test(tool.label) ? `${tool.label} ${t(tool.title)}` : t(tool.title)}
              // The editor's selection stays where it is.
              onMouseDown={(e) => e.preventDefault()}
              onClick={() => runTool(tool.command)}
            >
              {tool.label}
            </button>
          ))}
          <button
            type="button"
            className="tool-link"
            title={t("compose.link")}
            aria-label={t("compose.link")}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => void addLink()}
          >
            🔗
          </button>
          <span className="toolbar-sep" />
          <select className="template-select" title={t("compose.templates")} aria-label={t("compose.templates")} {...templateMenu}>
            <option value="">{"📄 " + t("compose.templates")}</option>
            {templates.map((x) => (
              <option key={x.id} value={x.id}>
                {x.name}
              </option>
            ))}
            <option value={SAVE_ENTRY}>{"＋ " + t("compose.saveTemplate")}</option>
            {templates.length > 0 && <option value={DELETE_ENTRY}>{"🗑 " + t("compose.deleteFirst")}</option>}
          </select>
        </div>
        <div
          ref={editor}
          className="compose-body compose-editor"
          contentEditable
          suppressContentEditableWarning
          role="textbox"
          aria-multiline="true"
          aria-label={t("mv.bodyTitle")}
          data-placeholder={t("compose.bodyPlaceholder")}
          onPaste={onPaste}
          onDragStart={() => (draggingOwn.current = true)}
          onDragEnd={() => (draggingOwn.current = false)}
          onDrop={onDrop}
        />
      </div>
      {/* Between the scrolling middle and the footer: a file just attached is in view whatever the body holds. */}
      {attachments.length > 0 && (
        <div className="compose-attachments" ref={attachmentRow}>
          {attachments.map((path) => (
            <span key={path} className="compose-att-chip" title={path}>
              {"📎 " + fileName(path)}
              <button
                type="button"
                className="compose-att-remove"
                title={t("common.delete")}
                aria-label={t("common.delete")}
                onClick={() => setAttachments((list) => list.filter((p) => p !== path))}
              >
                ✕
              </button>
            </span>
          ))}
        </div>
      )}
      {/* Under the chips and above the buttons, outside the scrolling middle: always in view. */}
      {/* There from the start, so that an error is announced as it appears. */}
      <div className="compose-error-live" role="alert">
        {error !== null && (
          <div className="compose-error" id="compose-error">
            {error}
          </div>
        )}
      </div>
      <div className="compose-footer">
        <button type="button" className="send-btn" disabled={busy} onClick={send}>
          {schedule !== "" ? t("compose.schedule") : t("compose.send")}
        </button>
        <input
          type="datetime-local"
          className="schedule-input"
          // WebKitGTK draws an empty field with today's date and a time in full; the sheet hides them.
          data-empty={schedule === "" ? "" : undefined}
          title={t("compose.scheduleHint")}
          aria-label={t("compose.scheduleHint")}
          aria-invalid={errorField === "schedule" || undefined}
          aria-describedby={describedBy("schedule")}
          value={schedule}
          onChange={(e) => setSchedule(e.target.value)}
        />
        <label className="receipt-check" title={t("compose.readReceiptHint")}>
          <input type="checkbox" checked={readReceipt} onChange={(e) => setReadReceipt(e.target.checked)} />
          {t("compose.readReceipt")}
        </label>
        <button type="button" className="attach-btn" title={t("compose.attachHint")} onClick={attach}>
          {"📎 " + t("compose.attach")}
        </button>
        <button type="button" className="attach-btn" title={t("compose.saveDraft")} disabled={busy} onClick={saveDraft}>
          {"📝 " + t("compose.saveDraft")}
        </button>
        <span className="compose-from">{t("compose.from", { email: account.email })}</span>
      </div>
    </Modal>
  );
}
