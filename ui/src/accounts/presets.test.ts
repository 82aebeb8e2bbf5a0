import { describe, expect, it } from "vitest";
import { buildAccount, formFor, isFormComplete, presetForEmail, withEmail, type AccountForm } from "./presets";

const blank = (): AccountForm => formFor(null, () => "00000000-0000-4000-8000-000000000000");

describe("presetForEmail", () => {
  it.each([
    ["a@gmail.com", "Gmail"],
    ["a@googlemail.com", "Gmail"],
    ["A@GMAIL.COM", "Gmail"],
    ["a@gmail.com ", null],
    ["a@b@gmail.com", "Gmail"],
    ["a@gmail.com@example.org", null],
    ["gmail.com", null],
    ["a@outlook.com", "Outlook"],
    ["a@hotmail.com", "Outlook"],
    ["a@icloud.com", "iCloud"],
    ["a@yahoo.co.jp", "Yahoo! JAPAN"],
    ["a@example.org", null],
  ])("%s finds %s", (email, label) => {
    expect(presetForEmail(email)?.label ?? null).toBe(label);
  });

  it.each([
    ["a@gmail.com", true, true],
    ["a@icloud.com", true, false],
    ["a@outlook.com", false, false],
    ["a@yahoo.co.jp", false, false],
  ])("%s has an app-password page %s and a 2-step page %s", (email, app, twoStep) => {
    const p = presetForEmail(email)!;
    expect(p.appPasswordUrl !== null).toBe(app);
    expect(p.twoStepUrl !== null).toBe(twoStep);
  });
});

describe("typing the address", () => {
  it.each([
    ["x@gmail.com", "imap.gmail.com", "993", "smtp.gmail.com", "587"],
    ["x@yahoo.co.jp", "imap.mail.yahoo.co.jp", "993", "smtp.mail.yahoo.co.jp", "465"],
    ["x@outlook.com", "outlook.office365.com", "993", "smtp.office365.com", "587"],
    ["x@example.org", "", "993", "", "587"],
  ])("%s with the servers closed fills them", (email, imapHost, imapPort, smtpHost, smtpPort) => {
    const form = withEmail(blank(), email, false);
    expect(form).toMatchObject({ email, imapHost, imapPort, smtpHost, smtpPort });
  });

  it("leaves the servers alone while the section is open", () => {
    const typed = { ...blank(), imapHost: "mine", imapPort: "1993", smtpHost: "out", smtpPort: "25" };
    expect(withEmail(typed, "x@gmail.com", true)).toEqual({ ...typed, email: "x@gmail.com" });
  });
});

describe("buildAccount", () => {
  const form = (over: Partial<AccountForm>): AccountForm => ({
    ...blank(),
    email: " me@example.org ",
    imapHost: " imap.example.org ",
    smtpHost: "smtp.example.org",
    ...over,
  });

  it("builds the record with its keys in order", () => {
    const a = buildAccount(form({ displayName: "  Me ", signature: " -- \nMe ", password: "pw" }));
    expect(Object.keys(a)).toEqual([
      "id",
      "email",
      "username",
      "password",
      "display_name",
      "imap_host",
      "imap_port",
      "smtp_host",
      "smtp_port",
      "auth_type",
      "oauth_client_id",
      "signature",
    ]);
    expect(a).toEqual({
      id: "00000000-0000-4000-8000-000000000000",
      email: "me@example.org",
      username: "me@example.org",
      password: "pw",
      display_name: "Me",
      imap_host: "imap.example.org",
      imap_port: 993,
      smtp_host: "smtp.example.org",
      smtp_port: 587,
      auth_type: "password",
      oauth_client_id: null,
      signature: "-- \nMe",
    });
  });

  it.each([
    ["x@gmail.com", "abcd efgh\tijkl mnop", "abcdefghijklmnop"],
    ["x@icloud.com", "abcd efgh", "abcdefgh"],
    ["x@outlook.com", "abcd efgh ijkl mnop", "abcd efgh ijkl mnop"],
    ["x@example.org", " pass word ", " pass word "],
    ["x@gmail.com", "", ""],
  ])("the password for %s typed %j is sent as %j", (email, typed, sent) => {
    expect(buildAccount(form({ email, password: typed })).password).toBe(sent);
  });

  it("hands blank names and signatures over as null and an empty port as 0", () => {
    const a = buildAccount(form({ displayName: "   ", signature: " \n ", imapPort: "", smtpPort: "465" }));
    expect(a).toMatchObject({ display_name: null, signature: null, imap_port: 0, smtp_port: 465 });
  });

  it("starts an edited account from its stored values", () => {
    const stored = buildAccount(form({ password: "x", displayName: "Me", smtpPort: "465" }));
    const edit = formFor({ ...stored, password: "" }, () => "other");
    expect(edit).toMatchObject({ id: stored.id, password: "", displayName: "Me", smtpPort: "465" });
  });
});

describe("isFormComplete", () => {
  const full = { ...blank(), email: "a@b.c", imapHost: "i", smtpHost: "s", password: "p" };
  it.each([
    ["a complete form", full, false, true],
    ["no password", { ...full, password: "" }, false, false],
    ["no password but one saved", { ...full, password: "" }, true, true],
    ["no address", { ...full, email: "" }, false, false],
    ["no IMAP host", { ...full, imapHost: "" }, false, false],
    ["no SMTP host", { ...full, smtpHost: "" }, true, false],
    ["blanks count as content", { ...full, email: " ", imapHost: " ", smtpHost: " " }, false, true],
  ])("%s", (_, f, saved, complete) => {
    expect(isFormComplete(f, saved)).toBe(complete);
  });
});
