import { cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import type { AccountConfig } from "../commands";
import { I18nProvider } from "../i18n";
import { fakeCore, testAccount } from "../test/fakeCore";
import { settled } from "../test/settled";
import { AccountSetup, type AccountSetupProps } from "./AccountSetup";

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

function show(over: Partial<AccountSetupProps> = {}) {
  const p: AccountSetupProps = { existing: null, canCancel: true, onSave: vi.fn(), onCancel: vi.fn(), ...over };
  render(
    <I18nProvider>
      <AccountSetup {...p} />
    </I18nProvider>,
  );
  const form = screen.getByRole("dialog");
  const input = (name: string) => form.querySelector(`[name="${name}"]`) as HTMLInputElement;
  const type = (name: string, value: string) => fireEvent.change(input(name), { target: { value } });
  const button = (name: string) => within(form).getByRole("button", { name }) as HTMLButtonElement;
  return { p, form, input, type, button };
}

describe("AccountSetup", () => {
  it("fills a provider's servers while the section is closed and shows its app-password guide", () => {
    fakeCore();
    const { form, input, type, button } = show();
    type("email", "me@GMAIL.com");
    expect(within(form).getByText('🔐 Gmail connects with an "app password"')).toBeTruthy();
    expect(within(form).getByText("Open 2-step verification ↗")).toBeTruthy();
    fireEvent.click(within(form).getByText(/Server settings/));
    expect([input("imap_host").value, input("imap_port").value, input("smtp_host").value, input("smtp_port").value]).toEqual([
      "imap.gmail.com",
      "993",
      "smtp.gmail.com",
      "587",
    ]);
    // With the section open, typing the address leaves the servers alone.
    type("imap_host", "mine.example.org");
    type("email", "me@yahoo.co.jp");
    expect(input("imap_host").value).toBe("mine.example.org");
    expect(button("Save").disabled).toBe(true);
    type("password", "x");
    expect(button("Save").disabled).toBe(false);
  });

  it("labels each server's own fields and saves what is typed into each of them", () => {
    fakeCore();
    const { p, form, input, type, button } = show({ existing: testAccount("id-1", "me@example.org") });
    fireEvent.click(button("▶ Server settings (advanced)"));
    expect(button("▼ Server settings (advanced)").getAttribute("aria-expanded")).toBe("true");
    const rows = Array.from(form.querySelectorAll(".setup-advanced .setup-row"));
    expect(rows.map((r) => Array.from(r.querySelectorAll("label")).map((l) => [l.firstChild?.textContent, l.querySelector("input")?.name]))).toEqual([
      [["IMAP host", "imap_host"], ["Port", "imap_port"]],
      [["SMTP host", "smtp_host"], ["Port", "smtp_port"]],
    ]);
    expect([input("imap_host").placeholder, input("smtp_host").placeholder]).toEqual(["imap.example.com", "smtp.example.com"]);
    expect([input("imap_port").type, input("smtp_port").type]).toEqual(["number", "number"]);
    type("imap_host", " in.example.net ");
    type("imap_port", "1993");
    type("smtp_host", "out.example.net");
    type("smtp_port", "1465");
    type("password", "pw");
    fireEvent.click(button("Save"));
    expect((p.onSave as ReturnType<typeof vi.fn>).mock.calls[0][0]).toMatchObject({
      imap_host: "in.example.net",
      imap_port: 1993,
      smtp_host: "out.example.net",
      smtp_port: 1465,
    });
  });

  it.each([
    ["me@icloud.com", ["Generate app password ↗"], "Generate a 16-character app password"],
    ["me@outlook.com", [], 'Connect with an "app password"'],
    ["me@gmail.com ", [], 'Connect with an "app password"'],
  ])("%s shows its guide", (email, buttons, text) => {
    fakeCore();
    const { form, type } = show();
    type("email", email);
    expect(within(form).getByText(new RegExp(text.replace(/[()"]/g, ".")))).toBeTruthy();
    expect(Array.from(form.querySelectorAll(".apppw-link-btn")).map((b) => b.textContent)).toEqual(buttons);
  });

  it("opens the provider's page through the shell", async () => {
    const core = fakeCore();
    const { form, type } = show();
    type("email", "me@gmail.com");
    fireEvent.click(within(form).getByText("Generate app password ↗"));
    await waitFor(() => expect(core.named("plugin:opener|open_url")).toEqual([{ url: "https://myaccount.google.com/apppasswords" }]));
  });

  it.each([
    ["me@gmail.com", "abcd efgh ijkl mnop", "abcdefghijklmnop"],
    ["me@outlook.com", "abcd efgh ijkl mnop", "abcd efgh ijkl mnop"],
  ])("tests and saves %s with the password %j as %j", async (email, typed, sent) => {
    const core = fakeCore({ test_connection: () => Promise.reject("ログインに失敗しました: app password?") });
    const { p, form, type, button } = show();
    type("email", email);
    type("password", typed);
    fireEvent.click(button("Test connection"));
    await waitFor(() => expect(within(form).getByRole("status").textContent).toBe("ログインに失敗しました: app password?"));
    expect(within(form).getByRole("status").className).toBe("setup-status error");
    expect((core.named("test_connection")[0].account as AccountConfig).password).toBe(sent);
    fireEvent.click(button("Save"));
    expect((p.onSave as ReturnType<typeof vi.fn>).mock.calls[0][0].password).toBe(sent);
  });

  it("shows the success of a test in a green box and Testing… while it runs", async () => {
    const core = fakeCore();
    core.hold("test_connection");
    const { form, type, button } = show();
    type("email", "me@gmail.com");
    type("password", "p");
    fireEvent.click(button("Test connection"));
    expect(button("Testing…").disabled).toBe(true);
    expect(button("Save").disabled).toBe(false);
    core.take("test_connection").resolve(null);
    await waitFor(() => expect(within(form).getByRole("status").textContent).toBe("Connection succeeded."));
    expect(within(form).getByRole("status").className).toBe("setup-status success");
  });

  it("edits a stored account with an empty password field when its password is saved", async () => {
    const stored = testAccount("id-1", "me@example.org", { display_name: "Me", signature: "Bye", smtp_port: 465 });
    const core = fakeCore({ has_account_secret: () => true });
    const onRemove = vi.fn();
    const { p, form, input, button } = show({ existing: stored, onRemove });
    await within(form).findByText(/Your password is stored in the OS keychain/);
    expect(core.named("has_account_secret")).toEqual([{ accountId: "id-1" }]);
    expect(input("password").value).toBe("");
    expect(input("password").placeholder).toBe("Enter only to change (saved in the OS)");
    expect(button("Save").disabled).toBe(false);
    fireEvent.click(button("Save"));
    expect(p.onSave).toHaveBeenCalledWith({ ...stored, password: "" });

    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    fireEvent.click(button("Delete"));
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    await settled();
    expect(onRemove).not.toHaveBeenCalled();
    confirm.mockReturnValue(true);
    fireEvent.click(button("Delete"));
    await waitFor(() => expect(onRemove).toHaveBeenCalledTimes(1));
  });

  it("treats a failing secret lookup as no saved password", async () => {
    const core = fakeCore({ has_account_secret: () => Promise.reject("boom") });
    const { form, button } = show({ existing: testAccount("id-1", "me@example.org") });
    await waitFor(() => expect(core.named("has_account_secret")).toHaveLength(1));
    expect(within(form).queryByText(/Your password is stored/)).toBeNull();
    expect(button("Save").disabled).toBe(true);
  });

  it("offers no close button and ignores clicks outside while it cannot be cancelled", () => {
    fakeCore();
    const { p, form } = show({ canCancel: false });
    expect(within(form).queryByRole("button", { name: "Close" })).toBeNull();
    const layer = document.querySelector(".modal-overlay")!;
    fireEvent.mouseDown(layer);
    fireEvent.mouseUp(layer);
    fireEvent.click(layer);
    expect(p.onCancel).not.toHaveBeenCalled();
    expect(within(form).queryByRole("button", { name: "Delete" })).toBeNull();
  });
});
