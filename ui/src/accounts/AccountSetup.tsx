import { useEffect, useMemo, useRef, useState } from "react";
import { has_account_secret, test_connection } from "../api";
import type { AccountConfig } from "../commands";
import { useI18n, type TranslationKey } from "../i18n";
import { openUrl } from "../shell";
import { askConfirm } from "../kit/dialogs";
import { errorText } from "../kit/failure";
import { buildAccount, formFor, isFormComplete, presetForEmail, withEmail, type AccountForm } from "./presets";
import { Modal } from "../kit/Modal";
import "./accounts.css";

export interface AccountSetupProps {
  existing: AccountConfig | null;
  canCancel: boolean;
  onSave: (account: AccountConfig) => void;
  onCancel: () => void;
  onRemove?: () => void;
}

const open = (url: string) => void openUrl(url).catch(() => undefined);

function AppPasswordGuide({ email }: { email: string }) {
  const { t } = useI18n();
  const preset = presetForEmail(email);
  if (!preset?.appPasswordUrl) {
    return (
      <div className="apppw-guide">
        <div className="apppw-guide-title">{"🔐 " + t("setup.appPwGenericTitle")}</div>
        <div className="apppw-note">{t("setup.appPwGenericHint")}</div>
      </div>
    );
  }
  const appUrl = preset.appPasswordUrl;
  return (
    <div className="apppw-guide">
      <div className="apppw-guide-title">{"🔐 " + t("setup.appPwTitle", { provider: preset.label })}</div>
      <ol className="apppw-steps">
        {preset.twoStepUrl && (
          <li>
            {t("setup.appPwStep1")}{" "}
            <button type="button" className="apppw-link-btn" onClick={() => open(preset.twoStepUrl!)}>
              {t("setup.appPwStep1Btn") + " ↗"}
            </button>
          </li>
        )}
        <li>
          {t("setup.appPwStep2")}{" "}
          <button type="button" className="apppw-link-btn primary" onClick={() => open(appUrl)}>
            {t("setup.appPwStep2Btn") + " ↗"}
          </button>
        </li>
        <li>{t("setup.appPwStep3")}</li>
      </ol>
      <div className="apppw-note">{t("setup.appPwNote")}</div>
    </div>
  );
}

// The two servers differ only in their names: the incoming (IMAP) and the outgoing (SMTP) one.
const SERVERS = {
  imap: { label: "setup.imapHost", host: "imapHost", port: "imapPort" },
  smtp: { label: "setup.smtpHost", host: "smtpHost", port: "smtpPort" },
} as const satisfies Record<string, { label: TranslationKey; host: keyof AccountForm; port: keyof AccountForm }>;

interface ServerFieldsProps {
  protocol: keyof typeof SERVERS;
  form: AccountForm;
  set: (patch: Partial<AccountForm>) => void;
}

function ServerFields({ protocol, form, set }: ServerFieldsProps) {
  const { t } = useI18n();
  const { label, host, port } = SERVERS[protocol];
  return (
    <div className="setup-row">
      <label className="setup-label">
        {t(label)}
        <input
          type="text"
          name={`${protocol}_host`}
          placeholder={`${protocol}.example.com`}
          value={form[host]}
          onChange={(e) => set({ [host]: e.target.value })}
        />
      </label>
      <label className="setup-label setup-port">
        {t("setup.port")}
        <input type="number" name={`${protocol}_port`} value={form[port]} onChange={(e) => set({ [port]: e.target.value })} />
      </label>
    </div>
  );
}

