// Records as the page keeps them, for tests.
import type { AccountConfig, DraftInput } from "../commands";

export const account = (id: string, extra: Partial<AccountConfig> = {}): AccountConfig => ({
  id,
  email: `${id}@example.org`,
  username: `${id}@example.org`,
  password: "",
  display_name: null,
  imap_host: "imap.example.org",
  imap_port: 993,
  smtp_host: "smtp.example.org",
  smtp_port: 465,
  auth_type: "password",
  oauth_client_id: null,
  signature: null,
  ...extra,
});

export const draft: DraftInput = {
  to: "bob@example.org",
  cc: null,
  bcc: null,
  subject: "Hi",
  body: "Hello",
  html: null,
  in_reply_to: null,
  attachments: [],
  read_receipt: false,
};
