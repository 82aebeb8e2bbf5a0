// The message list as its tests draw it: every handler a mock, three rows unless told otherwise.
import { render } from "@testing-library/react";
import { vi } from "vitest";
import { I18nProvider } from "../i18n";
import { row } from "./fakeCore";
import { MessageList, type MessageListProps } from "../messages/MessageList";

export function listProps(over: Partial<MessageListProps> = {}): MessageListProps {
  return {
    messages: [row(3, "Re: Hello"), { ...row(2, "Other"), seen: true, flagged: true }, { ...row(1, "Hello"), seen: true }],
    selectedKey: null,
    loading: false,
    folderLabel: "Inbox",
    searchQuery: null,
    checkedKeys: [],
    onToggleSidebar: vi.fn(),
    onSelect: vi.fn(),
    onRefresh: vi.fn(),
    onSearch: vi.fn(),
    onAdvancedSearch: vi.fn(),
    onClearSearch: vi.fn(),
    onToggleStar: vi.fn(),
    onToggleChecked: vi.fn(),
    onClearChecked: vi.fn(),
    onBulkDelete: vi.fn(),
    onBulkArchive: vi.fn(),
    onBulkStar: vi.fn(),
    onBulkRead: vi.fn(),
    ...over,
  };
}

export const listUi = (p: MessageListProps) => (
  <I18nProvider>
    <MessageList {...p} />
  </I18nProvider>
);

export const showList = (p: MessageListProps) => render(listUi(p));