export function AccountSetup({ existing, canCancel, onSave, onCancel, onRemove }: AccountSetupProps) {
  const { t } = useI18n();
  const [form, setForm] = useState<AccountForm>(() => formFor(existing, () => crypto.randomUUID()));
  const [serversOpen, setServersOpen] = useState(false);
  const [testing, setTesting] = useState(false);
  const [status, setStatus] = useState<{ text: string; ok: boolean } | null>(null);
  const [passwordSaved, setPasswordSaved] = useState(false);
  const statusBox = useRef<HTMLDivElement>(null);
  const existingId = existing?.id ?? null;

  useEffect(() => {
    setPasswordSaved(false);
    if (existingId === null) return;
    let live = true;
    has_account_secret(existingId).then(
      (saved) => live && setPasswordSaved(saved === true),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [existingId]);

  // The test's answer stands at the end of the form's scrolling middle: it is brought into view.
  useEffect(() => {
    if (status) statusBox.current?.scrollIntoView?.({ block: "nearest" });
  }, [status]);

  const complete = useMemo(() => isFormComplete(form, passwordSaved), [form, passwordSaved]);
  const set = (patch: Partial<AccountForm>) => setForm((f) => ({ ...f, ...patch }));

  const test = () => {
    setTesting(true);
    setStatus(null);
    test_connection(buildAccount(form))
      .then(
        () => setStatus({ text: t("setup.connectionOk"), ok: true }),
        (e: unknown) => setStatus({ text: errorText(e), ok: false }),
      )
      .finally(() => setTesting(false));
  };

  const remove = async () => {
    if (onRemove && (await askConfirm(t("setup.removeConfirm")))) onRemove();
  };

  return (
    <Modal className="setup" label={t("setup.title")} inline>
      <div className="setup-header">
        <h2>{t("setup.title")}</h2>
        {canCancel && (
          <button type="button" className="icon-btn" title={t("common.close")} aria-label={t("common.close")} onClick={onCancel}>
            ✕
          </button>
        )}
      </div>
      <div className="modal-body setup-body">
        <label className="setup-label">
          {t("setup.email")}
          <input
            type="text"
            name="email"
            placeholder="you@gmail.com"
            value={form.email}
            onChange={(e) => setForm((f) => withEmail(f, e.target.value, serversOpen))}
          />
        </label>
        <label className="setup-label">
          {t("setup.displayName")}
          <input
            type="text"
            name="display_name"
            placeholder={t("setup.displayNamePlaceholder")}
            value={form.displayName}
            onChange={(e) => set({ displayName: e.target.value })}
          />
        </label>
        <AppPasswordGuide email={form.email} />
        <label className="setup-label">
          {t("setup.passwordLabel")}
          <input
            type="password"
            name="password"
            autoComplete="off"
            placeholder={passwordSaved ? t("setup.passwordChangeOnly") : t("setup.appPassword")}
            value={form.password}
            onChange={(e) => set({ password: e.target.value })}
          />
        </label>
        {passwordSaved && <div className="setup-hint">{t("setup.passwordSaved")}</div>}
        <button
          type="button"
          className="advanced-toggle"
          aria-expanded={serversOpen}
          onClick={() => setServersOpen((o) => !o)}
        >
          {(serversOpen ? "▼" : "▶") + " " + t("setup.serverSettings")}
        </button>
        {serversOpen && (
          <div className="setup-advanced">
            <ServerFields protocol="imap" form={form} set={set} />
            <ServerFields protocol="smtp" form={form} set={set} />
          </div>
        )}
        <label className="setup-label">
          {t("setup.signature")}
          <textarea
            className="setup-signature"
            name="signature"
            rows={3}
            placeholder={`-- \n${t("setup.displayNamePlaceholder")}\nyou@example.com`}
            value={form.signature}
            onChange={(e) => set({ signature: e.target.value })}
          />
        </label>
        {status && (
          <div ref={statusBox} className={status.ok ? "setup-status success" : "setup-status error"} role="status">
            {status.text}
          </div>
        )}
      </div>
      <div className="setup-footer">
        {onRemove && (
          <button type="button" className="remove-btn" onClick={() => void remove()}>
            {t("common.delete")}
          </button>
        )}
        <div className="setup-footer-right">
          <button type="button" className="test-btn" disabled={!complete || testing} onClick={test}>
            {testing ? t("setup.testing") : t("setup.test")}
          </button>
          <button type="button" className="save-btn" disabled={!complete} onClick={() => onSave(buildAccount(form))}>
            {t("common.save")}
          </button>
        </div>
      </div>
    </Modal>
  );
}
