// The open message as plain text until the full message view takes this place: same props.
import type { FolderInfo, MessageBody } from "../commands";
import { useI18n } from "../i18n";
import "../view/view.css";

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

export function MessageView({ message, loading }: MessageViewProps) {
  const { t, locale } = useI18n();
  if (loading || !message) {
    return (
      <section className="message-view">
        <div className="mv-empty">{loading ? t("common.loading") : t("mv.selectMessage")}</div>
      </section>
    );
  }
  return (
    <section className="message-view">
      <div className="mv-header">
        <h2 className="mv-subject">{message.subject || t("common.noSubject")}</h2>
        <div className="mv-from">
          {message.from_name ? `${message.from_name} <${message.from_addr}>` : message.from_addr || t("mv.unknown")}
        </div>
        <div className="mv-date">{message.date ? new Date(message.date).toLocaleString(locale) : ""}</div>
      </div>
      <pre className="mv-text">{message.text || t("mv.noBody")}</pre>
    </section>
  );
}
