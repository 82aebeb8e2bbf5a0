// Known providers by mail domain, and the account record that the setup form builds.
import type { AccountConfig } from "../commands";

export interface ProviderPreset {
  label: string;
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
  appPasswordUrl: string | null;
  twoStepUrl: string | null;
}

const GMAIL: ProviderPreset = {
  label: "Gmail",
  imap_host: "imap.gmail.com",
  imap_port: 993,
  smtp_host: "smtp.gmail.com",
  smtp_port: 587,
  appPasswordUrl: "https://myaccount.google.com/apppasswords",
  twoStepUrl: "https://myaccount.google.com/signinoptions/two-step-verification",
};

const OUTLOOK: ProviderPreset = {
  label: "Outlook",
  imap_host: "outlook.office365.com",
  imap_port: 993,
  smtp_host: "smtp.office365.com",
  smtp_port: 587,
  appPasswordUrl: null,
  twoStepUrl: null,
};

const ICLOUD: ProviderPreset = {
  label: "iCloud",
  imap_host: "imap.mail.me.com",
  imap_port: 993,
  smtp_host: "smtp.mail.me.com",
  smtp_port: 587,
  appPasswordUrl: "https://appleid.apple.com/account/manage",
  twoStepUrl: null,
};

const YAHOO_JAPAN: ProviderPreset = {
  label: "Yahoo! JAPAN",
  imap_host: "imap.mail.yahoo.co.jp",
  imap_port: 993,
  smtp_host: "smtp.mail.yahoo.co.jp",
  smtp_port: 465,
  appPasswordUrl: null,
  twoStepUrl: null,
};

const PRESETS: ReadonlyMap<string, ProviderPreset> = new Map([
  ["gmail.com", GMAIL],
  ["googlemail.com", GMAIL],
  ["outlook.com", OUTLOOK],
  ["hotmail.com", { ...OUTLOOK }],
  ["icloud.com", ICLOUD],
  ["yahoo.co.jp", YAHOO_JAPAN],
]);

export function presetForEmail(email: string): ProviderPreset | null {
  const at = email.lastIndexOf("@");
  if (at < 0) return null;
  return PRESETS.get(email.slice(at + 1).toLowerCase()) ?? null;
}

export interface AccountForm {
  id: string;
  email: string;
  displayName: string;
  password: string;
  signature: string;
  imapHost: string;
  imapPort: string;
  smtpHost: string;
  smtpPort: string;
}

export function formFor(existing: AccountConfig | null, newId: () => string): AccountForm {
  return {
    id: existing?.id ?? newId(),
    email: existing?.email ?? "",
    displayName: existing?.display_name ?? "",
    password: existing?.password ?? "",
    signature: existing?.signature ?? "",
    imapHost: existing?.imap_host ?? "",
    imapPort: String(existing?.imap_port ?? 993),
    smtpHost: existing?.smtp_host ?? "",
    smtpPort: String(existing?.smtp_port ?? 587),
  };
}

// Typing an address fills a known provider's servers, unless the user is editing them.
export function withEmail(form: AccountForm, email: string, serversOpen: boolean): AccountForm {
  const preset = presetForEmail(email);
  if (!preset || serversOpen) return { ...form, email };
  return {
    ...form,
    email,
    imapHost: preset.imap_host,
    imapPort: String(preset.imap_port),
    smtpHost: preset.smtp_host,
    smtpPort: String(preset.smtp_port),
  };
}

// App passwords are shown in groups separated by blanks; those providers never use blanks in them.
export function formPassword(form: AccountForm): string {
  return presetForEmail(form.email)?.appPasswordUrl ? form.password.replace(/\s/g, "") : form.password;
}

function port(text: string): number {
  const n = Number(text);
  return text.trim() === "" || !Number.isFinite(n) ? 0 : n;
}

const orNull = (text: string) => (text.trim() === "" ? null : text.trim());

export function buildAccount(form: AccountForm): AccountConfig {
  const email = form.email.trim();
  return {
    id: form.id,
    email,
    username: email,
    password: formPassword(form),
    display_name: orNull(form.displayName),
    imap_host: form.imapHost.trim(),
    imap_port: port(form.imapPort),
    smtp_host: form.smtpHost.trim(),
    smtp_port: port(form.smtpPort),
    auth_type: "password",
    oauth_client_id: null,
    signature: orNull(form.signature),
  };
}

export function isFormComplete(form: AccountForm, passwordSaved: boolean): boolean {
  return form.email !== "" && form.imapHost !== "" && form.smtpHost !== "" && (form.password !== "" || passwordSaved);
}
